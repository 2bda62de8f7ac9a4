#pragma once
// Content types by file extension.
#include <filesystem>
#include <string>

namespace zentrel::net {

// The content type for a file name's extension (case-insensitive); text types carry
// "; charset=utf-8". Unknown extensions give "application/octet-stream".
std::string mime_type(const std::filesystem::path& path);

}  // namespace zentrel::net
