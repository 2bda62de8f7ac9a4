#include "support/small_filesystem.h"

#include <unistd.h>
#if defined(__linux__)
#include <sys/mount.h>
#endif

#include <cerrno>
#include <cstring>
#include <fstream>

namespace zentrel::testing {

namespace fs = std::filesystem;

std::unique_ptr<SmallFileSystem> SmallFileSystem::mount(const fs::path& folder, std::size_t kib, std::string& why_not) {
#if defined(__linux__)
  if (::geteuid() != 0) {
    why_not = "mounting a small file system needs root";
    return nullptr;
  }
  fs::create_directories(folder);
  const std::string options = "size=" + std::to_string(kib) + "k";
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    why_not = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<SmallFileSystem>(new SmallFileSystem(folder));
#else
  (void)folder;
  (void)kib;
  why_not = "a small file system is only mounted on Linux";
  return nullptr;
#endif
}

SmallFileSystem::~SmallFileSystem() {
#if defined(__linux__)
  ::umount2(folder_.c_str(), MNT_DETACH);
#endif
}

void SmallFileSystem::fill() const {
  std::ofstream filler(folder_ / ".filler", std::ios::binary);
  const std::string block(4096, 'f');
  while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
  }
}

void SmallFileSystem::free_space() const { fs::remove(folder_ / ".filler"); }

}  // namespace zentrel::testing
