#pragma once
// The one compile-time answer to "which system is this", for the few behaviours that differ by
// system inside otherwise shared code (a keyboard chord, whether macOS-only tools are reached).
namespace zentrel::base::platform {

#if defined(__APPLE__)
inline constexpr bool IS_MACOS = true;
#else
inline constexpr bool IS_MACOS = false;
#endif

}  // namespace zentrel::base::platform
