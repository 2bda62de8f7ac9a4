#include <string>

#include "cdp/errors.h"
#include "cdp/page_state.h"
#include "base/json_read.h"
#include "fuzz_targets.h"

namespace zentrel::fuzz {

// The reply to a page script's evaluation, as the browser sends it: the page gets the script's
// object or fails with the client's own errors, never with anything else.
void script_result(std::string_view data) {
  // Read as the connection reads a message from the browser.
  cdp::Json reply;
  try {
    reply = base::parse_outside_json(data);
  } catch (const std::exception&) {
    return;
  }
  try {
    cdp::Json value = cdp::detail::script_result_object(reply, "fuzz");
    FUZZ_CHECK(value.is_object());
  } catch (const cdp::Error&) {
  }
}

}  // namespace zentrel::fuzz
