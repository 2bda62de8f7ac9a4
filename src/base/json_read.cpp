#include "base/json_read.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace zentrel::base {

JsonTooDeep::JsonTooDeep()
    : std::runtime_error("JSON nested deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels") {}

nlohmann::ordered_json parse_outside_json(std::string_view text) {
  using Json = nlohmann::ordered_json;
  // The callback sees how many containers are open before each new one starts.
  Json::parser_callback_t refuse_deep = [](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= JSON_MAX_DEPTH)
      throw JsonTooDeep();
    return true;
  };
  return Json::parse(text, refuse_deep);
}

std::optional<std::int64_t> whole_number(const nlohmann::ordered_json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // 2^63 is exactly representable; every double below it in magnitude converts safely.
    constexpr double limit = 9223372036854775808.0;
    if (!std::isfinite(d) || std::trunc(d) != d || d >= limit || d < -limit) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

int int_field(const nlohmann::ordered_json& obj, const char* key, int fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  auto n = whole_number(*it);
  if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()) return fallback;
  return static_cast<int>(*n);
}

std::string excerpt(std::string_view text, std::size_t max_chars) {
  if (utf8_length(text) <= max_chars) return escape_control(text);
  return escape_control(utf8_truncate(text, max_chars)) + "...";
}

}  // namespace zentrel::base
