/*
 * Finds the mode, the resource root and the configuration path once, keeps them in a mutex-guarded
 * cache, and answers mode(), PROJECT_ROOT() and CONFIG_PATH() from copies of it. A non-empty
 * ZENTREL_ROOT comes before the search that starts at the executable's folder. Later changes to
 * that variable or to the working folder go unnoticed until detail::reset_locations() empties the
 * cache. The data and log folders are computed and created anew on each call.
 */
#include "shell/locations.h"

#include <cstdlib>
#include <mutex>
#include <optional>

#include <pwd.h>
#include <unistd.h>

#include "base/desktop.h"
#include "base/executable_path.h"
#include "shell/config.h"
#include "shell/launcher.h"

namespace zentrel::shell {
namespace fs = std::filesystem;

namespace {

struct Locations {
  Mode mode = Mode::development;
  fs::path root;
  fs::path config_path;
};

std::mutex& locations_mutex() {
  static std::mutex m;
  return m;
}

std::optional<Locations>& cached_locations() {
  static std::optional<Locations> l;
  return l;
}

bool is_project_root(const fs::path& dir) {
  std::error_code ec;
  return fs::is_regular_file(dir / "config" / "publish.yaml", ec) && fs::is_directory(dir / "src", ec) &&
         fs::is_regular_file(dir / "VERSION", ec);
}

// "/" is its own parent, which ends an absolute walk; a relative path ends by becoming empty. From
// /a/b it tests /a/b, /a and then /.
std::optional<fs::path> walk_up_to_project_root(fs::path dir) {
  while (!dir.empty()) {
    if (is_project_root(dir)) return dir;
    if (dir == dir.parent_path()) break;
    dir = dir.parent_path();
  }
  return std::nullopt;
}

}  // namespace

BundleLocation locate_bundle(const fs::path& exe) {
  std::error_code ec;
  if (exe.filename() == "MacOS" && exe.parent_path().filename() == "Contents" &&
      exe.parent_path().parent_path().extension() == ".app")
    return {Mode::packaged, exe.parent_path() / "Resources"};
  if (exe.filename() == "bin" && fs::is_regular_file(exe.parent_path() / "share" / "zentrel" / "VERSION", ec))
    return {Mode::packaged, exe.parent_path() / "share" / "zentrel"};
  if (auto found = walk_up_to_project_root(exe)) return {Mode::development, *found};
  // If the working folder cannot be read, current_path(ec) yields an empty path, the walk finds
  // nothing and the executable's folder becomes the root.
  if (auto from_cwd = walk_up_to_project_root(fs::current_path(ec))) return {Mode::development, *from_cwd};
  return {Mode::development, exe};
}

namespace {

Locations find_locations() {
  Locations l;
  if (const char* env = std::getenv("ZENTREL_ROOT"); env && *env) {
    // Made absolute now, so that the cached paths survive a later change of working folder. The
    // mode keeps its initial value, development.
    l.root = fs::absolute(env);
  } else {
    auto found = locate_bundle(executable_dir());
    l.mode = found.mode;
    l.root = found.root;
  }
  l.config_path = l.root / "config" / "publish.yaml";
  return l;
}

Locations locations() {
  std::lock_guard lock(locations_mutex());
  auto& l = cached_locations();
  if (!l) l = find_locations();
  // Returned by value, because a reference into the cache would be used after the lock is
  // released.
  return *l;
}

fs::path created(fs::path dir) {
  fs::create_directories(dir);
  return dir;
}

}  // namespace

namespace detail {
void reset_locations() {
  std::lock_guard lock(locations_mutex());
  cached_locations().reset();
}
}  // namespace detail

Mode mode() { return locations().mode; }

fs::path PROJECT_ROOT() { return locations().root; }

fs::path CONFIG_PATH() { return locations().config_path; }

fs::path home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
  return fs::path("/");
}

fs::path expand_user(const std::string& path) {
  if (path == "~") return home_dir();
  // Both characters are dropped: with its slash, "/clips" would be absolute and replace the home
  // folder instead of extending it. A form such as "~bob/x" is returned unchanged.
  if (path.rfind("~/", 0) == 0) return home_dir() / path.substr(2);
  return fs::path(path);
}

fs::path executable_dir() {
  if (auto exe = base::executable_path()) return exe->parent_path();
  return fs::current_path();
}

fs::path data_dir() { return created(base::app_folders(home_dir(), APP_NAME).data); }

fs::path log_dir() { return created(base::app_folders(home_dir(), APP_NAME).logs); }

fs::path user_data_root() { return mode() == Mode::packaged ? data_dir() : PROJECT_ROOT(); }

}  // namespace zentrel::shell
