#pragma once
// Reading JSON that another program wrote (request bodies, HubStudio, the sign-in service, DevTools,
// records a user can edit). A tree nested deeper than JSON_MAX_DEPTH is refused while it is read,
// before it is built: copying, printing or freeing such a tree recurses once per level and a few
// hundred kilobytes of brackets would overflow the stack.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace zentrel::base {

inline constexpr int JSON_MAX_DEPTH = 64;

class JsonTooDeep : public std::runtime_error {
 public:
  JsonTooDeep();
};

// The parsed text. Throws JsonTooDeep past JSON_MAX_DEPTH levels of arrays and objects, and
// nlohmann's parse_error for text that is not JSON (out_of_range for a number too large for any type).
nlohmann::ordered_json parse_outside_json(std::string_view text);

// A number from outside JSON as a whole number, checked before any conversion (converting a
// floating value outside the target's range is undefined): integers within int64, and floating
// values with no fractional part within that range. Anything else gives nothing.
std::optional<std::int64_t> whole_number(const nlohmann::ordered_json& value);

// obj[key] as an int when it is a whole number within int's range, else the fallback (also when obj
// is not an object or lacks the key).
int int_field(const nlohmann::ordered_json& obj, const char* key, int fallback);

// The start of an outside text for an error message or a log line: at most max_chars code points,
// control characters escaped, "..." when cut.
std::string excerpt(std::string_view text, std::size_t max_chars = 120);

}  // namespace zentrel::base
