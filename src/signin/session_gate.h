#pragma once
// The gate in front of every page and endpoint: a browser passes while its "zrl_session" cookie
// carries the token of the application's sign-in session.
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "net/http_message.h"
#include "net/router.h"
#include "signin/context.h"

namespace zentrel::signin {

inline constexpr const char* COOKIE_NAME = "zrl_session";
inline constexpr long long COOKIE_MAX_AGE = 2592000;  // 30 days

struct UserInfo {
  std::string username;
};

// "/login", "/favicon.ico", "/api/auth/login", "/api/auth/logout", "/api/auth/status" and every
// path below "/static/".
bool is_public_path(std::string_view path);

// True when the request's session cookie equals the client's current token (compared in constant
// time); false without a cookie or without a session.
bool has_valid_session(const net::Request& request, const SentorraClient& client);

// The signed-in user, or HttpError 401 ("not logged in" without a cookie, "no session" when the
// cookie is not the session's). With sign-in disabled: "_auth_disabled_".
UserInfo require_auth(const net::Request& request, const SigninContext& signin);

// The middleware: passes public paths and valid sessions (everything when sign-in is disabled);
// otherwise 401 {"detail": "not logged in"} below "/api/" and a 307 to "/login" elsewhere.
net::Middleware auth_gate(SigninContext signin);

// Equality of two texts in time that depends only on their lengths.
bool constant_time_equals(std::string_view a, std::string_view b);

}  // namespace zentrel::signin
