#include <string>

#include "cdp/errors.h"
#include "cdp/page_state.h"
#include "fuzz_targets.h"

namespace zentrel::fuzz {

// The reply to a page script's evaluation, as the browser sends it: the page gets the script's
// object or fails with the client's own errors, never with anything else.
void script_result(std::string_view data) {
  cdp::Json reply = cdp::Json::parse(data, nullptr, false);
  if (reply.is_discarded()) return;
  try {
    cdp::Json value = cdp::detail::script_result_object(reply, "fuzz");
    FUZZ_CHECK(value.is_object());
  } catch (const cdp::Error&) {
  }
}

}  // namespace zentrel::fuzz
