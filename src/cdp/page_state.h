#pragma once
// What a Page and its Locators share (internal to cdp/): the session, the main frame and its
// address, requests in flight, and the evaluation and waiting primitives built on them.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/notifier.h"
#include "cdp/connection.h"
#include "cdp/page.h"

namespace zentrel::cdp::detail {

using base::Notifier;

struct PageState : std::enable_shared_from_this<PageState> {
  std::shared_ptr<Connection> conn;
  std::shared_ptr<Session> session;
  std::string target_id;
  std::string main_frame;
  std::string url;
  bool is_mac = false;
  bool closed_by_us = false;
  int default_timeout_ms = 30000;
  std::set<std::string> inflight;
  std::chrono::steady_clock::time_point last_network_change = std::chrono::steady_clock::now();
  std::vector<Session::Subscription> subscriptions;
  // Whether the helper library is believed to be installed in the current document; cleared by
  // a navigation of the main frame (a missing library is also detected and installed on use).
  bool library_installed = false;
  std::vector<JavaScriptDialog> dialogs;
  // Where our last mouse event left the pointer: a move to the same point is skipped, since the
  // browser delivers every move with the next frame (~16 ms) even when nothing moves.
  std::optional<std::pair<double, double>> mouse_at;
  std::function<void(const JavaScriptDialog&)> on_dialog;

  bool closed() const { return closed_by_us || !session || session->closed(); }
  void ensure_open() const;
  std::chrono::milliseconds timeout(int ms) const {
    return std::chrono::milliseconds(ms < 0 ? default_timeout_ms : ms);
  }

  // Subscribes the handlers that keep url / main_frame / inflight current, answer dialogs and
  // close a crashed tab, then enables the domains the page needs.
  boost::asio::awaitable<void> init();
  void subscribe_tracking();

  // A protocol call on the page's session with a deadline of `timeout` (zero: the page's default).
  boost::asio::awaitable<Json> call(std::string method, Json params = Json::object(),
                                    std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
  // Evaluates an expression whose value is JSON text of the form {"v": ...}; returns the parsed
  // object. A value that is not such text fails with an error naming `script`.
  boost::asio::awaitable<Json> eval_json_object(std::string expression, std::string script);
  // The same, returning v.
  boost::asio::awaitable<Json> eval_json_expression(std::string expression, std::string script);
  // Runs an operation of the injected library (named `name` in errors) with one JSON argument.
  boost::asio::awaitable<Json> run_op(const char* op, std::string name, const Json& arg);

  // Waits until check() holds, re-checking whenever one of the events arrives; fails with
  // TargetClosedError when the page closes meanwhile.
  boost::asio::awaitable<void> wait_until(std::vector<std::string> events, std::function<bool()> check);

  boost::asio::awaitable<void> key(const std::string& chord, int delay_ms);
  boost::asio::awaitable<void> click_at(double x, double y, int delay_ms);
};

// Raises `wake` whenever `event` arrives on the session, for as long as the subscription lives.
Session::Subscription wake_on(Session& session, std::string event, Notifier& wake);

// The object that a page script's Runtime.evaluate reply carries as JSON text ({"v": ...}).
// A thrown exception fails with JavaScriptError; any other reply with Error naming `script`.
Json script_result_object(const Json& reply, const std::string& script);

// True for failures that only mean "the document changed under us, try again".
bool is_context_lost(const std::exception& e);

}  // namespace zentrel::cdp::detail
