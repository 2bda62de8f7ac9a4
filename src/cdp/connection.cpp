/*
 * Turns one WebSocket into calls with replies and streams of events. send_call() files a Pending
 * under a fresh id and writes the message; the reader coroutine hands incoming text to receive(),
 * and dispatch() then finishes the Pending with that id or emits the event on the session it
 * names. await_reply() sleeps on the Pending's notifier and removes the table entry. A failed
 * read, an unroutable message and close() all end in shut_down(), which fails the pending calls
 * before it tells the sessions. The tables carry no lock, so this code must not run on two threads
 * at once.
 */
#include "cdp/connection.h"

#include <vector>

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/json_read.h"
#include "base/log.h"
#include "base/notifier.h"
#include "cdp/errors.h"
#include "net/http_client.h"
#include "net/websocket_client.h"

namespace zentrel::cdp {

namespace asio = boost::asio;
using asio::awaitable;

namespace {
const log::UnitLogger logger{"cdp"};
}  // namespace

// One call in flight, shared by the table and the coroutine in await_reply(), so erasing the table
// entry does not free it under its waiter. The outcome is stored before done is raised.
struct Connection::Pending {
  explicit Pending(asio::any_io_executor ex) : done(std::move(ex)) {}
  std::string method;
  std::string session_id;
  base::Notifier done;
  bool finished = false;
  Json result;
  std::exception_ptr error;

  // The first outcome wins: a call already answered keeps its result if the connection shuts down
  // before its waiter has run and erased the entry.
  void finish_error(std::exception_ptr e) {
    if (finished) return;
    finished = true;
    error = std::move(e);
    done.notify();
  }
};

Connection::Connection(asio::any_io_executor ex) : ex_(ex), ws_(std::make_unique<net::WebSocketClient>(ex)) {}

// Defined here because destroying ws_ needs the complete WebSocketClient, which the header only
// declares.
Connection::~Connection() = default;

std::shared_ptr<Connection> Connection::unconnected(asio::any_io_executor ex) {
  std::shared_ptr<Connection> conn(new Connection(std::move(ex)));
  // Made once a shared_ptr owns the connection, since weak_from_this() and the session's weak_ptr
  // depend on that owner.
  conn->browser_session_ = std::make_shared<Session>(conn, "");
  conn->reader_done_ = true;  // there is no reader to wait for
  return conn;
}

awaitable<std::shared_ptr<Connection>> Connection::open(std::string http_endpoint) {
  while (!http_endpoint.empty() && http_endpoint.back() == '/') http_endpoint.pop_back();
  net::HttpClient http(net::ClientOptions::with_timeout(std::chrono::seconds(10)));
  Json version = co_await http.get_json(http_endpoint + "/json/version");
  if (!version.is_object() || !version.contains("webSocketDebuggerUrl")) {
    throw Error("no webSocketDebuggerUrl in " + http_endpoint + "/json/version");
  }
  std::string ws_url = version["webSocketDebuggerUrl"].get<std::string>();
  auto ex = co_await asio::this_coro::executor;
  std::shared_ptr<Connection> conn(new Connection(ex));
  co_await conn->ws_->connect(ws_url);
  conn->browser_session_ = std::make_shared<Session>(conn, "");
  // The reader runs detached. The captured conn keeps the connection alive until reader() has
  // started and taken its own reference, so dropping the returned pointer does not end the
  // connection; close() does.
  asio::co_spawn(ex, conn->reader(), [conn](std::exception_ptr e) {
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        logger()->debug("reader ended: {}", x.what());
      }
    }
  });
  co_return conn;
}

std::shared_ptr<Session> Connection::browser_session() { return browser_session_; }

// The table holds weak pointers, so a session goes away with its last owner. An expired entry
// falls through to the code that makes a new Session and replaces it.
std::shared_ptr<Session> Connection::session(const std::string& session_id) {
  if (session_id.empty()) return browser_session_;
  auto it = sessions_.find(session_id);
  if (it != sessions_.end()) {
    if (auto s = it->second.lock()) return s;
  }
  auto s = std::make_shared<Session>(weak_from_this(), session_id);
  // shut_down() has already run and will not mark this one, so it starts out closed.
  if (closed_) s->closed_ = true;
  sessions_[session_id] = s;
  return s;
}

// Files the call before writing it, so the reply finds its entry however soon it comes. It does
// not wait for the reply, which lets call_all() put several calls in flight.
std::pair<std::int64_t, std::shared_ptr<Connection::Pending>> Connection::send_call(std::string method, Json params,
                                                                                      const std::string& session_id) {
  std::int64_t id = next_id_++;
  auto p = std::make_shared<Pending>(ex_);
  p->method = method;
  p->session_id = session_id;
  pending_[id] = p;
  Json msg;
  msg["id"] = id;
  msg["method"] = std::move(method);
  msg["params"] = params.is_null() ? Json::object() : std::move(params);
  if (!session_id.empty()) msg["sessionId"] = session_id;
  // The replace handler turns invalid UTF-8 into U+FFFD. The default handler would throw here,
  // with the entry already in pending_.
  std::string text = msg.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (logger()->should_log(spdlog::level::trace)) logger()->trace("send {}", text.substr(0, 300));
  ws_->send(std::move(text));
  return {id, p};
}

// Only deadline limits the wait; timeout just supplies the number in the message. The entry leaves
// the table on success, time-out and exception alike.
awaitable<Json> Connection::await_reply(std::int64_t id, std::shared_ptr<Pending> p,
                                        std::chrono::steady_clock::time_point deadline,
                                        std::chrono::milliseconds timeout) {
  bool answered = false;
  try {
    answered = co_await p->done.wait_until(deadline);
  } catch (...) {
    pending_.erase(id);  // a late reply is dropped by id
    throw;
  }
  pending_.erase(id);
  if (!answered) {
    throw TimeoutError(fmt::format("{}: Timeout {}ms exceeded waiting for the browser's answer", p->method,
                                   timeout.count()));
  }
  if (p->error) std::rethrow_exception(p->error);
  co_return std::move(p->result);
}

awaitable<Json> Connection::call(std::string method, Json params, std::string session_id,
                                 std::chrono::milliseconds timeout) {
  // shut_down() fails only the calls it finds in the table; one filed later would wait out its
  // whole timeout.
  if (closed_) throw TargetClosedError();
  auto self = shared_from_this();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto sent = send_call(std::move(method), std::move(params), session_id);
  co_return co_await await_reply(sent.first, sent.second, deadline, timeout);
}

// Every message goes out before the first wait. One deadline covers the batch: with 30000 ms and a
// first reply after 20000 ms, the second call has 10000 ms left.
awaitable<std::vector<Json>> Connection::call_all(std::vector<CallSpec> calls, std::string session_id,
                                                  std::chrono::milliseconds timeout) {
  if (closed_) throw TargetClosedError();
  auto self = shared_from_this();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<std::pair<std::int64_t, std::shared_ptr<Pending>>> sent;
  for (auto& [method, params] : calls) sent.push_back(send_call(std::move(method), std::move(params), session_id));
  std::vector<Json> results;
  std::exception_ptr failure;
  for (auto& [id, p] : sent) {
    // Once a call has failed, the others are not awaited. Erasing their entries makes dispatch()
    // ignore their replies.
    if (failure) {
      pending_.erase(id);
      continue;
    }
    try {
      results.push_back(co_await await_reply(id, p, deadline, timeout));
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  co_return results;
}

// The order at the end matters: shut_down() fails the waiting calls, reader_done_ tells a later
// close() that there is nothing to wait for, and the notifier wakes a close() that is already
// waiting.
awaitable<void> Connection::reader() {
  auto self = shared_from_this();
  for (;;) {
    std::string text;
    try {
      text = co_await ws_->read();
    } catch (const std::exception& e) {
      logger()->debug("connection closed: {}", e.what());
      break;
    }
    if (!receive(text)) {
      co_await ws_->close();
      break;
    }
  }
  shut_down();
  reader_done_ = true;
  // The cast back from void holds because close() is the only place that stores a waiter, and it
  // stores a base::Notifier.
  if (reader_waiter_) static_cast<base::Notifier*>(reader_waiter_.get())->notify();
}

bool Connection::receive(const std::string& text) {
  if (closed_) return false;
  if (logger()->should_log(spdlog::level::trace)) logger()->trace("recv {}", text.substr(0, 300));
  Json msg;
  try {
    msg = base::parse_outside_json(text);
  } catch (const std::exception& e) {
    logger()->warn("unparsable message from the browser ({} bytes): {}", text.size(), base::excerpt(e.what()));
    return true;
  }
  // A message we cannot route leaves the pending table in an unknown state: stop, so that
  // every waiting call fails now instead of waiting for an answer that may never be routed.
  try {
    // Standard exceptions from event handlers do not reach this catch, because Session::emit()
    // logs them. What does arrive comes from the routing itself, such as a method that is not a
    // string.
    dispatch(msg);
    return true;
  } catch (const std::exception& e) {
    logger()->error("closing the DevTools connection: a message from the browser could not be handled: {}", e.what());
  }
  shut_down();
  return false;
}

// A message with an id is a reply, matched by that id alone; one with only a method is an event;
// anything else is ignored.
void Connection::dispatch(const Json& msg) {
  if (msg.contains("id")) {
    const Json& id_field = msg.at("id");
    // Our ids are whole numbers; a fractional one out of range would not even convert safely.
    const auto whole_id = id_field.is_number_integer() ? base::whole_number(id_field) : std::nullopt;
    if (!whole_id) throw Error("a reply whose id is not a whole number");
    const std::int64_t id = *whole_id;
    auto it = pending_.find(id);
    // The call has timed out, or call_all() dropped it after an earlier failure.
    if (it == pending_.end()) return;
    auto p = it->second;
    if (msg.contains("error")) {
      const Json& err = msg["error"];
      // The browser's error code is checked before it becomes an int: any number can arrive here.
      const int code = base::int_field(err, "code", 0);
      std::string message = err.is_object() && err.contains("message") && err["message"].is_string()
                                ? err["message"].get<std::string>()
                                : std::string("unknown error");
      // A reply saying the session is gone becomes TargetClosedError, so a call sent just after
      // its tab closed fails like one that was already waiting.
      if (code == -32001 || message.find("Session with given id not found") != std::string::npos) {
        p->finish_error(std::make_exception_ptr(TargetClosedError()));
      } else {
        p->finish_error(std::make_exception_ptr(ProtocolError(p->method, code, message)));
      }
    } else if (!p->finished) {
      p->finished = true;
      p->result = msg.contains("result") ? msg["result"] : Json::object();
      p->done.notify();
    }
    return;
  }
  if (!msg.contains("method")) return;
  const std::string method = msg.at("method").get<std::string>();
  static const Json empty = Json::object();
  const Json& params = msg.contains("params") ? msg["params"] : empty;
  std::string sid = msg.value("sessionId", std::string());
  if (sid.empty()) {
    // The closed session's id is in params, as the event itself belongs to the browser session.
    // Closing comes first, so browser-level handlers already find that session closed.
    if (method == "Target.detachedFromTarget") close_session(params.value("sessionId", std::string()), false);
    browser_session_->emit(method, params);
    return;
  }
  auto it = sessions_.find(sid);
  if (it == sessions_.end()) return;
  auto s = it->second.lock();
  if (!s) {
    sessions_.erase(it);
    return;
  }
  // Handlers see the crash or detach event itself before the "Session.closed" that close_session()
  // causes.
  s->emit(method, params);
  if (method == "Inspector.targetCrashed") {
    close_session(sid, true);
  } else if (method == "Inspector.detached") {
    close_session(sid, false);
  }
}

void Connection::close_session(const std::string& session_id, bool crashed) {
  // The empty id marks browser-level calls, which must not fail because an event lacked a
  // sessionId.
  if (session_id.empty()) return;
  auto it = sessions_.find(session_id);
  std::shared_ptr<Session> s = it != sessions_.end() ? it->second.lock() : nullptr;
  if (it != sessions_.end()) sessions_.erase(it);
  // Collected first, because a woken waiter erases its own entry and must not do so during a walk
  // over pending_.
  std::vector<std::shared_ptr<Pending>> failing;
  for (auto& [id, p] : pending_) {
    if (p->session_id == session_id) failing.push_back(p);
  }
  for (auto& p : failing) {
    p->finish_error(crashed ? std::make_exception_ptr(PageCrashedError()) : std::make_exception_ptr(TargetClosedError()));
  }
  if (s) s->mark_closed(crashed);
}

// Runs its work once, whichever of reader(), receive() and close() comes first. closed_ is set
// before anything is woken, so a call started from a handler throws at once.
void Connection::shut_down() {
  if (closed_) return;
  closed_ = true;
  std::vector<std::shared_ptr<Pending>> failing;
  for (auto& [id, p] : pending_) failing.push_back(p);
  for (auto& p : failing) p->finish_error(std::make_exception_ptr(TargetClosedError()));
  std::vector<std::shared_ptr<Session>> open;
  for (auto& [id, w] : sessions_) {
    if (auto s = w.lock()) open.push_back(s);
  }
  // The strong pointers in open keep the sessions alive while their handlers run, and a handler
  // that calls session() cannot disturb a walk over the table.
  sessions_.clear();
  for (auto& s : open) s->mark_closed(false);
  if (browser_session_) browser_session_->mark_closed(false);
}

awaitable<void> Connection::close() {
  auto self = shared_from_this();
  co_await ws_->close();
  if (!reader_done_) {
    auto done = std::make_shared<base::Notifier>(ex_);
    // Nothing suspends between the reader_done_ test and this store, so the reader cannot end
    // unnoticed in between.
    reader_waiter_ = done;
    bool stopped = false;
    try {
      stopped = co_await done->wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    } catch (const std::exception& e) {
      logger()->debug("close: {}", e.what());
    }
    if (!stopped) logger()->debug("close: the reader did not stop within 5 s");
    reader_waiter_.reset();
  }
  shut_down();
}

// --- Session ---

Session::Subscription& Session::Subscription::operator=(Subscription&& o) noexcept {
  // Without this test, assigning a subscription to itself would unsubscribe its handler.
  if (this != &o) {
    reset();
    session_ = std::move(o.session_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

// Id 0 means no subscription, which is why next_handler_ starts at 1. A second call does nothing.
void Session::Subscription::reset() {
  if (id_ != 0) {
    if (auto s = session_.lock()) s->handlers_.erase(id_);
    id_ = 0;
  }
}

void Session::ensure_open() const {
  // Tested first: a crash sets both flags, and the closed test would hide the reason.
  if (crashed_) throw PageCrashedError();
  if (closed_ || conn_.expired()) throw TargetClosedError();
}

awaitable<Json> Session::call(std::string method, Json params, std::chrono::milliseconds timeout) {
  ensure_open();
  auto conn = conn_.lock();
  auto self = shared_from_this();
  co_return co_await conn->call(std::move(method), std::move(params), id_, timeout);
}

awaitable<std::vector<Json>> Session::call_all(std::vector<CallSpec> calls, std::chrono::milliseconds timeout) {
  ensure_open();
  auto conn = conn_.lock();
  auto self = shared_from_this();
  co_return co_await conn->call_all(std::move(calls), id_, timeout);
}

Session::Subscription Session::on(std::string method, Handler handler) {
  std::uint64_t id = next_handler_++;
  handlers_[id] = {std::move(method), std::move(handler)};
  return Subscription(weak_from_this(), id);
}

// Ids are gathered first and looked up again before each run, because handlers may change the
// table. If handlers 1, 2 and 3 match and 1 removes 2 and adds 4, then 1 and 3 run and 4 waits for
// the next event.
void Session::emit(const std::string& method, const Json& params) {
  std::vector<std::uint64_t> ids;
  for (auto& [id, h] : handlers_) {
    if (h.first == method) ids.push_back(id);
  }
  auto self = shared_from_this();
  for (auto id : ids) {
    auto it = handlers_.find(id);
    if (it == handlers_.end()) continue;
    auto fn = it->second.second;  // the handler may unsubscribe itself
    try {
      fn(params);
    } catch (const std::exception& e) {
      logger()->warn("handler for {} failed: {}", method, e.what());
    }
  }
}

// Only the first close counts, so a crash stays a crash when shut_down() follows. The flags are
// set before the event, so handlers that call ensure_open() get the right error.
void Session::mark_closed(bool crashed) {
  if (closed_) return;
  closed_ = true;
  crashed_ = crashed;
  static const Json empty = Json::object();
  emit("Session.closed", empty);
}

}  // namespace zentrel::cdp
