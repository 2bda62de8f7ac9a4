/*
 * Escapes in one pass, so added backslashes are not escaped again: say "hi" becomes "say \"hi\"".
 */
#include "base/desktop.h"

namespace zentrel::base {

std::string applescript_literal(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace zentrel::base
