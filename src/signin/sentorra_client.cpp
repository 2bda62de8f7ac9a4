/*
 * Keeps one bearer token in memory and in the session file, and talks to the sign-in service with
 * it. Construction loads the token, login replaces and saves it, logout clears both copies.
 * Requests go through _request, which picks the address and falls back when it cannot connect. The
 * watchdog coroutine repeats the verify call; a 401 sets expired_ and runs the callbacks but
 * leaves the token in place. session_mutex_ guards token_ and username_ and is not held across a
 * co_await; watchdog_ and executor_ have no lock and belong to the loop's thread.
 */
#include "signin/sentorra_client.h"
#include "signin/service_address.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/durable_sync.h"
#include "base/json_read.h"
#include "base/log.h"
#include "base/sleeper.h"
#include "shell/config.h"
#include "shell/locations.h"
#include "signin/defaults.h"

namespace zentrel::signin {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

const log::UnitLogger logger{"signin.client"};

std::string strip_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

net::ClientOptions default_options() {
  net::ClientOptions o;
  o.connect_timeout = std::chrono::seconds(10);
  o.read_timeout = std::chrono::seconds(30);
  o.write_timeout = std::chrono::seconds(30);
  return o;
}

// Without a token the list is empty, so the request carries no Authorization header at all.
net::Headers bearer(const std::optional<std::string>& token) {
  if (!token) return {};
  return {{"Authorization", "Bearer " + *token}};
}

}  // namespace

// State of one watchdog run, shared by the client, the coroutine and its completion handler. The
// signal must live as long as the coroutine whose cancellation slot is bound to it.
struct SentorraClient::Watchdog {
  std::atomic<bool> stopped{false};
  asio::cancellation_signal cancel;
};

// Owned through a shared_ptr so that a subscription can hold a weak_ptr and notice when the client
// is gone. Ids only grow and the map is ordered, so listeners are called in the order they
// registered.
struct SentorraClient::LostListeners {
  std::mutex mutex;
  std::map<std::uint64_t, std::function<void()>> listeners;
  std::uint64_t next_id = 0;
};

Json LoginResult::to_json() const {
  Json j = Json::object();
  j["ok"] = ok;
  if (ok) j["display_name"] = display_name;
  else j["error"] = error;
  return j;
}

// The initialisers depend on the declaration order in the class: http_ reads options_, and
// session_file_ reads app_name_ after the argument was moved into it. Reordering those members
// would read unset values.
SentorraClient::SentorraClient(std::string app_name, std::string base_url, std::optional<std::string> fallback_url,
                               base::Seams seams, std::optional<net::ClientOptions> options)
    : app_name_(std::move(app_name)),
      base_url_(strip_trailing_slashes(std::move(base_url))),
      options_(options ? *options : default_options()),
      http_(options_),
      session_file_(shell::home_dir() / ("." + app_name_) / "session.json"),
      lost_listeners_(std::make_shared<LostListeners>()),
      seams_(seams) {
  if (fallback_url) {
    std::string f = strip_trailing_slashes(*fallback_url);
    // A fallback of "" or "/" leaves fallback_url_ unset, so _request passes the connect error on
    // instead of trying an empty address.
    if (!f.empty()) fallback_url_ = f;
  }
  _load_cached_session();
}

SentorraClient::~SentorraClient() { stop_watchdog(); }

bool SentorraClient::is_authenticated() const {
  std::lock_guard lock(session_mutex_);
  return token_.has_value();
}

std::optional<std::string> SentorraClient::username() const {
  std::lock_guard lock(session_mutex_);
  return username_;
}

std::optional<std::string> SentorraClient::session_token() const {
  std::lock_guard lock(session_mutex_);
  return token_;
}

net::Headers SentorraClient::_headers() const { return bearer(session_token()); }

asio::awaitable<net::HttpResponse> SentorraClient::_request(std::string method, std::string path,
                                                            const net::HttpClient* http, net::Headers headers,
                                                            std::string json_body) {
  // Remembers the loop of this call for the start_watchdog overload that takes no executor.
  executor_ = co_await asio::this_coro::executor;
  const net::HttpClient& h = http ? *http : http_;
  net::HttpRequest req;
  req.method = std::move(method);
  // Checked before anything is sent, because the headers may carry the token and the body the
  // password. The fallback gets its own check further down, as it can differ in scheme and host.
  require_usable_address(base_url_, "auth.base_url");
  req.url = base_url_ + path;
  req.headers = std::move(headers);
  if (!json_body.empty()) {
    req.body = std::move(json_body);
    req.content_type = "application/json";
  }
  // C++ does not allow co_await inside a catch handler, so the handler only keeps the text and the
  // second send happens after it.
  std::string connect_failure;
  try {
    co_return co_await h.send(req);
  } catch (const net::ConnectError& e) {
    if (!fallback_url_) throw;
    connect_failure = e.what();
  }
  logger()->info("Sentorra: primary URL failed ({}), trying fallback", connect_failure);
  require_usable_address(*fallback_url_, "auth.fallback_url");
  // Only the URL changes; method, headers and body are those of the first attempt. A failure of
  // this send goes to the caller.
  req.url = *fallback_url_ + path;
  co_return co_await h.send(req);
}

asio::awaitable<LoginResult> SentorraClient::login(std::string username, std::string password) {
  Json body = Json::object();
  body["username"] = username;
  body["password"] = password;
  net::HttpResponse res = co_await _request("POST", "/api/auth/login", nullptr, {}, body.dump());
  // A refused password and too many attempts are ordinary outcomes to show to the user, so they
  // are returned, while other statuses outside 2xx throw.
  if (res.status == 401) co_return LoginResult{false, "用户名或密码错误，或账号已禁用", ""};
  if (res.status == 429) co_return LoginResult{false, "登录尝试过多，请5分钟后再试", ""};
  if (!res.ok()) {
    throw net::HttpStatusError(res.status, res.body,
                               "Sentorra sign-in failed: HTTP " + std::to_string(res.status));
  }
  Json answer = res.json();
  // The whole check comes before any member changes, so a bad answer leaves the earlier session
  // intact in memory and on disk. An empty token is refused like a missing one.
  if (!answer.is_object() || !answer.contains("session_token") || !answer["session_token"].is_string() ||
      answer["session_token"].get<std::string>().empty())
    throw std::runtime_error("Sentorra sign-in answer without session_token");
  // The service's display name goes only into the result; the session stores the name that was
  // typed.
  std::string display = username;
  if (answer.contains("display_name") && answer["display_name"].is_string())
    display = answer["display_name"].get<std::string>();
  {
    // The lock must end with this block: _save_session takes the same non-recursive mutex and
    // would deadlock under it.
    std::lock_guard lock(session_mutex_);
    token_ = answer["session_token"].get<std::string>();
    username_ = username;
  }
  expired_ = false;
  _save_session();
  co_return LoginResult{true, "", display};
}

asio::awaitable<bool> SentorraClient::verify() {
  auto token = session_token();
  if (!token) co_return false;
  try {
    // Sends the copy taken above, so a sign-in or sign-out during the wait does not change which
    // token is being checked. A refusal gives false and leaves the stored token alone.
    net::HttpResponse res = co_await _request("GET", "/api/auth/verify", nullptr, bearer(token));
    co_return res.status == 200;
  } catch (const std::exception& e) {
    logger()->warn("Sentorra: verify failed: {}", e.what());
    co_return false;
  }
}

asio::awaitable<void> SentorraClient::logout() {
  // Stopped before the token is given up; otherwise a check in between could get a 401 and report
  // a deliberate sign-out as a lost session.
  stop_watchdog();
  auto token = session_token();
  if (token) {
    try {
      co_await _request("POST", "/api/auth/logout", nullptr, bearer(token));
    } catch (const std::exception& e) {
      logger()->info("Sentorra: sign-out not confirmed: {}", e.what());
    }
  }
  // Reached even when the service could not be told, so the local session ends either way.
  _clear_session();
}

SessionLostSubscription SentorraClient::on_session_lost(std::function<void()> listener) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(lost_listeners_->mutex);
    id = lost_listeners_->next_id++;
    lost_listeners_->listeners.emplace(id, std::move(listener));
  }
  // The closure holds the registry weakly: it does not prolong its life, and unregistering does
  // nothing once the registry is gone.
  return SessionLostSubscription([weak = std::weak_ptr<LostListeners>(lost_listeners_), id] {
    if (auto all = weak.lock()) {
      std::lock_guard lock(all->mutex);
      all->listeners.erase(id);
    }
  });
}

void SentorraClient::start_watchdog(asio::any_io_executor executor, std::function<void()> on_expired,
                                    std::chrono::seconds interval) {
  stop_watchdog();
  // A fresh object for each run lets the loop tell its own run from a later one. It is stored
  // before the spawn because the loop compares watchdog_ with it at the end.
  auto run = std::make_shared<Watchdog>();
  watchdog_ = run;
  // The completion handler captures run, which keeps the cancellation signal alive until the
  // coroutine has finished, even after stop_watchdog has let go of it.
  asio::co_spawn(executor, watchdog_loop(run, std::move(on_expired), interval),
                 asio::bind_cancellation_slot(run->cancel.slot(), [run](std::exception_ptr e) {
                   if (!e || run->stopped) return;
                   try {
                     std::rethrow_exception(e);
                   } catch (const std::exception& ex) {
                     logger()->error("Sentorra: watchdog ended by failure: {}", ex.what());
                   }
                 }));
}

void SentorraClient::start_watchdog(std::function<void()> on_expired, std::chrono::seconds interval) {
  if (!executor_) throw std::logic_error("Sentorra watchdog: the client has not been used on a loop yet");
  start_watchdog(*executor_, std::move(on_expired), interval);
}

void SentorraClient::stop_watchdog() {
  if (!watchdog_) return;
  // Moved out first, so code resumed by the signal already sees no running watchdog, while the
  // local pointer keeps the run alive during emit.
  auto run = std::move(watchdog_);
  watchdog_.reset();
  // Set before the signal, since emit may resume the coroutine at once and the coroutine looks at
  // this flag.
  run->stopped = true;
  run->cancel.emit(asio::cancellation_type::all);
}

asio::awaitable<void> SentorraClient::watchdog_loop(std::shared_ptr<Watchdog> run, std::function<void()> on_expired,
                                                    std::chrono::seconds interval) {
  // The watchdog's own HTTP client, with the same time-outs.
  const net::HttpClient http(options_);
  for (;;) {
    try {
      // The wait comes first: with an interval of 300 the first check is sent about 300 s after
      // the start, not immediately.
      co_await seams_.sleep_for(static_cast<double>(interval.count()));
    } catch (const std::exception&) {
      co_return;  // cancelled by stop_watchdog
    }
    // The stop may arrive when the sleep has already completed and there is nothing left to
    // cancel; the flag covers that gap. The same test follows the request.
    if (run->stopped) co_return;
    auto token = session_token();
    if (!token) break;
    int status = 0;
    try {
      net::HttpResponse res = co_await _request("GET", "/api/auth/verify", &http, bearer(token));
      status = res.status;
    } catch (const std::exception& e) {
      if (run->stopped) co_return;
      logger()->warn("Sentorra: verify failed: {}", e.what());
      // A network failure says nothing about the session, so the loop waits a full interval and
      // tries again.
      continue;
    }
    if (run->stopped) co_return;
    if (status == 401) {
      logger()->warn("Sentorra: session expired (401)");
      // Set before the callbacks so that they already see session_expired() as true.
      expired_ = true;
      if (on_expired) on_expired();
      // A copy, so that a listener may unregister (or register another) while being called.
      std::vector<std::function<void()>> listeners;
      {
        std::lock_guard lock(lost_listeners_->mutex);
        for (const auto& [id, listener] : lost_listeners_->listeners) listeners.push_back(listener);
      }
      for (const auto& listener : listeners) listener();
      break;
    }
    if (status != 200) logger()->warn("Sentorra: verify returned {}, will retry next cycle", status);
  }
  // A callback may have started a new watchdog by now; the comparison keeps this finished run from
  // clearing the newer one.
  if (watchdog_ == run) watchdog_.reset();
}

void SentorraClient::_load_cached_session() {
  try {
    std::error_code ec;
    if (!fs::exists(session_file_, ec)) return;
    std::ifstream in(session_file_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    Json j = base::parse_outside_json(ss.str());
    if (!j.is_object()) return;
    std::lock_guard lock(session_mutex_);
    // Each field is taken only if it is a string, so the null written for an absent value loads as
    // absent.
    if (j.contains("session_token") && j["session_token"].is_string()) token_ = j["session_token"].get<std::string>();
    if (j.contains("username") && j["username"].is_string()) username_ = j["username"].get<std::string>();
  } catch (const std::exception& e) {
    logger()->warn("Sentorra: cannot read session file {}: {}", session_file_.string(), e.what());
    // Clears both fields so that a failure halfway does not leave half a session. The lock taken
    // in the try block was released when the exception left it.
    std::lock_guard lock(session_mutex_);
    token_.reset();
    username_.reset();
  }
}

void SentorraClient::_save_session() {
  Json j = Json::object();
  {
    std::lock_guard lock(session_mutex_);
    j["session_token"] = token_ ? Json(*token_) : Json(nullptr);
    j["username"] = username_ ? Json(*username_) : Json(nullptr);
  }
  // Invalid UTF-8, for example in a typed user name, is replaced instead of making dump throw;
  // this call stands outside the try block.
  std::string text = j.dump(-1, ' ', false, Json::error_handler_t::replace);
  try {
    fs::create_directories(session_file_.parent_path());
    // The text goes to a temporary file in the same directory, and the rename then swaps it in as
    // one step, so a reader finds either the old session or the new one.
    fs::path tmp = session_file_;
    tmp += ".tmp";
    // Created readable by the owner only from the start; the token never sits in a wider file.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + tmp.string());
    ::fchmod(fd, 0600);  // an older temporary file may have had wider rights
    const char* p = text.data();
    size_t left = text.size();
    bool ok = true;
    while (left > 0) {
      // write may take less than asked: if 60 of 100 bytes are taken, p moves on by 60 and the
      // next round writes the other 40. An interrupted call is repeated.
      ssize_t n = ::write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    // Synced before the rename, so that the final name does not come to stand for data that has
    // not reached the disk.
    ok = ok && base::durable_sync(fd) == 0;
    ::close(fd);
    if (!ok) throw std::runtime_error("cannot write " + tmp.string());
    fs::rename(tmp, session_file_);
  } catch (const std::exception& e) {
    // The sign-in still holds for this run; only its survival across a restart is lost.
    logger()->warn("Sentorra: cannot save session file: {}", e.what());
  }
}

void SentorraClient::_clear_session() {
  {
    std::lock_guard lock(session_mutex_);
    token_.reset();
    username_.reset();
  }
  std::error_code ec;
  // The error_code form does not throw, and a file that does not exist is no error.
  fs::remove(session_file_, ec);
}

// In packaged mode without a configured address, base is empty and construction still succeeds;
// the first request then throws ServiceAddressError naming auth.base_url.
std::shared_ptr<SentorraClient> make_client(const shell::AuthSettings& auth, base::Seams seams) {
  const bool packaged = shell::mode() == shell::Mode::packaged;
  std::string base = effective_address(auth.base_url.value_or(""), SENTORRA_URL, packaged);
  std::string fallback = effective_address(auth.fallback_url.value_or(""), SENTORRA_URL_FALLBACK, packaged);
  return std::make_shared<SentorraClient>(auth.app_name, base, fallback, seams);
}

std::string log_upload_url(const shell::LogUploadSettings& settings) {
  return effective_address(settings.url.value_or(""), LOG_UPLOAD_URL, shell::mode() == shell::Mode::packaged);
}

}  // namespace zentrel::signin
