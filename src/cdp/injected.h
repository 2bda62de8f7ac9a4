#pragma once
// The helper script that locator operations run in the page (internal to cdp/): element
// resolution by a chain of scoped selectors, visibility, enabled state, stability, click point
// and hit testing.
#include <string>

namespace zentrel::cdp::detail {

// An object literal; operations are functions (Z, arg) => result that receive it as Z.
extern const char* const kInjectedLibrary;

// An expression whose value is the library object of the current document, installing it there
// (under a symbol the page does not enumerate) when it is missing.
std::string library_expression();

// Wraps `op` (a function (Z, arg) => value, possibly async) into an expression that runs it and
// returns JSON.stringify({v: result}). With `install` false the library is not sent: when the
// document has none yet the expression returns {"missing": true} without running `op`.
std::string wrap_with_library(const std::string& op, const std::string& arg_json, bool install);

}  // namespace zentrel::cdp::detail
