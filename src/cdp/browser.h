#pragma once
// A running browser reached over its DevTools endpoint. Attaching never starts a browser and
// detaching never stops one: detach closes our socket and leaves the browser and its other tabs
// as they were.
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cdp/page.h"

namespace zentrel::cdp {

class Connection;

struct BrowserContext {
  std::string id;  // empty: the browser's default context when the browser names none
  bool is_default = false;
};

class Browser {
 public:
  // Attaches to "http://127.0.0.1:PORT" (the address HubStudio reports).
  static boost::asio::awaitable<Browser> connect(std::string http_endpoint);

  // The browser's contexts, the default context first, then those made with new_context().
  boost::asio::awaitable<std::vector<BrowserContext>> contexts();
  boost::asio::awaitable<BrowserContext> new_context();
  // A new tab in the context, attached and ready.
  boost::asio::awaitable<Page> new_page(BrowserContext context);

  // Whether the browser runs on a Mac (from its user agent); decides the select-all chord.
  bool is_mac() const { return is_mac_; }
  const std::string& user_agent() const { return user_agent_; }

  // Closes our connection; the browser keeps running.
  boost::asio::awaitable<void> detach();
  bool connected() const;

 private:
  std::shared_ptr<Connection> conn_;
  std::string user_agent_;
  bool is_mac_ = false;
};

}  // namespace zentrel::cdp
