/*
 * Rethrows the stored exception to find its type, as an exception_ptr cannot be inspected
 * directly.
 */
#include "base/describe.h"

namespace zentrel::base {

std::string describe(const std::exception_ptr& e) {
  if (!e) return {};
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace zentrel::base
