#pragma once
// Reads a ZIP archive with an independent reader (Python's zipfile) so that tests check what
// other tools will see, not what our own writer believes it wrote.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zentrel::testing {

struct ZipMember {
  std::string name;
  std::uint64_t size = 0;       // uncompressed bytes
  bool deflated = false;        // stored with deflate compression
  std::string text;             // content decoded as UTF-8 (errors replaced), when small enough
  std::uint64_t code_points = 0;  // length of that decoded text in code points
};

// Members in archive order. Throws std::runtime_error when Python cannot open the archive or a
// member fails its CRC check. `text` holds content only for members up to `text_limit` bytes.
std::vector<ZipMember> inspect_zip(const std::filesystem::path& zip, std::uint64_t text_limit = 1 << 20);
std::vector<ZipMember> inspect_zip_bytes(const std::string& bytes, std::uint64_t text_limit = 1 << 20);

std::vector<std::string> member_names(const std::vector<ZipMember>& members);

}  // namespace zentrel::testing
