#pragma once
// Entity tags of the polled listings. An answer stays the same while the listing holds the same
// batches with the same records, the request is the same, and the minute has not turned (answers
// say "now", how long ago things happened and which day is today), so a poll that sends back the
// tag it holds gets 304 Not Modified and no body until one of those changes.
#include <chrono>
#include <string>
#include <string_view>

#include "web/batch_summary.h"

namespace zentrel::web {

// A weak tag, W/"<16 hex digits>", over the listing, the request target, the minute of `now` and
// `extra` (what else the answer carries, such as the health).
std::string listing_tag(const Listing& listing, std::string_view target, std::chrono::system_clock::time_point now,
                        std::string_view extra = {});

// True when an If-None-Match value names the tag: "*", or a comma-separated list of tags compared
// weakly (W/ ignored on both sides).
bool none_match_names(std::string_view if_none_match, std::string_view tag);

}  // namespace zentrel::web
