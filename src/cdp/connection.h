#pragma once
// One WebSocket to a browser's DevTools endpoint: message ids, the table of pending calls, and
// events routed to sessions by their sessionId (the browser's own session has the empty id).
// A reader coroutine owns the socket's reads; replies resolve calls by id, events are dispatched
// synchronously in arrival order. When the socket closes, or a message cannot be dispatched, the
// connection shuts down and every pending call fails with TargetClosedError. Every call has a
// deadline (kDefaultCallTimeout unless the caller gives one) and fails with TimeoutError naming
// the method when the browser does not answer in time.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace zentrel::net {
class WebSocketClient;
}

namespace zentrel::cdp {

using Json = nlohmann::ordered_json;

class Session;

inline constexpr std::chrono::milliseconds kDefaultCallTimeout{30000};

// One call of a batch sent together: method and parameters.
using CallSpec = std::pair<std::string, Json>;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Reads the browser's WebSocket address from "<http_endpoint>/json/version" (http_endpoint is
  // "http://127.0.0.1:PORT") and connects to it.
  static boost::asio::awaitable<std::shared_ptr<Connection>> open(std::string http_endpoint);

  // A connection without a socket and without a reader: its messages from the browser are handed
  // to receive() and what it sends goes nowhere. For exercising the message handling alone.
  static std::shared_ptr<Connection> unconnected(boost::asio::any_io_executor ex);

  ~Connection();

  // The reader's work for one message from the browser (text as received): an unparsable text is
  // skipped; a message that cannot be routed shuts the connection down (every pending call fails).
  // Returns false once the connection is shut down.
  bool receive(const std::string& text);

  // The browser-level session (no sessionId).
  std::shared_ptr<Session> browser_session();
  // The session for a flattened target session id, made on first use.
  std::shared_ptr<Session> session(const std::string& session_id);

  // Sends a call and waits for its reply. Throws ProtocolError on an error reply,
  // TargetClosedError (PageCrashedError after a crash) when the connection or the session closes
  // first, and TimeoutError naming the method when no answer comes within `timeout`.
  boost::asio::awaitable<Json> call(std::string method, Json params, std::string session_id,
                                    std::chrono::milliseconds timeout = kDefaultCallTimeout);
  // Sends independent calls at once and waits for all their replies (in the order given); the
  // first failure is thrown once every call has been sent.
  boost::asio::awaitable<std::vector<Json>> call_all(std::vector<CallSpec> calls, std::string session_id,
                                                     std::chrono::milliseconds timeout = kDefaultCallTimeout);

  // Closes the socket (the browser keeps running) and waits for the reader to end.
  boost::asio::awaitable<void> close();
  bool closed() const { return closed_; }
  boost::asio::any_io_executor executor() const { return ex_; }

 private:
  struct Pending;
  explicit Connection(boost::asio::any_io_executor ex);
  boost::asio::awaitable<void> reader();
  std::pair<std::int64_t, std::shared_ptr<Pending>> send_call(std::string method, Json params,
                                                              const std::string& session_id);
  boost::asio::awaitable<Json> await_reply(std::int64_t id, std::shared_ptr<Pending> p,
                                           std::chrono::steady_clock::time_point deadline,
                                           std::chrono::milliseconds timeout);
  void dispatch(const Json& msg);
  void shut_down();
  void close_session(const std::string& session_id, bool crashed);

  boost::asio::any_io_executor ex_;
  std::unique_ptr<net::WebSocketClient> ws_;
  std::int64_t next_id_ = 1;
  std::map<std::int64_t, std::shared_ptr<Pending>> pending_;
  std::map<std::string, std::weak_ptr<Session>> sessions_;
  std::shared_ptr<Session> browser_session_;
  bool closed_ = false;
  bool reader_done_ = false;
  std::shared_ptr<void> reader_waiter_;  // a base::Notifier raised when the reader ends

  friend class Session;
};

// A flattened target session: calls carry its sessionId; events addressed to it reach the
// handlers subscribed here. Closing (detach, crash, socket closed) fails its pending calls and
// delivers the pseudo event "Session.closed" to its handlers so that waits end at once; after a
// crash ("Inspector.targetCrashed") calls fail with PageCrashedError.
class Session : public std::enable_shared_from_this<Session> {
 public:
  using Handler = std::function<void(const Json& params)>;

  // Unsubscribes when destroyed.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(std::weak_ptr<Session> s, std::uint64_t id) : session_(std::move(s)), id_(id) {}
    Subscription(Subscription&& o) noexcept : session_(std::move(o.session_)), id_(o.id_) { o.id_ = 0; }
    Subscription& operator=(Subscription&& o) noexcept;
    ~Subscription() { reset(); }
    void reset();

   private:
    std::weak_ptr<Session> session_;
    std::uint64_t id_ = 0;
  };

  Session(std::weak_ptr<Connection> conn, std::string id) : conn_(std::move(conn)), id_(std::move(id)) {}

  const std::string& id() const { return id_; }
  bool closed() const { return closed_; }
  bool crashed() const { return crashed_; }
  // Throws the error a call on this session meets now (PageCrashedError, TargetClosedError).
  void ensure_open() const;

  boost::asio::awaitable<Json> call(std::string method, Json params = Json::object(),
                                    std::chrono::milliseconds timeout = kDefaultCallTimeout);
  boost::asio::awaitable<std::vector<Json>> call_all(std::vector<CallSpec> calls,
                                                     std::chrono::milliseconds timeout = kDefaultCallTimeout);

  // Subscribe before sending the call whose events you wait for.
  [[nodiscard]] Subscription on(std::string method, Handler handler);

 private:
  friend class Connection;
  void emit(const std::string& method, const Json& params);
  void mark_closed(bool crashed);

  std::weak_ptr<Connection> conn_;
  std::string id_;
  bool closed_ = false;
  bool crashed_ = false;
  std::uint64_t next_handler_ = 1;
  std::map<std::uint64_t, std::pair<std::string, Handler>> handlers_;
};

}  // namespace zentrel::cdp
