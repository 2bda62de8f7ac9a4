#pragma once
// The session with the organisation's sign-in service: sign in, verify, sign out, the session file
// ~/.<app_name>/session.json (mode 0600), and a watchdog that re-verifies the session on the loop.
// The program makes one client and hands it to everyone who shares its session.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/seams.h"
#include "net/http_client.h"
#include "shell/settings.h"

namespace zentrel::signin {

struct LoginResult {
  bool ok = false;
  std::string error;         // when !ok
  std::string display_name;  // when ok
  nlohmann::ordered_json to_json() const;  // {"ok": true, "display_name": ...} / {"ok": false, "error": ...}
};

// Keeps a "session lost" listener registered while it lives; dropping it (or reset) unregisters it.
class SessionLostSubscription {
 public:
  SessionLostSubscription() = default;
  explicit SessionLostSubscription(std::function<void()> unregister) : unregister_(std::move(unregister)) {}
  SessionLostSubscription(SessionLostSubscription&& other) noexcept : unregister_(std::move(other.unregister_)) {
    other.unregister_ = nullptr;
  }
  SessionLostSubscription& operator=(SessionLostSubscription&& other) noexcept {
    if (this != &other) {
      reset();
      unregister_ = std::move(other.unregister_);
      other.unregister_ = nullptr;
    }
    return *this;
  }
  ~SessionLostSubscription() { reset(); }
  void reset() {
    if (unregister_) std::exchange(unregister_, nullptr)();
  }

 private:
  std::function<void()> unregister_;
};

class SentorraClient {
 public:
  // Trailing "/" are removed from both addresses; an empty fallback means none. Loads the session
  // file. Connect 10 s, each read or write 30 s unless options are given. The seams pace the
  // watchdog.
  SentorraClient(std::string app_name, std::string base_url, std::optional<std::string> fallback_url,
                 base::Seams seams, std::optional<net::ClientOptions> options = std::nullopt);
  ~SentorraClient();
  SentorraClient(const SentorraClient&) = delete;
  SentorraClient& operator=(const SentorraClient&) = delete;

  const std::string& base_url() const { return base_url_; }
  const std::optional<std::string>& fallback_url() const { return fallback_url_; }
  const std::filesystem::path& session_file() const { return session_file_; }

  // Sends to base_url + path; only when that fails to connect and a fallback is set, logs one INFO
  // line and sends once to the fallback. Answers of any status are returned.
  boost::asio::awaitable<net::HttpResponse> _request(std::string method, std::string path,
                                                     const net::HttpClient* http = nullptr,
                                                     net::Headers headers = {}, std::string json_body = {});

  // 401 and 429 give {ok: false, error}; another status outside 2xx or an answer without
  // session_token raises (the session is then unchanged).
  boost::asio::awaitable<LoginResult> login(std::string username, std::string password);
  // Whether the service confirms the held session (false without token or on any failure).
  boost::asio::awaitable<bool> verify();
  // Stops the watchdog, tells the service (outcome ignored) and forgets the session.
  boost::asio::awaitable<void> logout();

  // Everyone who must act when the session is lost (the worker, the dashboard) registers here: on a
  // 401 the watchdog calls every listener registered at that moment, once, whichever caller started
  // the running watchdog. Listeners run on the watchdog's loop. The subscription must not outlive
  // the client.
  [[nodiscard]] SessionLostSubscription on_session_lost(std::function<void()> listener);

  // Replaces any running watchdog. Every `interval` the session is verified on the executor's loop;
  // a 401 calls on_expired once, then the session-lost listeners, and ends the watchdog. Replacing a
  // watchdog never drops a listener. Call on the loop's thread.
  void start_watchdog(boost::asio::any_io_executor executor, std::function<void()> on_expired,
                      std::chrono::seconds interval = std::chrono::seconds(300));
  // The same on the loop this client was last used on (any awaited call, or set_executor); throws
  // std::logic_error when it has never been used on a loop.
  void start_watchdog(std::function<void()> on_expired, std::chrono::seconds interval = std::chrono::seconds(300));
  void set_executor(boost::asio::any_io_executor executor) { executor_ = std::move(executor); }
  // Stops the running watchdog: it sends nothing more and calls nothing. Call on the loop's thread.
  void stop_watchdog();
  bool watchdog_running() const { return watchdog_ != nullptr; }

  bool is_authenticated() const;
  // The watchdog saw the service refuse the held token; a sign-in ends it.
  bool session_expired() const { return expired_.load(); }
  std::optional<std::string> username() const;
  std::optional<std::string> session_token() const;
  net::Headers _headers() const;

  void close() { stop_watchdog(); }

 private:
  struct Watchdog;
  boost::asio::awaitable<void> watchdog_loop(std::shared_ptr<Watchdog> run, std::function<void()> on_expired,
                                             std::chrono::seconds interval);
  void _load_cached_session();
  void _save_session();
  void _clear_session();

  std::string app_name_;
  std::string base_url_;
  std::optional<std::string> fallback_url_;
  net::ClientOptions options_;
  net::HttpClient http_;
  std::filesystem::path session_file_;
  mutable std::mutex session_mutex_;
  std::optional<std::string> token_;
  std::optional<std::string> username_;
  std::shared_ptr<Watchdog> watchdog_;
  std::atomic<bool> expired_{false};
  struct LostListeners;
  std::shared_ptr<LostListeners> lost_listeners_;
  std::optional<boost::asio::any_io_executor> executor_;
  base::Seams seams_;
};

// A client for these settings: auth.app_name, auth.base_url or SENTORRA_URL, auth.fallback_url or
// SENTORRA_URL_FALLBACK.
std::shared_ptr<SentorraClient> make_client(const shell::AuthSettings& auth, base::Seams seams);
// The log receiver's address: the configured log_upload.url, or LOG_UPLOAD_URL when empty or absent.
std::string log_upload_url(const shell::LogUploadSettings& settings);

}  // namespace zentrel::signin
