#pragma once
// Declared records for JSON request bodies and typed query parameters. A value of the wrong type or
// a missing required field raises ValidationError, answered 422 with one entry per faulty field,
// worded as the common Python web frameworks word them ("Field required" / "missing", "Input should
// be a valid integer" / "int_type", ...). Lenient conversions follow those frameworks too: "12" for
// an integer, 2.0 for an integer, 1 or "true" for a boolean.
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "net/http_message.h"

namespace zentrel::net {

enum class FieldType { String, Integer, Number, Boolean, Object, Array, Any };

struct Field {
  std::string name;
  FieldType type = FieldType::String;
  bool required = true;
  Json default_value = nullptr;  // used when not required and absent
  bool nullable = false;         // null accepted (an Optional field)
  std::optional<FieldType> item_type;  // element type of an Array
  // Upper bounds, so that one request cannot make the program hold or work through without end:
  // characters of a String, items of an Array, the value of an Integer.
  std::optional<std::size_t> max_length;
  std::optional<long long> maximum;

  static Field required_field(std::string name, FieldType type) { return {std::move(name), type, true, nullptr, false, {}, {}, {}}; }
  static Field optional_field(std::string name, FieldType type, Json default_value = nullptr, bool nullable = true) {
    return {std::move(name), type, false, std::move(default_value), nullable, {}, {}, {}};
  }
  Field& of(FieldType item) {
    item_type = item;
    return *this;
  }
  Field& at_most_long(std::size_t n) {
    max_length = n;
    return *this;
  }
  Field& at_most(long long n) {
    maximum = n;
    return *this;
  }
};

class Schema {
 public:
  Schema() = default;
  Schema(std::initializer_list<Field> fields) : fields_(fields) {}
  Schema& add(Field field) {
    fields_.push_back(std::move(field));
    return *this;
  }
  const std::vector<Field>& fields() const { return fields_; }

  // The validated record: declared fields only, in declared order, converted and with defaults.
  Json validate(const Json& body) const;

 private:
  std::vector<Field> fields_;
};

// The request's JSON body validated against the schema (an absent body is a missing body).
Json validate_body(const Request& request, const Schema& schema);

// A query parameter converted to its type; absent gives the default (or a "missing" error when
// there is none).
std::string query_string(const Request& request, const std::string& name, std::optional<std::string> dflt = std::nullopt);
long long query_int(const Request& request, const std::string& name, std::optional<long long> dflt = std::nullopt);
bool query_bool(const Request& request, const std::string& name, std::optional<bool> dflt = std::nullopt);

}  // namespace zentrel::net
