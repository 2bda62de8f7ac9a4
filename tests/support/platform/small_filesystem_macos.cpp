/*
 * Mounts nothing: each request gets null and a reason the test can show when skipping.
 */
#include "support/small_filesystem.h"

namespace zentrel::testing {

std::unique_ptr<SmallFileSystem> SmallFileSystem::mount(const std::filesystem::path&, std::size_t, std::string& why_not) {
  why_not = "a small file system is only mounted on Linux";
  return nullptr;
}

SmallFileSystem::~SmallFileSystem() = default;

}  // namespace zentrel::testing
