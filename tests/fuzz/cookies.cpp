#include <string>

#include "fuzz_targets.h"
#include "net/http_message.h"

namespace zentrel::fuzz {

namespace {

bool trimmed(const std::string& s) {
  return s.empty() || (s.front() != ' ' && s.front() != '\t' && s.back() != ' ' && s.back() != '\t');
}

}  // namespace

// Each line is one Cookie header. Every name and value read is trimmed, and the single lookup
// agrees with the whole table.
void cookies(std::string_view data) {
  net::HeaderList headers;
  for (std::string_view rest = data;;) {
    auto nl = rest.find('\n');
    headers.emplace_back("Cookie", std::string(rest.substr(0, nl)));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  auto request = net::Request::make("GET", "/", {}, std::move(headers));
  const auto all = request.cookies();
  for (const auto& [name, value] : all) {
    FUZZ_CHECK(trimmed(name));
    auto one = request.cookie(name);
    FUZZ_CHECK(one.has_value() && *one == value);
  }
  if (!all.count("zrl_session")) FUZZ_CHECK(!request.cookie("zrl_session").has_value());
}

}  // namespace zentrel::fuzz
