#include <stdexcept>
#include <string>

#include "fuzz_targets.h"
#include "net/multipart.h"

namespace zentrel::fuzz {

// The first line is the Content-Type header value, the rest the body. Whatever is read must come
// back unchanged after being written out with our own form builder and read again.
void multipart(std::string_view data) {
  auto nl = data.find('\n');
  std::string content_type(data.substr(0, nl));
  std::string body(nl == std::string_view::npos ? std::string_view() : data.substr(nl + 1));
  std::vector<net::MultipartPart> parts;
  try {
    parts = net::parse_multipart(content_type, body);
  } catch (const std::runtime_error&) {
    return;
  }
  net::MultipartForm form;
  for (const auto& p : parts) {
    if (p.is_file()) form.add_file(p.name, p.filename, p.content_type, p.data);
    else form.add_field(p.name, p.data);
  }
  const std::string written = form.body();
  const auto again = net::parse_multipart(form.content_type(), written);
  FUZZ_CHECK(again.size() == parts.size());
  for (size_t i = 0; i < parts.size(); ++i) FUZZ_CHECK(again[i].data == parts[i].data);
}

}  // namespace zentrel::fuzz
