#pragma once
// Whole-file reads and writes. A write goes to a temporary file in the same folder, is flushed to
// disk and renamed over the target, so a reader sees either the old or the new content, never half.
#include <filesystem>
#include <string>
#include <string_view>

namespace zentrel::base {

// Replaces the file's content atomically. Fails with std::filesystem::filesystem_error.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// The whole file as bytes. Fails with std::filesystem::filesystem_error (a missing file carries
// std::errc::no_such_file_or_directory).
std::string read_file(const std::filesystem::path& path);

}  // namespace zentrel::base
