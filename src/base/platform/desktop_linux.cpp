/*
 * Gives the Linux answers for the desktop: folders by the XDG variables, and argument lists for
 * opening an address and showing a notification.
 */
#include "base/desktop.h"

#include <cstdlib>

#include "base/text.h"

namespace zentrel::base {
namespace fs = std::filesystem;

namespace {

// Only an absolute path in the variable counts; unset, empty or relative values fall back to the
// folder under home. With XDG_STATE_HOME unset, home "/home/u" and name "demo", the logs go to
// "/home/u/.local/state/demo/logs".
fs::path xdg_or_home(const char* variable, const fs::path& home, const fs::path& home_relative) {
  if (const char* v = std::getenv(variable); v && *v == '/') return fs::path(v);
  return home / home_relative;
}

}  // namespace

AppFolders app_folders(const fs::path& home, const std::string& app_name) {
  const std::string name = lower_ascii(app_name);
  return {xdg_or_home("XDG_DATA_HOME", home, fs::path(".local") / "share") / name,
          xdg_or_home("XDG_STATE_HOME", home, fs::path(".local") / "state") / name / "logs"};
}

std::vector<std::string> open_in_browser_command(const std::string& address) { return {"xdg-open", address}; }

std::optional<std::vector<std::string>> dialog_command(const std::string&, const std::string&) {
  // Tells the caller that there is no dialog command here.
  return std::nullopt;
}

std::vector<std::string> notification_command(const std::string& title, const std::string& message,
                                              const std::string& program) {
  // "--" ends the options, so a title that starts with "-" is still a title.
  return {program.empty() ? "notify-send" : program, "--", title, message};
}

}  // namespace zentrel::base
