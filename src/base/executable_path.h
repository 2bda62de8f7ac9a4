#pragma once
// The running program's own file, as the system records it (base/platform/executable_path_<system>.cpp).
#include <filesystem>
#include <optional>

namespace zentrel::base {

// The absolute path of the executable with links resolved; none when the system cannot tell.
std::optional<std::filesystem::path> executable_path();

}  // namespace zentrel::base
