/*
 * Gives the macOS answers for the desktop: folders under the user's Library, and argument lists
 * that run "open" or a one-line AppleScript.
 */
#include "base/desktop.h"


namespace zentrel::base {
namespace fs = std::filesystem;

AppFolders app_folders(const fs::path& home, const std::string& app_name) {
  return {home / "Library" / "Application Support" / app_name, home / "Library" / "Logs" / app_name};
}

std::vector<std::string> open_in_browser_command(const std::string& address) { return {"open", address}; }

std::optional<std::vector<std::string>> dialog_command(const std::string& title, const std::string& message) {
  // Both texts become part of the script's source, so they go through applescript_literal();
  // joined in raw, a quote in a message would end the string early.
  std::string script = "display dialog " + applescript_literal(message) +
                       " buttons {\"OK\"} default button \"OK\" with title " + applescript_literal(title) +
                       " with icon stop";
  return std::vector<std::string>{"osascript", "-e", script};
}

std::vector<std::string> notification_command(const std::string& title, const std::string& message,
                                              const std::string& program) {
  std::string script = "display notification " + applescript_literal(message) + " with title " +
                       applescript_literal(title);
  // A given program replaces osascript but still receives "-e" and the script, so it must accept
  // the same arguments.
  return {program.empty() ? "osascript" : program, "-e", script};
}

}  // namespace zentrel::base
