#include "web/pages.h"

#include "shell/config.h"

namespace zentrel::web {
namespace asio = boost::asio;

TemplateVars dashboard_vars() {
  const auto& cfg = shell::load_config();
  TemplateVars vars;
  vars["default_caption"] = shell::read_string(cfg, "tiktok.caption_template");
  auto scan = shell::read_optional_string(cfg, "paths.default_scan");
  vars["default_scan"] = scan && !scan->empty() ? shell::expand_user(*scan).string() : std::string(".");
  vars["music_name"] = std::nullopt;
  if (shell::read_bool(cfg, "tiktok.music.enabled")) vars["music_name"] = shell::read_optional_string(cfg, "tiktok.music.name");
  return vars;
}

namespace {

asio::awaitable<net::Response> handle_index(const net::Request&, std::shared_ptr<const Templates> templates) {
  co_return net::Response::html(templates->render("index.html", dashboard_vars()));
}

asio::awaitable<net::Response> handle_login_page(const net::Request&, std::shared_ptr<const Templates> templates) {
  co_return net::Response::html(templates->render("login.html", {}));
}

asio::awaitable<net::Response> handle_version(const net::Request&) {
  co_return net::Response::json({{"version", shell::app_version()}});
}

}  // namespace

void register_page_routes(net::Router& router, std::shared_ptr<const Templates> templates) {
  router.get("/", [templates](const net::Request& r) { return handle_index(r, templates); });
  router.get("/login", [templates](const net::Request& r) { return handle_login_page(r, templates); });
  router.get("/api/version", handle_version);
}

}  // namespace zentrel::web
