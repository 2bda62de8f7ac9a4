/*
 * Lets a request through by comparing its cookie with the token the shared client currently holds,
 * so there is one session for the application and a new sign-in invalidates older cookies.
 * auth_gate answers whole requests, while require_auth gives a handler the user's name or throws.
 */
#include "signin/session_gate.h"

#include <array>

#include "net/errors.h"
#include "signin/sentorra_client.h"

namespace zentrel::signin {
namespace asio = boost::asio;

bool is_public_path(std::string_view path) {
  static constexpr std::array<std::string_view, 5> PUBLIC_EXACT = {
      "/login", "/favicon.ico", "/api/auth/login", "/api/auth/logout", "/api/auth/status"};
  for (auto p : PUBLIC_EXACT)
    if (path == p) return true;
  // substr shortens itself for short paths. "/static/app.js" passes, but "/static" without the
  // final slash does not.
  return path.substr(0, 8) == "/static/";
}

bool constant_time_equals(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  size_t n = a.size() > b.size() ? a.size() : b.size();
  // Runs to the longer length without an early exit, with 0 standing in for missing bytes.
  // Differences gather in diff: "ab" against "ac" leaves 1. Unequal lengths already started it at
  // 1.
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

bool has_valid_session(const net::Request& request, const SentorraClient& client) {
  auto cookie = request.cookie(COOKIE_NAME);
  if (!cookie) return false;
  auto token = client.session_token();
  // An empty token must not count, or an empty cookie would match it.
  return token && !token->empty() && constant_time_equals(*cookie, *token);
}

UserInfo require_auth(const net::Request& request, const SigninContext& signin) {
  if (!signin.enabled()) return {"_auth_disabled_"};
  if (!request.cookie(COOKIE_NAME)) throw net::HttpError(401, "not logged in");
  if (!has_valid_session(request, *signin.client)) throw net::HttpError(401, "no session");
  auto name = signin.client->username();
  return {name ? *name : "unknown"};
}

namespace {

asio::awaitable<net::Response> gate(const net::Request& request, net::Next next, const SigninContext& signin) {
  if (!signin.enabled() || is_public_path(request.path) || has_valid_session(request, *signin.client))
    co_return co_await next(request);
  if (request.path.rfind("/api/", 0) == 0) co_return net::Response::detail(401, "not logged in");
  co_return net::Response::redirect("/login", 307);
}

}  // namespace

net::Middleware auth_gate(SigninContext signin) {
  // The coroutine holds a reference to this context, so the middleware has to outlive the requests
  // it is handling.
  auto shared = std::make_shared<const SigninContext>(std::move(signin));
  return [shared](const net::Request& request, net::Next next) { return gate(request, std::move(next), *shared); };
}

}  // namespace zentrel::signin
