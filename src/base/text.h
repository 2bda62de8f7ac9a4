#pragma once
// UTF-8 helpers backed by ICU. Invalid byte sequences count as one code point each and are kept.
#include <cstdint>
#include <string>
#include <string_view>

namespace zentrel::base {

// Number of code points.
size_t utf8_length(std::string_view s);

// The first n code points (the whole text when it is shorter).
std::string utf8_truncate(std::string_view s, size_t n);

// True for letters (general category L) and numbers (any numeric type) of any script.
bool is_letter_or_digit(int32_t code_point);

// True when every code point is a letter or digit in the sense above (false for empty text).
bool is_all_letters_or_digits(std::string_view s);

// Calls f(code_point, bytes) for every code point; an invalid byte gives code point -1.
template <class F>
void for_each_code_point(std::string_view s, F&& f);

// The text without Unicode white space at either end.
std::string trim(std::string_view s);

// The text with A-Z lowered; other bytes unchanged.
std::string lower_ascii(std::string_view s);

// The text with control bytes (below 0x20, and 0x7f) written as \n, \r, \t or \xNN, so that it
// stays on one log line whatever a peer sent.
std::string escape_control(std::string_view s);

// True when the text is valid UTF-8.
bool is_valid_utf8(std::string_view s);

namespace detail {
// Decodes one code point at offset i (advancing i); -1 for an invalid sequence (one byte consumed).
int32_t next_code_point(std::string_view s, size_t& i);
}  // namespace detail

template <class F>
void for_each_code_point(std::string_view s, F&& f) {
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    int32_t cp = detail::next_code_point(s, i);
    f(cp, s.substr(start, i - start));
  }
}

}  // namespace zentrel::base
