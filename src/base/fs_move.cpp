/*
 * Tries a plain rename first and falls back to copying and then deleting the source only for
 * EXDEV, which means the two paths lie on different file systems.
 */
#include "base/fs_move.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace zentrel::base {
namespace fs = std::filesystem;

void move_path(const fs::path& from, const fs::path& to) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return;
  int err = errno;
  if (err != EXDEV) throw fs::filesystem_error("move", from, to, std::error_code(err, std::generic_category()));

  // The cleanup below deletes whatever is at the target, so the copy may start only when nothing
  // is there, not even a dangling link.
  std::error_code exists_ec;
  if (fs::symlink_status(to, exists_ec).type() != fs::file_type::not_found)
    throw fs::filesystem_error("move", from, to, std::make_error_code(std::errc::file_exists));
  try {
    auto st = fs::symlink_status(from);
    if (fs::is_symlink(st)) {
      fs::copy_symlink(from, to);
    } else if (fs::is_directory(st)) {
      fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    } else {
      fs::copy_file(from, to);
    }
    // Keep the modification time, as a rename would.
    if (!fs::is_symlink(st)) fs::last_write_time(to, fs::last_write_time(from));
  } catch (...) {
    std::error_code ec;
    fs::remove_all(to, ec);
    throw;
  }
  // Outside the try, so that a failed delete of the source does not remove the finished copy.
  fs::remove_all(from);
}

}  // namespace zentrel::base
