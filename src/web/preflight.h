#pragma once
// Checks a submission before it is made: what would certainly make a video fail (an unreadable or
// empty file, a product id longer than 20 digits, a caption over the service's 2,200 characters)
// blocks it; what only changes the outcome (digits before the first "_" too few to be a product
// id) is a warning. What is known of the content on the account is content_checks.h's.
#include <filesystem>
#include <string>
#include <vector>

namespace zentrel::web {

inline constexpr std::size_t CAPTION_LIMIT = 2200;  // characters the service accepts in a caption
inline constexpr std::size_t PRODUCT_ID_MIN_DIGITS = 10;
inline constexpr std::size_t PRODUCT_ID_MAX_DIGITS = 20;
// Leading digits up to this many number the videos of a folder; they are not meant as a product id.
inline constexpr std::size_t NUMBERING_MAX_DIGITS = 5;

struct Problem {
  std::string code;     // "unreadable", "empty", "product_id", "caption_too_long", and content_checks.h's
  std::string message;  // shown to the operator
  bool blocking = false;
};

// The problems of one video file (its name and content).
std::vector<Problem> file_problems(const std::filesystem::path& file);

// The problem of the caption, if any.
std::vector<Problem> caption_problems(const std::string& caption);

// One text listing every blocking problem ("<file>：<message>" lines), or empty when there is none.
std::string blocking_summary(const std::vector<std::filesystem::path>& files, const std::string& caption);

}  // namespace zentrel::web
