#include "web/pages.h"

#include "shell/locations.h"
#include "web/local_files.h"

namespace zentrel::web {
namespace asio = boost::asio;

TemplateVars dashboard_vars(const AppContext& context) {
  TemplateVars vars;
  vars["default_caption"] = context.batch_settings.upload.caption_template;
  const std::string& scan = context.dashboard.default_scan;
  vars["default_scan"] = !scan.empty() ? shell::expand_user(scan).string() : std::string(".");
  vars["music_name"] = std::nullopt;
  if (context.batch_settings.upload.music.enabled) vars["music_name"] = context.batch_settings.upload.music.name;
  // Resolved as the folder answers resolve theirs, so that the page can show paths below it with "~".
  vars["home"] = resolve_path(shell::home_dir()).string();
  return vars;
}

namespace {

asio::awaitable<net::Response> handle_index(const net::Request&, std::shared_ptr<const Templates> templates,
                                            std::shared_ptr<const TemplateVars> vars) {
  co_return net::Response::html(templates->render("index.html", *vars));
}

asio::awaitable<net::Response> handle_login_page(const net::Request&, std::shared_ptr<const Templates> templates) {
  co_return net::Response::html(templates->render("login.html", {}));
}

asio::awaitable<net::Response> handle_version(const net::Request&) {
  co_return net::Response::json({{"version", shell::app_version()}});
}

}  // namespace

void register_page_routes(net::Router& router, std::shared_ptr<const Templates> templates, const AppContext& context) {
  auto vars = std::make_shared<const TemplateVars>(dashboard_vars(context));
  router.get("/", [templates, vars](const net::Request& r) { return handle_index(r, templates, vars); });
  router.get("/login", [templates](const net::Request& r) { return handle_login_page(r, templates); });
  router.get("/api/version", handle_version);
}

}  // namespace zentrel::web
