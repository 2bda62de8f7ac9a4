/*
 * Opens a DevTools connection to a browser and creates contexts and pages over it. connect has to
 * come first, since it sets up the connection that the context and page calls use without
 * checking. new_page gives each tab its own session, kept in a shared PageState that the returned
 * Page wraps.
 */
#include "cdp/browser.h"

#include "cdp/connection.h"
#include "cdp/errors.h"
#include "cdp/page_state.h"

namespace zentrel::cdp {

namespace asio = boost::asio;
using asio::awaitable;

awaitable<Browser> Browser::connect(std::string http_endpoint) {
  Browser b;
  b.conn_ = co_await Connection::open(std::move(http_endpoint));
  Json v = co_await b.conn_->browser_session()->call("Browser.getVersion");
  // The user agent tells the browser's platform, not this program's; new_page hands the flag to
  // each page.
  b.user_agent_ = v.value("userAgent", std::string());
  b.is_mac_ = b.user_agent_.find("Macintosh") != std::string::npos;
  co_return b;
}

awaitable<std::vector<BrowserContext>> Browser::contexts() {
  Json r = co_await conn_->browser_session()->call("Target.getBrowserContexts");
  std::vector<BrowserContext> out;
  std::string default_id = r.value("defaultBrowserContextId", std::string());
  out.push_back({default_id, true});
  if (r.contains("browserContextIds")) {
    for (auto& id : r["browserContextIds"]) {
      std::string s = id.get<std::string>();
      // The default context is already first in the list, so it is not repeated if the browser
      // names it here too.
      if (s != default_id) out.push_back({s, false});
    }
  }
  co_return out;
}

awaitable<BrowserContext> Browser::new_context() {
  Json p;
  p["disposeOnDetach"] = true;
  Json r = co_await conn_->browser_session()->call("Target.createBrowserContext", p);
  co_return BrowserContext{r.value("browserContextId", std::string()), false};
}

awaitable<Page> Browser::new_page(BrowserContext context) {
  auto browser = conn_->browser_session();
  Json create;
  create["url"] = "about:blank";
  // Leaving the id out opens the tab in the default context.
  if (!context.is_default && !context.id.empty()) create["browserContextId"] = context.id;
  Json created = co_await browser->call("Target.createTarget", create);
  std::string target_id = created.value("targetId", std::string());
  Json attach;
  attach["targetId"] = target_id;
  // Flat mode sends the tab's messages over this same connection, marked with the session id used
  // below.
  attach["flatten"] = true;
  Json attached = co_await browser->call("Target.attachToTarget", attach);
  auto st = std::make_shared<detail::PageState>();
  st->conn = conn_;
  st->session = conn_->session(attached.value("sessionId", std::string()));
  st->target_id = target_id;
  st->is_mac = is_mac_;
  // co_await is not allowed inside a catch handler, so the exception is kept here and the tab is
  // closed after the handler ends.
  std::exception_ptr ep;
  try {
    co_await st->init();
  } catch (...) {
    ep = std::current_exception();
  }
  if (ep) {
    Json close;
    close["targetId"] = target_id;
    try {
      co_await browser->call("Target.closeTarget", close);
    } catch (const std::exception&) {
      // the page failed to come up; closing it is a courtesy
    }
    std::rethrow_exception(ep);
  }
  co_return Page(st);
}

awaitable<void> Browser::detach() {
  if (conn_) co_await conn_->close();
}

bool Browser::connected() const { return conn_ && !conn_->closed(); }

}  // namespace zentrel::cdp
