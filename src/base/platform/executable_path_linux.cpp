/*
 * Finds the running program's path by reading the kernel's link /proc/self/exe.
 */
#include "base/executable_path.h"

namespace zentrel::base {

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

}  // namespace zentrel::base
