/*
 * Turns untyped input, a JSON body or query text, into typed values, or throws ValidationError
 * with entries that say what is wrong and where. Body fields and query parameters share one
 * conversion, convert, which appends to an error list instead of throwing. Schema::validate runs
 * it over the declared fields, checks bounds on the results and throws once at the end, so a
 * client sees the faults of a body together. Query readers throw for their single parameter.
 */
#include "net/validation.h"

#include <cmath>
#include <limits>

#include "net/errors.h"

#include "base/text.h"

namespace zentrel::net {

namespace {

constexpr std::size_t ECHOED_TEXT_MAX = 200;
constexpr std::size_t ECHOED_JSON_MAX = 400;

// What an error answer shows of the faulty input: short values as sent, anything longer as the start
// of its text, so that no answer grows with the request.
Json echoed(const Json& input) {
  if (input.is_string()) {
    const auto& text = input.get_ref<const std::string&>();
    if (base::utf8_length(text) <= ECHOED_TEXT_MAX) return input;
    return base::utf8_truncate(text, ECHOED_TEXT_MAX) + "...";
  }
  if (!input.is_structured()) return input;
  // A plain dump throws on a string that is not valid UTF-8; the replace handler substitutes the
  // bad bytes, so the error answer can still be built.
  std::string text = input.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (text.size() <= ECHOED_JSON_MAX) return input;
  return base::utf8_truncate(text, ECHOED_JSON_MAX) + "...";
}

Json error(const std::string& type, Json loc, const std::string& msg, const Json& input) {
  Json e = Json::object();
  e["type"] = type;
  e["loc"] = std::move(loc);
  e["msg"] = msg;
  e["input"] = echoed(input);
  return e;
}

std::string lower(std::string_view s) { return base::lower_ascii(s); }

// Accepts surrounding whitespace, one leading sign and inner underscores: " 1_000 " gives 1000.
// Blank text, a lone sign, other characters and values beyond long long give nothing, which
// convert reports as int_parsing.
std::optional<long long> parse_int_text(std::string s) {
  auto b = s.find_first_not_of(" \t\n\r");
  if (b == std::string::npos) return std::nullopt;
  s = s.substr(b, s.find_last_not_of(" \t\n\r") - b + 1);
  std::string digits = s;
  // Underscores at either end stay, so "_1" and "1_" fail the digit check below. After an erase
  // the index steps back, because the next character has moved into the freed place.
  for (size_t i = 0; i < digits.size(); ++i)
    if (digits[i] == '_' && i > 0 && i + 1 < digits.size()) digits.erase(i--, 1);
  size_t start = (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) ? 1 : 0;
  if (start == digits.size() || digits.find_first_not_of("0123456789", start) != std::string::npos) return std::nullopt;
  try {
    return std::stoll(digits);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Converts one value to the type, or appends an error with the location and returns nothing.
std::optional<Json> convert(const Json& v, FieldType type, const std::optional<FieldType>& item, const Json& loc,
                            Json& errors) {
  switch (type) {
    case FieldType::Any:
      return v;
    case FieldType::String:
      if (v.is_string()) return v;
      errors.push_back(error("string_type", loc, "Input should be a valid string", v));
      return std::nullopt;
    case FieldType::Integer:
      if (v.is_number_integer() || v.is_number_unsigned()) return v;
      if (v.is_boolean()) return Json(v.get<bool>() ? 1 : 0);
      if (v.is_number_float()) {
        double d = v.get<double>();
        // The bound keeps the cast defined, since a double of 2^63 or more does not fit long long.
        // 2.0 becomes 2; 2.5 differs from its floor and is refused.
        if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.2e18) return Json(static_cast<long long>(d));
        errors.push_back(error("int_from_float", loc, "Input should be a valid integer, got a number with a fractional part", v));
        return std::nullopt;
      }
      if (v.is_string()) {
        if (auto n = parse_int_text(v.get<std::string>())) return Json(*n);
        errors.push_back(error("int_parsing", loc, "Input should be a valid integer, unable to parse string as an integer", v));
        return std::nullopt;
      }
      errors.push_back(error("int_type", loc, "Input should be a valid integer", v));
      return std::nullopt;
    case FieldType::Number:
      if (v.is_number()) return v;
      if (v.is_boolean()) return Json(v.get<bool>() ? 1 : 0);
      if (v.is_string()) {
        try {
          size_t used = 0;
          std::string s = v.get<std::string>();
          double d = std::stod(s, &used);
          // stod stops at the first character it cannot use, so the count must cover the whole
          // text: "1.5x" uses 3 of 4 characters and is refused. Text that makes stod throw ends in
          // the same error.
          if (used == s.size()) return Json(d);
        } catch (const std::exception&) {
        }
        errors.push_back(error("float_parsing", loc, "Input should be a valid number, unable to parse string as a number", v));
        return std::nullopt;
      }
      errors.push_back(error("float_type", loc, "Input should be a valid number", v));
      return std::nullopt;
    case FieldType::Boolean:
      if (v.is_boolean()) return v;
      if (v.is_number_integer() || v.is_number_unsigned()) {
        long long n = v.get<long long>();
        if (n == 0 || n == 1) return Json(n == 1);
        errors.push_back(error("bool_parsing", loc, "Input should be a valid boolean, unable to interpret input", v));
        return std::nullopt;
      }
      if (v.is_string()) {
        std::string s = lower(v.get<std::string>());
        for (const char* t : {"true", "1", "yes", "on", "y", "t"})
          if (s == t) return Json(true);
        for (const char* f : {"false", "0", "no", "off", "n", "f"})
          if (s == f) return Json(false);
        errors.push_back(error("bool_parsing", loc, "Input should be a valid boolean, unable to interpret input", v));
        return std::nullopt;
      }
      errors.push_back(error("bool_type", loc, "Input should be a valid boolean", v));
      return std::nullopt;
    case FieldType::Object:
      if (v.is_object()) return v;
      errors.push_back(error("dict_type", loc, "Input should be a valid dictionary", v));
      return std::nullopt;
    case FieldType::Array: {
      if (!v.is_array()) {
        errors.push_back(error("list_type", loc, "Input should be a valid list", v));
        return std::nullopt;
      }
      if (!item) return v;
      Json out = Json::array();
      bool ok = true;
      // Goes on after a bad element, so that each gets an entry with its index: [1, "x", 2.5] as
      // Integer in the body field ids reports ["body","ids",1] and ["body","ids",2]. A single
      // failure withholds the whole list.
      for (size_t i = 0; i < v.size(); ++i) {
        Json l = loc;
        l.push_back(i);
        auto c = convert(v[i], *item, std::nullopt, l, errors);
        if (c) out.push_back(*c);
        else ok = false;
      }
      if (!ok) return std::nullopt;
      return out;
    }
  }
  return std::nullopt;
}

// The text is wrapped as a JSON string, so convert applies its rules for strings: "12" becomes 12
// for Integer. Nothing is returned only when the parameter is absent and has_default is set; a
// present but unusable value throws even then.
std::optional<Json> query_value(const Request& request, const std::string& name, FieldType type, bool has_default) {
  auto v = request.query_param(name);
  Json loc = Json::array({"query", name});
  if (!v) {
    if (has_default) return std::nullopt;
    throw ValidationError(Json::array({error("missing", loc, "Field required", nullptr)}));
  }
  Json errors = Json::array();
  auto c = convert(Json(*v), type, std::nullopt, loc, errors);
  if (!c) throw ValidationError(errors);
  return c;
}

// The error for a converted value beyond the field's bounds (the value itself is not echoed: it
// may be as long as the body limit).
std::optional<Json> bound_error(const Field& f, const Json& v, const Json& loc) {
  if (f.max_length && v.is_string() && base::utf8_length(v.get_ref<const std::string&>()) > *f.max_length) {
    auto n = std::to_string(*f.max_length);
    return error("string_too_long", loc, "String should have at most " + n + " characters", nullptr);
  }
  if (f.max_length && v.is_array() && v.size() > *f.max_length) {
    auto n = std::to_string(*f.max_length);
    return error("too_long", loc, "List should have at most " + n + " items after validation, not " + std::to_string(v.size()),
                 nullptr);
  }
  if (f.maximum && v.is_number_integer()) {
    // Unsigned values are compared as unsigned, because one beyond the long long range would turn
    // negative when read as long long: 18446744073709551615 would read as -1 and pass.
    bool above = v.is_number_unsigned() ? v.get<unsigned long long>() > static_cast<unsigned long long>(*f.maximum)
                                        : v.get<long long>() > *f.maximum;
    if (above) return error("less_than_equal", loc, "Input should be less than or equal to " + std::to_string(*f.maximum), v);
  }
  return std::nullopt;
}

}  // namespace

Json Schema::validate(const Json& body) const {
  Json errors = Json::array();
  if (!body.is_object()) {
    throw ValidationError(Json::array({error("model_attributes_type", Json::array({"body"}),
                                             "Input should be a valid dictionary or object to extract fields from", body)}));
  }
  Json out = Json::object();
  // Walks the declared fields, not the body, so keys the schema does not declare are dropped
  // without an error.
  for (const auto& f : fields_) {
    Json loc = Json::array({"body", f.name});
    auto it = body.find(f.name);
    if (it == body.end()) {
      if (f.required) errors.push_back(error("missing", loc, "Field required", body));
      else out[f.name] = f.default_value;
      continue;
    }
    // A null in a field that is not nullable goes on to convert, which refuses it for every type
    // but Any.
    if (it->is_null() && f.nullable) {
      out[f.name] = nullptr;
      continue;
    }
    // Bounds apply to the converted value: the text "12" for an Integer with maximum 10 becomes 12
    // and fails. A failed conversion has already added its own entries.
    if (auto c = convert(*it, f.type, f.item_type, loc, errors)) {
      if (auto fault = bound_error(f, *c, loc)) errors.push_back(std::move(*fault));
      else out[f.name] = std::move(*c);
    }
  }
  if (!errors.empty()) throw ValidationError(errors);
  return out;
}

Json validate_body(const Request& request, const Schema& schema) {
  // A body of nothing but whitespace counts as missing and is caught before request.json() is
  // called.
  bool blank = request.body.find_first_not_of(" \t\r\n") == std::string::npos;
  if (blank) {
    throw ValidationError(Json::array({error("missing", Json::array({"body"}), "Field required", nullptr)}));
  }
  return schema.validate(request.json());
}

// Reading *dflt is valid because query_value returns nothing only when a default exists and throws
// otherwise. query_int and query_bool rely on the same rule.
std::string query_string(const Request& request, const std::string& name, std::optional<std::string> dflt) {
  auto v = query_value(request, name, FieldType::String, dflt.has_value());
  return v ? v->get<std::string>() : *dflt;
}

long long query_int(const Request& request, const std::string& name, std::optional<long long> dflt) {
  auto v = query_value(request, name, FieldType::Integer, dflt.has_value());
  return v ? v->get<long long>() : *dflt;
}

bool query_bool(const Request& request, const std::string& name, std::optional<bool> dflt) {
  auto v = query_value(request, name, FieldType::Boolean, dflt.has_value());
  return v ? v->get<bool>() : *dflt;
}

}  // namespace zentrel::net
