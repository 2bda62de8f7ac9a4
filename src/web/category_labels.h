#pragma once
// What the dashboard shows for each failure category: a Chinese label, advice for the operator and
// the badge colour. The front end builds its badges from this table, served by the monitoring API,
// so the names exist once, beside the classifier that gives them.
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zentrel::web {

struct CategoryLabel {
  std::string_view name;
  std::string_view label;
  std::string_view color;  // a badge colour the style sheet knows: red, orange, yellow, gray
  std::string_view hint;   // advice; empty where there is nothing to do
  bool retry_helps = true;  // false where sending the same video again fails the same way
};

// One row per name of error_category_names(), in the same (rule) order.
std::span<const CategoryLabel> category_labels();

// The row of a category name; "other"'s for a name not in the table.
const CategoryLabel& category_label(std::string_view name);

// {"categories": [{"name", "label", "color", "hint", "retry_helps"}...]} in table order.
nlohmann::ordered_json category_labels_json();

}  // namespace zentrel::web
