#pragma once
// A small file system of its own (a tmpfs) mounted on a folder while the object lives, to see what
// the program does when the disk is full. Mounting needs root on Linux; elsewhere none is made and
// the test skips itself.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace zentrel::testing {

class SmallFileSystem {
 public:
  // Mounts a file system of `kib` KiB on `folder` (created); nothing when that is not possible here,
  // with the reason in `why_not`.
  static std::unique_ptr<SmallFileSystem> mount(const std::filesystem::path& folder, std::size_t kib,
                                                std::string& why_not);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  const std::filesystem::path& path() const { return folder_; }
  // Takes every free byte with a filler file; free_space() gives them back.
  void fill() const;
  void free_space() const;

 private:
  explicit SmallFileSystem(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
};

}  // namespace zentrel::testing
