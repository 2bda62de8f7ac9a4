/*
 * Fills the mounted folder through one filler file, writing 4 KiB blocks until a write fails, and
 * frees it by deleting that file.
 */
#include "support/small_filesystem.h"

#include <fstream>

namespace zentrel::testing {

void SmallFileSystem::fill() const {
  std::ofstream filler(folder_ / ".filler", std::ios::binary);
  const std::string block(4096, 'f');
  while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
  }
}

void SmallFileSystem::free_space() const { std::filesystem::remove(folder_ / ".filler"); }

}  // namespace zentrel::testing
