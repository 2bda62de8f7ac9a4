/*
 * Hashes everything a polled answer depends on into one short tag, and tests whether a request's
 * If-None-Match value already names that tag. The fields are fed to the hash in a fixed order, so
 * equal inputs give equal tags within one run. Each listed batch must have a non-null summary.
 */
#include "web/listing_tag.h"

#include <bit>
#include <cstdint>

#include <fmt/format.h>

#include "base/text.h"

namespace zentrel::web {

namespace {

// FNV-1a: the tag only has to differ when the listing does, within one program's lifetime.
class TagHash {
 public:
  void add(std::string_view bytes) {
    for (const unsigned char c : bytes) {
      value_ ^= c;
      value_ *= 1099511628211ULL;
    }
    // Marks the end of a field, so that "ab" then "c" is fed differently from "a" then "bc".
    add_separator();
  }
  void add(std::uint64_t number) { add(std::string_view(reinterpret_cast<const char*>(&number), sizeof number)); }
  std::uint64_t value() const { return value_; }

 private:
  void add_separator() {
    value_ ^= 0xff;
    value_ *= 1099511628211ULL;
  }
  std::uint64_t value_ = 14695981039346656037ULL;
};

std::string_view without_weak_prefix(std::string_view tag) {
  return tag.starts_with("W/") ? tag.substr(2) : tag;
}

}  // namespace

std::string listing_tag(const Listing& listing, std::string_view target, std::chrono::system_clock::time_point now,
                        std::string_view extra) {
  TagHash hash;
  hash.add(target);
  // Floored to the minute: 12:00:05 and 12:00:59 give the same number, and 12:01:00 gives the
  // next.
  hash.add(static_cast<std::uint64_t>(std::chrono::floor<std::chrono::minutes>(now).time_since_epoch().count()));
  hash.add(extra);
  for (const ListedBatch& b : listing) {
    hash.add(b.entry.native());
    // The activity time moves with every write of the record; the resent count with resent.json.
    hash.add(std::bit_cast<std::uint64_t>(b.activity_epoch));
    hash.add(static_cast<std::uint64_t>(b.summary->resent));
  }
  return fmt::format("W/\"{:016x}\"", hash.value());
}

bool none_match_names(std::string_view if_none_match, std::string_view tag) {
  const std::string_view wanted = without_weak_prefix(tag);
  std::string_view rest = if_none_match;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    // Without a further comma, npos makes substr take the whole remainder. Empty pieces, as in
    // "a,,b", match nothing and are passed over.
    const std::string one = base::trim(rest.substr(0, comma));
    if (one == "*" || (!one.empty() && without_weak_prefix(std::string_view(one)) == wanted)) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace zentrel::web
