/*
 * Mounts a tmpfs of the asked size and detaches it when the object dies. Missing rights or a
 * failed mount come back as null plus a reason, while a folder that cannot be created throws.
 */
#include "support/small_filesystem.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zentrel::testing {

namespace fs = std::filesystem;

std::unique_ptr<SmallFileSystem> SmallFileSystem::mount(const fs::path& folder, std::size_t kib, std::string& why_not) {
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
}

// MNT_DETACH unhooks the mount even while files on it are open.
SmallFileSystem::~SmallFileSystem() { ::umount2(folder_.c_str(), MNT_DETACH); }

}  // namespace zentrel::testing
