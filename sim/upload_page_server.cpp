/*
 * Serves the simulated upload page over HTTP with coroutines. accept_loop starts one serve
 * coroutine per connection; serve reads requests in turn and passes each to handle, which builds
 * the answer without suspending. For the upload page, scenario_for merges the settings that handle
 * writes into index.html, and what the page reports back is collected in posts for the accessors.
 * The mutex guards scenarios, posts and the load count, so these can be set and read from another
 * thread while the executor runs. start() must come before port() and the address methods give a
 * usable result.
 */
#include "sim/upload_page_server.h"

#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "base/log.h"

namespace zentrel::sim {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;

// A bare key means "1" and only the first '=' splits, so "login;b=x=y" gives {login: "1", b:
// "x=y"}. Spaces are kept as part of keys and values, and a repeated key takes its last value.
Scenario parse_scenario(const std::string& text) {
  Scenario out;
  std::stringstream in(text);
  std::string piece;
  while (std::getline(in, piece, ';')) {
    auto eq = piece.find('=');
    if (piece.empty()) continue;
    if (eq == std::string::npos) out[piece] = "1";
    else out[piece.substr(0, eq)] = piece.substr(eq + 1);
  }
  return out;
}

namespace {

std::filesystem::path default_files_dir() {
  if (const char* env = std::getenv("ZENTREL_UPLOAD_PAGE_DIR"); env && *env) return env;
  return ZENTREL_UPLOAD_PAGE_SOURCE_DIR;
}

// Runs anew for each request, so an edited page file shows on the next load. The exception for an
// unreadable file becomes a 500 answer in handle.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Splits at ';' and strips leading spaces, so in "a=1; zsim_account=bob" the second piece matches
// from its start and yields "bob". A missing cookie and an empty one both give an empty string.
std::string cookie_value(const std::string& header, const std::string& name) {
  std::stringstream in(header);
  std::string piece;
  while (std::getline(in, piece, ';')) {
    auto start = piece.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    piece = piece.substr(start);
    if (piece.rfind(name + "=", 0) == 0) return piece.substr(name.size() + 1);
  }
  return {};
}

// The name is written unescaped into a page title and a Set-Cookie header, so the whole text must
// match: no angle brackets, semicolons, spaces or line breaks, and not empty.
bool safe_account(const std::string& s) {
  static const std::regex ok("[A-Za-z0-9_.-]{1,64}");
  return std::regex_match(s, ok);
}

}  // namespace

// Held by shared_ptr because the coroutines may outlive the UploadPageServer: each takes its own
// reference and keeps the state alive until it ends.
struct UploadPageServer::Impl : std::enable_shared_from_this<UploadPageServer::Impl> {
  asio::any_io_executor ex;
  std::filesystem::path dir;
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
  // Guards default_scenario, accounts, posts and page_loads.
  mutable std::mutex mu;
  Scenario default_scenario;
  std::map<std::string, Scenario> accounts;
  std::vector<Json> posts;
  int page_loads = 0;
  log::Logger lg = log::get("sim.upload_page");

  Impl(asio::any_io_executor e, std::filesystem::path d) : ex(e), dir(std::move(d)), acceptor(e) {}

  asio::awaitable<void> accept_loop() {
    auto self = shared_from_this();
    while (acceptor.is_open()) {
      tcp::socket sock(ex);
      boost::system::error_code ec;
      co_await acceptor.async_accept(sock, asio::redirect_error(asio::use_awaitable, ec));
      // Closing the acceptor completes the pending accept with an error, which ends the loop;
      // after an error with the acceptor still open, the loop tries again.
      if (ec) {
        if (!acceptor.is_open()) break;
        continue;
      }
      asio::co_spawn(ex, serve(std::move(sock)), [lg = lg](std::exception_ptr e) {
        if (!e) return;
        try {
          std::rethrow_exception(e);
        } catch (const std::exception& x) {
          lg->debug("connection ended: {}", x.what());
        }
      });
    }
  }

  asio::awaitable<void> serve(tcp::socket sock) {
    auto self = shared_from_this();
    beast::tcp_stream stream(std::move(sock));
    // Kept across requests, since a read may take in bytes of the next request, which the
    // following round then needs.
    beast::flat_buffer buf;
    for (;;) {
      http::request<http::string_body> req;
      boost::system::error_code ec;
      co_await http::async_read(stream, buf, req, asio::redirect_error(asio::use_awaitable, ec));
      // A client closing the connection between requests also arrives here as an error.
      if (ec) co_return;
      auto res = handle(req);
      // handle cannot wait by itself, so it asks for the 300 ms pause with this header, which is
      // removed before the answer goes out.
      if (res.count("X-Zsim-Delay")) {
        res.erase("X-Zsim-Delay");
        asio::steady_timer pause(ex, std::chrono::milliseconds(300));
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      res.keep_alive(req.keep_alive());
      // Sets the content length from the body, so it has to follow the last change to the
      // response.
      res.prepare_payload();
      co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
      if (ec || !req.keep_alive()) co_return;
    }
  }

  // Account of a request and its scenario, with the query's own settings on top.
  std::pair<std::string, Scenario> scenario_for(const http::request<http::string_body>& req,
                                                const boost::urls::url_view& u) {
    std::string account;
    if (auto it = u.params().find("zsim_account"); it != u.params().end()) account = (*it).value;
    if (account.empty()) account = cookie_value(std::string(req[http::field::cookie]), "zsim_account");
    if (account.empty()) {
      static const std::regex token("ZsimAccount/([A-Za-z0-9_.-]+)");
      std::smatch m;
      std::string ua(req[http::field::user_agent]);
      if (std::regex_search(ua, m, token)) account = m[1];
    }
    // Locked only for the merge; the caller gets a copy and needs no lock to use it.
    std::lock_guard lock(mu);
    // Later layers win key by key: default {a: 1, b: 1}, account {b: 2} and query "zsim=a=3" give
    // {a: 3, b: 2}. An account without an entry plays the default.
    Scenario sc = default_scenario;
    if (auto it = accounts.find(account); it != accounts.end())
      for (auto& [k, v] : it->second) sc[k] = v;
    if (auto it = u.params().find("zsim"); it != u.params().end())
      for (auto& [k, v] : parse_scenario((*it).value)) sc[k] = v;
    return {account, sc};
  }

  http::response<http::string_body> reply(http::status st, std::string body, const char* type) {
    http::response<http::string_body> res{st, 11};
    res.set(http::field::content_type, type);
    // Keeps the browser from reusing a stored page that was filled with an earlier scenario.
    res.set(http::field::cache_control, "no-store");
    res.body() = std::move(body);
    return res;
  }

  http::response<http::string_body> handle(const http::request<http::string_body>& req) {
    // Accepts only a path with an optional query. The result is a view into the request, so it
    // must not outlive req.
    auto parsed = boost::urls::parse_origin_form(req.target());
    if (!parsed) return reply(http::status::bad_request, "bad target", "text/plain");
    boost::urls::url_view u = *parsed;
    std::string path(u.path());
    try {
      if (path == "/tiktokstudio/upload") {
        auto [account, sc] = scenario_for(req, u);
        // A browser started with the account page as its start page may ask for the upload page
        // before that page has set its cookie: send it round again a few times, 300 ms apart.
        if (account.empty()) {
          int round = 0;
          // The round number travels in the address, so the server keeps no state per browser;
          // text that is no number counts as round 0.
          if (auto it = u.params().find("zsim_wait"); it != u.params().end()) round = std::atoi(std::string((*it).value).c_str());
          bool waiting_for_accounts;
          {
            std::lock_guard lock(mu);
            waiting_for_accounts = !accounts.empty();
          }
          // Rounds 0 to 9 redirect, about 3 seconds in all; the request with zsim_wait=10 is then
          // served with the default scenario. Other query parameters are kept: "?from=upload"
          // becomes "?from=upload&zsim_wait=1".
          if (waiting_for_accounts && round < 10) {
            boost::urls::url again(u);
            again.params().set("zsim_wait", std::to_string(round + 1));
            auto res = reply(http::status::found, "", "text/html");
            res.set(http::field::location, std::string(again.buffer()));
            res.set("X-Zsim-Delay", "1");
            return res;
          }
        }
        {
          std::lock_guard lock(mu);
          // Waiting rounds have returned above and are not counted, while a request sent on to the
          // sign-in page below is.
          ++page_loads;
        }
        // The count test comes first because sc["login"] alone would insert an empty entry, which
        // would then show up in the page's settings.
        if (sc.count("login") && sc["login"] == "1") {
          auto res = reply(http::status::found, "", "text/html");
          res.set(http::field::location, "/login?redirect_url=%2Ftiktokstudio%2Fupload&lang=es");
          return res;
        }
        Json js = Json::object();
        for (auto& [k, v] : sc) js[k] = v;
        // Set after the loop, so a scenario key called "account" cannot replace the real one.
        js["account"] = account;
        // Query values may hold bytes that are not valid UTF-8; they are replaced here, where a
        // plain dump() would throw.
        std::string inject = js.dump(-1, ' ', false, Json::error_handler_t::replace);
        // A value containing "</script>" would end the script element early. "<\/" means the same
        // inside a JSON string, and p moves on by the 3 characters written.
        for (std::size_t p = 0; (p = inject.find("</", p)) != std::string::npos; p += 3) inject.replace(p, 2, "<\\/");
        std::string html = read_file(dir / "index.html");
        // The marker is itself valid script, a comment and an empty object. A page file without it
        // is served unchanged.
        const std::string mark = "/*ZSIM_SCENARIO*/{}";
        if (auto p = html.find(mark); p != std::string::npos) html.replace(p, mark.size(), inject);
        return reply(http::status::ok, html, "text/html; charset=utf-8");
      }
      if (path == "/login") return reply(http::status::ok, read_file(dir / "login.html"), "text/html; charset=utf-8");
      if (path == "/tiktokstudio/content") return reply(http::status::ok, read_file(dir / "content.html"), "text/html; charset=utf-8");
      if (path == "/zsim/account") {
        std::string account;
        if (auto it = u.params().find("name"); it != u.params().end()) account = (*it).value;
        if (!safe_account(account)) return reply(http::status::bad_request, "bad account name", "text/plain");
        auto res = reply(http::status::ok, "<!doctype html><title>account " + account + "</title>", "text/html");
        // Path=/ makes the browser send the cookie to the upload page as well, not just below
        // /zsim.
        res.set(http::field::set_cookie, "zsim_account=" + account + "; Path=/");
        return res;
      }
      if (path == "/zsim/api/posted" && req.method() == http::verb::post) {
        // Parsed before the lock is taken; malformed JSON throws and is answered with 500 below.
        Json body = Json::parse(req.body());
        std::lock_guard lock(mu);
        // Numbered from 1 under the same lock as the push, so an id matches the report's place in
        // posts. An id sent by the page is overwritten.
        body["id"] = static_cast<int>(posts.size()) + 1;
        posts.push_back(body);
        lg->info("page reported {} #{} for account '{}'", body.value("kind", "?"), body["id"].get<int>(),
                 body.value("account", ""));
        return reply(http::status::ok, Json{{"id", body["id"]}}.dump(), "application/json");
      }
      if (path == "/zsim/api/posts") {
        std::lock_guard lock(mu);
        return reply(http::status::ok, Json(posts).dump(2), "application/json");
      }
      // Allows a single name of lower-case letters and underscores, so the path built from it
      // stays directly inside dir.
      static const std::regex asset("/zsim/static/([a-z_]+)\\.(js|css)");
      std::smatch m;
      if (std::regex_match(path, m, asset)) {
        auto file = dir / (m[1].str() + "." + m[2].str());
        if (!std::filesystem::exists(file)) return reply(http::status::not_found, "not found", "text/plain");
        return reply(http::status::ok, read_file(file),
                     m[2] == "js" ? "text/javascript; charset=utf-8" : "text/css; charset=utf-8");
      }
      if (path == "/favicon.ico") return reply(http::status::no_content, "", "image/x-icon");
      return reply(http::status::not_found, "not found", "text/plain");
    } catch (const std::exception& e) {
      // A failure costs one request, not the connection: serve sends this answer like any other.
      lg->warn("request {} failed: {}", path, e.what());
      return reply(http::status::internal_server_error, e.what(), "text/plain");
    }
  }
};

UploadPageServer::UploadPageServer(asio::any_io_executor ex, std::filesystem::path files_dir)
    : impl_(std::make_shared<Impl>(ex, files_dir.empty() ? default_files_dir() : std::move(files_dir))) {}

UploadPageServer::~UploadPageServer() { stop(); }

// A bad address or an occupied port throws from here. Clients may connect once this returns, but
// they are answered only while the executor runs.
void UploadPageServer::start(std::uint16_t port, const std::string& host) {
  tcp::endpoint ep(asio::ip::make_address(host), port);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  // Asks the socket, because with port 0 the system has chosen the number.
  impl_->port = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->ex, impl_->accept_loop(), [lg = impl_->lg](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      lg->warn("upload page server stopped: {}", x.what());
    }
  });
}

// Ends accepting only; connections already open carry on until they close or fail. The error code
// overload keeps close() from throwing, as the destructor calls this too.
void UploadPageServer::stop() {
  if (!impl_) return;
  boost::system::error_code ec;
  impl_->acceptor.close(ec);
}

std::uint16_t UploadPageServer::port() const { return impl_->port; }
std::string UploadPageServer::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }
std::string UploadPageServer::upload_url() const { return base_url() + "/tiktokstudio/upload?from=upload"; }

void UploadPageServer::set_default_scenario(Scenario scenario) {
  std::lock_guard lock(impl_->mu);
  impl_->default_scenario = std::move(scenario);
}

// Replaces the account's whole scenario. The first account added also turns on the waiting rounds
// for upload page requests that name no account.
void UploadPageServer::set_account_scenario(const std::string& account, Scenario scenario) {
  std::lock_guard lock(impl_->mu);
  impl_->accounts[account] = std::move(scenario);
}

// The user agent goes out with the very first request, so no cookie has to be set beforehand. The
// name should keep to letters, digits, '_', '.' and '-', as scenario_for stops reading at any
// other character: "a b" would be taken as "a".
std::vector<std::string> UploadPageServer::chromium_flags_for(const std::string& account) {
  return {"--user-agent=Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
          "Chrome/120.0.0.0 Safari/537.36 ZsimAccount/" + account};
}

std::vector<Json> UploadPageServer::posts() const {
  std::lock_guard lock(impl_->mu);
  return impl_->posts;
}

// Reports without an account field count as belonging to the empty name.
std::vector<Json> UploadPageServer::posts_of(const std::string& account) const {
  std::lock_guard lock(impl_->mu);
  std::vector<Json> out;
  for (auto& p : impl_->posts)
    if (p.value("account", "") == account) out.push_back(p);
  return out;
}

// The is_object() test has to precede value(), which throws on JSON that is not an object.
int UploadPageServer::posts_of_file(const std::string& file) const {
  std::lock_guard lock(impl_->mu);
  int n = 0;
  for (auto& p : impl_->posts)
    if (p.value("kind", "") == "post" && p.contains("file") && p["file"].is_object() &&
        p["file"].value("name", "") == file)
      ++n;
  return n;
}

int UploadPageServer::page_loads() const {
  std::lock_guard lock(impl_->mu);
  return impl_->page_loads;
}

}  // namespace zentrel::sim
