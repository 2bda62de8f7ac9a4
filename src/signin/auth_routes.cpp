/*
 * Serves login, logout and two state queries over HTTP by passing them to the SentorraClient held
 * in the sign-in context. A login checks the body, signs in through the client, starts the session
 * watchdog and hands the session token to the browser as a cookie; a logout ends the session and
 * removes that cookie. The four handlers are coroutines that share one read-only context, which
 * the registered routes keep alive.
 */
#include "signin/auth_routes.h"

#include "base/log.h"
#include "base/text.h"
#include "net/errors.h"
#include "net/validation.h"
#include "signin/sentorra_client.h"
#include "signin/service_address.h"
#include "shell/locations.h"
#include "signin/session_gate.h"

namespace zentrel::signin {
namespace asio = boost::asio;
using net::Json;
using net::Request;
using net::Response;

namespace {

const log::UnitLogger logger{"signin.routes"};

const net::Schema& login_schema() {
  static const net::Schema s{
      net::Field::required_field("username", net::FieldType::String).at_most_long(256),
      net::Field::required_field("password", net::FieldType::String).at_most_long(1024),
  };
  return s;
}

// The path must stay the same as the one handle_logout passes to delete_cookie, because a browser
// treats cookies with different paths as separate ones. http_only keeps the token out of reach of
// page scripts.
net::Cookie session_cookie(const std::string& token) {
  net::Cookie c;
  c.name = COOKIE_NAME;
  c.value = token;
  c.max_age = COOKIE_MAX_AGE;
  c.path = "/";
  c.http_only = true;
  c.same_site = "lax";
  return c;
}

asio::awaitable<Response> handle_login(const Request& request, const SigninContext& signin) {
  Json body = net::validate_body(request, login_schema());
  std::string username = body["username"].get<std::string>();
  SentorraClient& client = *signin.client;
  // Just the name is trimmed; spaces at the ends of a password may belong to it.
  LoginResult result = co_await client.login(base::trim(username), body["password"].get<std::string>());
  // Thrown before the watchdog starts and before a cookie is made, so a refused login leaves
  // neither behind.
  if (!result.ok) throw net::HttpError(401, result.error.empty() ? std::string("login failed") : result.error);
  // The callback captures nothing, so it can run long after this request and its locals are gone.
  client.start_watchdog([] { logger()->warn("Sentorra session expired"); },
                        std::chrono::seconds(signin.settings.watchdog_interval_seconds));
  Response r = Response::json({{"ok", true}, {"display_name", result.display_name}, {"username", username}});
  r.set_cookie(session_cookie(*client.session_token()));
  co_return r;
}

asio::awaitable<Response> handle_logout(const Request&, const SigninContext& signin) {
  // A failed logout is logged and goes no further: the answer is still ok and the browser still
  // loses its cookie.
  try {
    co_await signin.client->logout();
  } catch (const std::exception& e) {
    logger()->warn("logout warning: {}", e.what());
  }
  Response r = Response::json({{"ok", true}});
  r.delete_cookie(COOKIE_NAME, "/");
  co_return r;
}

asio::awaitable<Response> handle_me(const Request& request, const SigninContext& signin) {
  UserInfo user = require_auth(request, signin);
  co_return Response::json({{"username", user.username}, {"auth_enabled", signin.enabled()}});
}

// Makes no require_auth call, unlike handle_me, so the page can ask for the state before anyone
// has signed in.
asio::awaitable<Response> handle_status(const Request&, const SigninContext& signin) {
  const SentorraClient& client = *signin.client;
  // The address as written in the configuration; null when the key is absent.
  const Json server = signin.settings.base_url ? Json(*signin.settings.base_url) : Json(nullptr);
  auto name = client.username();
  // The address sign-in will use and, when it cannot be used, why: the page says so before the
  // operator types a password.
  const std::string service = client.base_url();
  auto problem = address_problem(service, "auth.base_url", shell::mode() == shell::Mode::packaged);
  co_return Response::json({{"enabled", signin.enabled()},
                            {"server", server},
                            {"authenticated", client.is_authenticated()},
                            {"username", name ? Json(*name) : Json(nullptr)},
                            {"service", service.empty() ? Json(nullptr) : Json(service)},
                            {"service_problem", problem ? Json(*problem) : Json(nullptr)}});
}

}  // namespace

void register_auth_routes(net::Router& router, SigninContext signin) {
  // The handlers take the context by reference and may be suspended at a co_await, so it must not
  // be a local of this function. Each route's lambda holds a share, which keeps the context alive
  // as long as one of the routes exists.
  auto shared = std::make_shared<const SigninContext>(std::move(signin));
  router.post("/api/auth/login", [shared](const Request& r) { return handle_login(r, *shared); });
  router.post("/api/auth/logout", [shared](const Request& r) { return handle_logout(r, *shared); });
  router.get("/api/auth/me", [shared](const Request& r) { return handle_me(r, *shared); });
  router.get("/api/auth/status", [shared](const Request& r) { return handle_status(r, *shared); });
}

}  // namespace zentrel::signin
