#pragma once
// The launcher's own pieces: taking the listening port (ending an older instance of this program
// that still holds it), the error dialog, the delayed browser opener and, in packaged mode, the
// redirection of the process's output into the application log. They run before the event loop
// starts, so they block the calling thread.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/settings.h"

namespace zentrel::shell {

inline constexpr const char* APP_NAME = "Zentrel";
inline constexpr int DEFAULT_PORT = 8787;

// True when a TCP connection to 127.0.0.1:port is accepted (it is closed at once).
bool port_in_use(int port);

// How port reclaiming reaches the outside: the commands are run through base/child_process, and
// the pauses go through `wait` so that a test can observe them.
struct ReclaimHooks {
  std::function<void(std::chrono::milliseconds)> wait;  // default: sleeps the calling thread
};

// Frees the port when an older instance of this program holds it: lists its holders with
// `lsof -ti :PORT`, sends SIGTERM to those whose command name (from `ps`) contains "zentrel",
// waits 2 s, and when the port is still taken repeats with SIGKILL and waits 1 s. Processes of
// other names are never signalled. True when the port is free afterwards.
bool reclaim_port(int port, const ReclaimHooks& hooks = {});

// The port-taken message, two lines separated by an empty line.
std::string port_taken_message(int port);

// Shows the message modally: an AppleScript dialog through `osascript` on macOS (10 s at most);
// elsewhere, or when the dialog cannot be shown, the message and a line break on standard error.
void show_dialog(const std::string& message);

// Opens the address in the default browser (`open` on macOS, `xdg-open` elsewhere) after the
// delay, on a detached thread that does not keep the process alive. Failures are ignored.
void open_browser_delayed(const std::string& address, std::chrono::milliseconds delay);

// Makes the application log the process's standard output and standard error (descriptors 1 and
// 2), after appending a line break and the banner "==== launcher start <local time> pid=<pid> ====".
// When the log cannot be opened or written nothing changes. Returns whether it redirected.
bool redirect_output_to_logfile(const std::filesystem::path& log_file);

// Sends the program's log lines to the application log through a sink that rotates it by size:
// beyond logging.max_bytes the file becomes "app.1.log" (older ones "app.2.log" ...), and at most
// logging.backup_count rotated files are kept. Replaces the standard-error sink, which the
// redirection above points at the same file.
// ConfigError when the settings are out of range.
void log_to_rotating_file(const std::filesystem::path& log_file, const LoggingSettings& settings);

// The port from ZENTREL_PORT, or DEFAULT_PORT when unset. Throws std::invalid_argument naming the
// value when it is not a whole number between 1 and 65535.
int port_from_environment();

}  // namespace zentrel::shell
