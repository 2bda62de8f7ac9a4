#pragma once
// Failure categories: the worker's and the uploader's free failure texts sorted into a fixed set
// of names, so that the dashboard can show a badge and advice for each.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentrel::web {

// The category of a failure text; an empty or absent text is "none".
std::string categorize_error(std::string_view text);
std::string categorize_error(const std::optional<std::string>& text);

// Every category name categorize_error can give, in rule order ("other" and "none" last).
const std::vector<std::string>& error_category_names();

}  // namespace zentrel::web
