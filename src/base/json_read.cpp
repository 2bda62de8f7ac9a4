#include "base/json_read.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace zentrel::base {

JsonTooDeep::JsonTooDeep()
    : std::runtime_error("JSON nested deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels") {}

namespace {

using Json = nlohmann::ordered_json;

// The library's own tree builder, refusing a container that would open past the depth limit. (A
// parser callback could refuse it too, but the library then searches each finished object's
// parent for discarded values: quadratic in a long array of objects.)
class DepthBoundedBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;
  explicit DepthBoundedBuilder(Json& result) : Base(result, true) {}

  bool start_object(std::size_t elements) {
    open_one();
    return Base::start_object(elements);
  }
  bool end_object() {
    --open_;
    return Base::end_object();
  }
  bool start_array(std::size_t elements) {
    open_one();
    return Base::start_array(elements);
  }
  bool end_array() {
    --open_;
    return Base::end_array();
  }

 private:
  void open_one() {
    if (open_ >= JSON_MAX_DEPTH) throw JsonTooDeep();
    ++open_;
  }
  int open_ = 0;  // containers open before the next one starts
};

}  // namespace

nlohmann::ordered_json parse_outside_json(std::string_view text) {
  Json result;
  DepthBoundedBuilder builder(result);
  Json::sax_parse(text.begin(), text.end(), &builder);
  return result;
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
