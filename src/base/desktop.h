#pragma once
// What differs between desktops for an application run by its operator: where it keeps data and
// logs, and the commands that open an address in the default browser, show a dialog and post a
// notification. Only the command lines are made here; callers run them through base/child_process.
// Each system's answers are in base/platform/desktop_<system>.cpp.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentrel::base {

struct AppFolders {
  std::filesystem::path data;  // what the application writes and keeps
  std::filesystem::path logs;  // its log files
};

// macOS: "~/Library/Application Support/<app>" and "~/Library/Logs/<app>". Linux:
// "$XDG_DATA_HOME/<app in lower case>" (or "~/.local/share/...") and
// "$XDG_STATE_HOME/<app in lower case>/logs" (or "~/.local/state/..."); an XDG variable counts only
// when it holds an absolute path. Nothing is created.
AppFolders app_folders(const std::filesystem::path& home, const std::string& app_name);

// Opens the address in the default browser (`open` on macOS, `xdg-open` on Linux).
std::vector<std::string> open_in_browser_command(const std::string& address);

// A modal dialog with one "OK" button and a stop icon (an AppleScript dialog through `osascript`);
// none where the system has no such tool, and the caller writes the message to standard error.
std::optional<std::vector<std::string>> dialog_command(const std::string& title, const std::string& message);

// The text as an AppleScript string literal: in double quotes, with backslash and double quote
// escaped, so that no text can end the literal early and add script of its own.
std::string applescript_literal(std::string_view text);

// A desktop notification (`osascript` on macOS, `notify-send` on Linux); `program`, when not empty,
// replaces the tool's name (a test's stand-in).
std::vector<std::string> notification_command(const std::string& title, const std::string& message,
                                              const std::string& program = "");

}  // namespace zentrel::base
