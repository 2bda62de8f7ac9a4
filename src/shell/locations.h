#pragma once
// Where the program finds its read-only resources (the bundle root) and where it keeps what it writes.
//
// Packaged mode: the program runs from a built bundle. On macOS that is an application bundle (the
// executable in Contents/MacOS, resources in Contents/Resources); on Linux an installed tree (the
// executable in <prefix>/bin, resources in <prefix>/share/zentrel, recognised by the file
// <prefix>/share/zentrel/VERSION). Development mode otherwise: the bundle root is the project root,
// named by ZENTREL_ROOT when that is set, else found by walking up from the executable to a folder
// that holds config/publish.yaml, src/ and VERSION.
#include <filesystem>
#include <string>

namespace zentrel::shell {

enum class Mode { packaged, development };

// Fixed once per process (see reset_caches in shell/config.h).
Mode mode();

// The bundle root and the configuration file inside it.
std::filesystem::path PROJECT_ROOT();
std::filesystem::path CONFIG_PATH();

// The user data root: the data folder in packaged mode (created with its parents on every call),
// the project root in development mode.
std::filesystem::path user_data_root();

// The platform's data folder and log folder of this program, created with their parents on every
// call: macOS "~/Library/Application Support/Zentrel" and "~/Library/Logs/Zentrel"; elsewhere
// "$XDG_DATA_HOME/zentrel" (or "~/.local/share/zentrel") and "$XDG_STATE_HOME/zentrel/logs" (or
// "~/.local/state/zentrel/logs").
std::filesystem::path data_dir();
std::filesystem::path log_dir();

// $HOME, or the password database's home folder when HOME is unset.
std::filesystem::path home_dir();

// Expands a leading "~" or "~/" to the home folder.
std::filesystem::path expand_user(const std::string& path);

// How an executable in the given folder finds its bundle, ignoring ZENTREL_ROOT: packaged when the
// folder is Contents/MacOS of a .app bundle or <prefix>/bin of an installed tree, else development
// with the project root found by walking up (from the folder, then from the working folder).
struct BundleLocation {
  Mode mode = Mode::development;
  std::filesystem::path root;
};
BundleLocation locate_bundle(const std::filesystem::path& executable_dir);

// The folder that holds the running executable.
std::filesystem::path executable_dir();

}  // namespace zentrel::shell
