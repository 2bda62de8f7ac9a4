#pragma once
// One way to put a caught failure into words, for log lines and failure texts.
#include <exception>
#include <string>

namespace zentrel::base {

// what() of a standard exception, "unknown failure" for anything else, "" for none.
std::string describe(const std::exception_ptr& e);

}  // namespace zentrel::base
