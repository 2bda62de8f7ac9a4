#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "cdp/connection.h"
#include "cdp/errors.h"
#include "cdp/page_state.h"
#include "fuzz_targets.h"

namespace zentrel::fuzz {

namespace asio = boost::asio;

// Each line is one message from the browser, handled as the connection's reader handles it, while
// calls of the browser, of two page sessions and a page's own tracking handlers wait. Whatever
// arrives, every call has ended (answered or failed) once the connection is closed.
void cdp_message(std::string_view data) {
  quiet_logs();
  asio::io_context io;
  auto conn = cdp::Connection::unconnected(io.get_executor());
  auto page = std::make_shared<cdp::detail::PageState>();
  page->conn = conn;
  page->session = conn->session("S1");
  page->target_id = "T1";
  page->main_frame = "F1";
  page->subscribe_tracking();
  auto other = conn->session("S2");
  int events = 0;
  auto sub = other->on("Page.lifecycleEvent", [&events](const cdp::Json& p) { events += p.is_object() ? 1 : 2; });

  // Runs what is ready; restart() because the loop stops whenever it runs out of work.
  auto drain = [&io] {
    io.restart();
    io.poll();
  };
  int ended = 0;
  auto count = [&ended](std::exception_ptr, cdp::Json) { ++ended; };
  asio::co_spawn(io, conn->call("Browser.getVersion", cdp::Json::object(), ""), count);
  asio::co_spawn(io, page->session->call("Runtime.evaluate", cdp::Json::object()), count);
  asio::co_spawn(io, other->call("Page.navigate", cdp::Json::object()), count);
  drain();

  for (std::string_view rest = data; !conn->closed();) {
    auto nl = rest.find('\n');
    conn->receive(std::string(rest.substr(0, nl)));
    drain();
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  asio::co_spawn(io, conn->close(), [](std::exception_ptr) {});
  drain();
  FUZZ_CHECK(conn->closed());
  FUZZ_CHECK(ended == 3);
  page->subscriptions.clear();
}

}  // namespace zentrel::fuzz
