#pragma once
// What a Page and its Locators share (internal to cdp/): the session, the main frame and its
// address, requests in flight, and the evaluation and waiting primitives built on them.
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cdp/connection.h"

namespace zentrel::cdp::detail {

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

  bool closed() const { return closed_by_us || !session || session->closed(); }
  void ensure_open() const;
  std::chrono::milliseconds timeout(int ms) const {
    return std::chrono::milliseconds(ms < 0 ? default_timeout_ms : ms);
  }

  // Subscribes the handlers that keep url / main_frame / inflight current, then enables the
  // domains the page needs.
  boost::asio::awaitable<void> init();

  boost::asio::awaitable<Json> call(std::string method, Json params = Json::object());
  // Evaluates an expression whose value is JSON text of the form {"v": ...}; returns v.
  boost::asio::awaitable<Json> eval_json_expression(std::string expression);
  // Runs an operation of the injected library with one JSON argument.
  boost::asio::awaitable<Json> run_op(const std::string& op, const Json& arg);

  // Waits until check() holds, re-checking whenever one of the events arrives; fails with
  // TargetClosedError when the page closes meanwhile.
  boost::asio::awaitable<void> wait_until(std::vector<std::string> events, std::function<bool()> check);

  boost::asio::awaitable<void> key(const std::string& chord, int delay_ms);
  boost::asio::awaitable<void> click_at(double x, double y, int delay_ms);
};

// True for failures that only mean "the document changed under us, try again".
bool is_context_lost(const std::exception& e);

}  // namespace zentrel::cdp::detail
