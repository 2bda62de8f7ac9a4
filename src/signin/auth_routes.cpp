#include "signin/auth_routes.h"

#include "base/log.h"
#include "base/text.h"
#include "net/errors.h"
#include "net/validation.h"
#include "shell/config.h"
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

log::Logger lg() { return log::get("signin.routes"); }

const net::Schema& login_schema() {
  static const net::Schema s{
      net::Field::required_field("username", net::FieldType::String).at_most_long(256),
      net::Field::required_field("password", net::FieldType::String).at_most_long(1024),
  };
  return s;
}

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

asio::awaitable<Response> handle_login(const Request& request) {
  Json body = net::validate_body(request, login_schema());
  std::string username = body["username"].get<std::string>();
  LoginResult result = co_await client().login(base::trim(username), body["password"].get<std::string>());
  if (!result.ok) throw net::HttpError(401, result.error.empty() ? std::string("login failed") : result.error);
  auto interval = shell::read_int(shell::load_config(), "auth.watchdog_interval_seconds");
  client().start_watchdog([] { log::get("signin.routes")->warn("Sentorra session expired"); },
                          std::chrono::seconds(interval));
  Response r = Response::json({{"ok", true}, {"display_name", result.display_name}, {"username", username}});
  r.set_cookie(session_cookie(*client().session_token()));
  co_return r;
}

asio::awaitable<Response> handle_logout(const Request&) {
  try {
    co_await client().logout();
  } catch (const std::exception& e) {
    lg()->warn("logout warning: {}", e.what());
  }
  Response r = Response::json({{"ok", true}});
  r.delete_cookie(COOKIE_NAME, "/");
  co_return r;
}

asio::awaitable<Response> handle_me(const Request& request) {
  UserInfo user = require_auth(request);
  co_return Response::json({{"username", user.username}, {"auth_enabled", auth_enabled()}});
}

asio::awaitable<Response> handle_status(const Request&) {
  const auto& cfg = shell::load_config();
  // The address as written in the configuration; null when the key is absent.
  Json server = nullptr;
  if (cfg.contains("auth") && cfg["auth"].is_object() && cfg["auth"].contains("base_url")) server = cfg["auth"]["base_url"];
  auto name = client().username();
  // The address sign-in will use and, when it cannot be used, why: the page says so before the
  // operator types a password.
  const std::string service = client().base_url();
  auto problem = address_problem(service, "auth.base_url", shell::mode() == shell::Mode::packaged);
  co_return Response::json({{"enabled", auth_enabled()},
                            {"server", server},
                            {"authenticated", client().is_authenticated()},
                            {"username", name ? Json(*name) : Json(nullptr)},
                            {"service", service.empty() ? Json(nullptr) : Json(service)},
                            {"service_problem", problem ? Json(*problem) : Json(nullptr)}});
}

}  // namespace

void register_auth_routes(net::Router& router) {
  router.post("/api/auth/login", handle_login);
  router.post("/api/auth/logout", handle_logout);
  router.get("/api/auth/me", handle_me);
  router.get("/api/auth/status", handle_status);
}

}  // namespace zentrel::signin
