#pragma once
// Moves a file or a folder to a new path, also across file systems.
#include <filesystem>

namespace zentrel::base {

// Moves `from` to exactly `to` (the new path, not a folder to move into). A rename when both lie on
// one file system; otherwise a copy (folders recursively, symbolic links copied as links) followed
// by removing the original. Fails with std::filesystem::filesystem_error; a failed cross-device copy
// removes its partial copy and leaves the original in place.
void move_path(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace zentrel::base
