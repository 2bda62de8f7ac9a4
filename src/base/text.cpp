/*
 * The helpers that walk a text share one decoding step, which moves a byte offset past the next
 * code point and gives -1 for malformed input. The offset moves on even then, so the loops end and
 * text is cut only between steps. lower_ascii and escape_control work on single bytes instead,
 * which leaves multi-byte characters intact because their bytes are all 0x80 or above.
 */
#include "base/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace zentrel::base {

int32_t detail::next_code_point(std::string_view s, size_t& i) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  // ICU's macro works with 32-bit offsets, so the text has to be shorter than 2 GiB.
  int32_t length = static_cast<int32_t>(s.size());
  int32_t pos = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(p, pos, length, c);
  i = static_cast<size_t>(pos);
  return c < 0 ? -1 : c;
}

size_t utf8_length(std::string_view s) {
  size_t n = 0;
  for_each_code_point(s, [&](int32_t, std::string_view) { ++n; });
  return n;
}

std::string utf8_truncate(std::string_view s, size_t n) {
  // For "añb" and n = 2 the offset goes 0, 1, 3, and the first three bytes are returned.
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) detail::next_code_point(s, i);
  return std::string(s.substr(0, i));
}

bool is_letter_or_digit(int32_t cp) {
  if (cp < 0) return false;
  // The numeric type covers more than decimal digits: "²" and "½" count as well.
  return u_isalpha(cp) || u_getIntPropertyValue(cp, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_all_letters_or_digits(std::string_view s) {
  if (s.empty()) return false;
  bool all = true;
  for_each_code_point(s, [&](int32_t cp, std::string_view) { all = all && is_letter_or_digit(cp); });
  return all;
}

bool is_valid_utf8(std::string_view s) {
  bool ok = true;
  for_each_code_point(s, [&](int32_t cp, std::string_view) { ok = ok && cp >= 0; });
  return ok;
}

std::string trim(std::string_view s) {
  size_t begin = 0, end = s.size();
  // Leading white space.
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    int32_t cp = detail::next_code_point(s, i);
    if (cp < 0 || !u_isUWhiteSpace(cp)) {
      begin = start;
      break;
    }
    // If the text is all white space, begin reaches its end, the second loop does not run and the
    // result is empty.
    begin = i;
  }
  // Trailing white space: walk forward, remembering where the last non-space ended.
  size_t last_end = begin;
  for (size_t i = begin; i < s.size();) {
    int32_t cp = detail::next_code_point(s, i);
    // Inner spaces are kept: in " a b " begin is 1 and last_end goes 2, then 4, giving "a b".
    // Malformed bytes count as text.
    if (cp < 0 || !u_isUWhiteSpace(cp)) last_end = i;
  }
  end = last_end;
  return std::string(s.substr(begin, end - begin));
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string escape_control(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control bytes
    // without this cast.
    auto c = static_cast<unsigned char>(ch);
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7f) {
      static constexpr char hex[] = "0123456789abcdef";
      out += "\\x";
      // High half first: 0x1b is written as \x1b.
      out += hex[c >> 4];
      out += hex[c & 0xf];
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace zentrel::base
