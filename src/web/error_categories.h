#pragma once
// Failure categories as the dashboard shows them. A failed video's record carries the category
// decided where its failure was raised; records written before that carry only the text, which
// the substring rules here sort into the same names.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure_category.h"
#include "batch_store/job.h"

namespace zentrel::web {

// The category of a failure text by the substring rules; an empty or absent text is "none".
base::FailureCategory text_category(std::string_view text);
std::string categorize_error(std::string_view text);
std::string categorize_error(const std::optional<std::string>& text);

// The category of a video's failure: the one its record carries, else the rules' for its text.
// A video that did not fail is "none".
std::string video_error_category(const batch_store::VideoItem& video);

// Every category name categorize_error can give, in rule order ("other" and "none" last).
const std::vector<std::string>& error_category_names();

}  // namespace zentrel::web
