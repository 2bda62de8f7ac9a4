#pragma once
// Bounds of request fields: generous for any real use, small enough that no request can make the
// loop (which also carries the worker) hold or compute without end.
#include <cstddef>

namespace zentrel::web {

constexpr std::size_t PATH_TEXT_MAX = 4096;
constexpr std::size_t CAPTION_MAX = 10000;
constexpr std::size_t SHORT_TEXT_MAX = 256;
// Files named in one request (a submission, a pre-flight check).
constexpr std::size_t REQUEST_ITEMS_MAX = 5000;

}  // namespace zentrel::web
