#pragma once
// One tab of the browser, attached over a flattened session. Every operation that waits takes
// a time-out in milliseconds (a negative value means the page's default, 30000 ms) and fails with
// TimeoutError naming the operation; every protocol call of an operation without a time-out of
// its own has the page's default as its deadline, and its TimeoutError names the method. A closed
// page fails at once with TargetClosedError; a crashed one with PageCrashedError ("page crashed"),
// and its tab is closed.
// Several pages of one browser may be driven at the same time by different coroutines.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "cdp/locator.h"

namespace zentrel::cdp {

using Json = nlohmann::ordered_json;

namespace detail {
struct PageState;
}

// A JavaScript dialog the page opened. Dialogs are answered as they open: "beforeunload" is
// accepted (leaving the page is what we asked for), every other kind is dismissed.
struct JavaScriptDialog {
  std::string type;  // "alert", "confirm", "prompt", "beforeunload"
  std::string message;
  bool accepted = false;
};

class Page {
 public:
  Page() = default;

  // Navigates the main frame and waits for its load event. A refused navigation fails with
  // NavigationError carrying the browser's network error name and the address.
  boost::asio::awaitable<void> goto_url(std::string url, int timeout_ms = -1);
  // Waits until no request has been in flight for 500 ms (event streams and sockets excluded).
  boost::asio::awaitable<void> wait_for_network_idle(int timeout_ms = -1);
  // The main frame's address as of the last navigation event.
  std::string url() const;
  // Waits until the address satisfies the predicate (checked at once, then at each navigation).
  boost::asio::awaitable<std::string> wait_for_url(std::function<bool(const std::string&)> pred,
                                                   std::string description, int timeout_ms = -1);

  // Calls the JavaScript function (its source text) with one JSON argument in the page's main
  // world, awaiting a returned promise; the result comes back as JSON (undefined -> null).
  // A thrown exception fails with JavaScriptError; a result that cannot be read back fails with
  // Error naming the script (`name`, or the beginning of the function's text when empty).
  boost::asio::awaitable<Json> evaluate(std::string function, Json arg = nullptr, std::string name = {});
  // Evaluates the function until it returns a truthy value; returns that value.
  boost::asio::awaitable<Json> wait_for_function(std::string function, Json arg = nullptr, int timeout_ms = -1,
                                                 int polling_ms = 100);

  // Key presses: "Escape", "Enter", "a", chords such as "Control+A" or "Meta+A".
  boost::asio::awaitable<void> press(std::string keys, int delay_ms = 0);
  // Inserts text as one insertion (an input event, no key events).
  boost::asio::awaitable<void> insert_text(std::string text);
  // A left click at a point of the viewport (CSS pixels), holding the button delay_ms.
  boost::asio::awaitable<void> mouse_click(double x, double y, int delay_ms = 0);

  // The visible part of the page as PNG bytes.
  boost::asio::awaitable<std::string> screenshot(int timeout_ms = -1);

  Locator locator(std::string selector) const;

  // Closes the tab (never fails once the page is gone already).
  boost::asio::awaitable<void> close();
  bool is_closed() const;

  // The dialogs answered so far, oldest first; `fn` is called as each one is answered (on the
  // event loop, before the page goes on).
  const std::vector<JavaScriptDialog>& dialogs() const;
  void on_dialog(std::function<void(const JavaScriptDialog&)> fn);

  int default_timeout_ms() const;
  void set_default_timeout_ms(int ms);

  explicit Page(std::shared_ptr<detail::PageState> state) : state_(std::move(state)) {}
  const std::shared_ptr<detail::PageState>& state() const { return state_; }

 private:
  std::shared_ptr<detail::PageState> state_;
};

}  // namespace zentrel::cdp
