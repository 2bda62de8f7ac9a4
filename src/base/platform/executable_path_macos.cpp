#include "base/executable_path.h"

#include <mach-o/dyld.h>

#include <cstdint>
#include <string>

namespace zentrel::base {

std::optional<std::filesystem::path> executable_path() {
  // The first call reports the size the path needs (its terminating NUL included).
  std::uint32_t size = 0;
  ::_NSGetExecutablePath(nullptr, &size);
  std::string buf(size, '\0');
  if (::_NSGetExecutablePath(buf.data(), &size) != 0) return std::nullopt;
  // The recorded path may hold links and "..": the bundle is recognised from the real folders.
  std::error_code ec;
  std::filesystem::path p = std::filesystem::canonical(buf.c_str(), ec);
  if (ec) return std::nullopt;
  return p;
}

}  // namespace zentrel::base
