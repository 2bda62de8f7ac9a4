#pragma once
// ZIP archives built in memory with deflate compression (members named .png, .jpg or .jpeg are
// stored as they are: they are compressed already). The archive's size so far is the real
// number of bytes the writer has produced, so callers can bound an archive while they fill it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zentrel::base {

class ZipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ZipWriter {
 public:
  ZipWriter();
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Adds a member holding `data`. Member names are UTF-8 paths with "/" between components.
  // `mtime` is seconds since the epoch; 0 means now.
  void add(const std::string& name, std::string_view data, std::int64_t mtime = 0);

  // Adds a member holding the whole content of a regular file, with the file's modification
  // time. The file is read completely before anything is written, so a file that cannot be read
  // throws std::filesystem::filesystem_error (or ZipError) and leaves the archive unchanged.
  void add_file(const std::string& name, const std::filesystem::path& file);

  // Bytes of archive produced so far (the central directory comes only with finish()).
  std::uint64_t size() const;

  // Writes the central directory and hands over the archive's bytes. The writer is spent.
  std::string finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zentrel::base
