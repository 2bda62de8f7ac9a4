#include <string>

#include "fuzz_targets.h"
#include "net/errors.h"
#include "net/http_message.h"

namespace zentrel::fuzz {

namespace {

// "bytes a-b/size" -> a, b, size; nothing else is accepted here.
bool parse_content_range(const std::string& v, std::uint64_t& a, std::uint64_t& b, std::uint64_t& size) {
  unsigned long long x = 0, y = 0, z = 0;
  char tail = 0;
  if (std::sscanf(v.c_str(), "bytes %llu-%llu/%llu%c", &x, &y, &z, &tail) != 3) return false;
  a = x, b = y, size = z;
  return true;
}

}  // namespace

// Each line is one Range header value, answered for an empty file, a one-byte file and a file of
// 1000 bytes. A partial answer lies inside the file and says so in its Content-Range.
void range_header(std::string_view data) {
  quiet_logs();
  const auto files = fixture_dir() / "files";
  std::vector<std::string> ranges;
  for (std::string_view rest = data;;) {
    auto nl = rest.find('\n');
    ranges.emplace_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  for (const char* name : {"empty.bin", "one.bin", "kilo.bin"}) {
    const auto path = files / name;
    const std::uint64_t size = std::filesystem::file_size(path);
    for (const auto& range : ranges) {
      auto request = net::Request::make("GET", "/file", {}, {{"Range", range}});
      net::Response r = net::file_response(request, path);
      if (r.status == 200) {
        FUZZ_CHECK(r.file && r.file->offset == 0 && r.file->length == size);
      } else if (r.status == 206) {
        std::uint64_t a = 0, b = 0, total = 0;
        FUZZ_CHECK(r.file.has_value());
        FUZZ_CHECK(parse_content_range(r.header("Content-Range"), a, b, total));
        FUZZ_CHECK(total == size && a <= b && b < size);
        FUZZ_CHECK(r.file->offset == a && r.file->length == b - a + 1);
      } else {
        FUZZ_CHECK(r.status == 416);
        FUZZ_CHECK(!r.file.has_value());
        FUZZ_CHECK(r.header("Content-Range") == "bytes */" + std::to_string(size));
      }
    }
  }
}

}  // namespace zentrel::fuzz
