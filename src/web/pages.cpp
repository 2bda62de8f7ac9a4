/*
 * Registers the dashboard, the sign-in page and the version endpoint on the given router. The
 * settings, the home folder and the list of script modules are read once at registration and then
 * shared read-only by later requests; the preload lines carrying today's date are built for each
 * request. A setting or script changed afterwards reaches the page only when registration runs
 * again.
 */
#include "web/pages.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "shell/locations.h"
#include "web/local_files.h"

namespace zentrel::web {
namespace asio = boost::asio;

TemplateVars dashboard_vars(const AppContext& context) {
  TemplateVars vars;
  vars["default_caption"] = context.batch_settings.upload.caption_template;
  const std::string& scan = context.dashboard.default_scan;
  vars["default_scan"] = !scan.empty() ? shell::expand_user(scan).string() : std::string(".");
  // The key is set either way: with music off it holds no value.
  vars["music_name"] = std::nullopt;
  if (context.batch_settings.upload.music.enabled) vars["music_name"] = context.batch_settings.upload.music.name;
  // Resolved as the folder answers resolve theirs, so that the page can show paths below it with "~".
  vars["home"] = resolve_path(shell::home_dir()).string();
  return vars;
}

namespace {

// The shared pointers and the seams are taken by value, so the coroutine frame keeps them alive
// until the awaitable runs.
asio::awaitable<net::Response> handle_index(const net::Request&, std::shared_ptr<const Templates> templates,
                                            std::shared_ptr<const TemplateVars> vars, base::Seams seams) {
  // The variables are shared between requests and const, so the dated entry goes into a copy.
  TemplateVars page = *vars;
  page["listing_preloads"] = listing_preloads(base::format_iso_date(seams.schedule_now()));
  co_return net::Response::html(templates->render("index.html", page));
}

asio::awaitable<net::Response> handle_login_page(const net::Request&, std::shared_ptr<const Templates> templates) {
  co_return net::Response::html(templates->render("login.html", {}));
}

asio::awaitable<net::Response> handle_version(const net::Request&) {
  co_return net::Response::json({{"version", shell::app_version()}});
}

}  // namespace

std::string module_preloads(const std::filesystem::path& modules_folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives an empty range, and so no preload
  // lines.
  for (const auto& entry : std::filesystem::directory_iterator(modules_folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file(ec) && entry.path().extension() == ".js" && name.find_first_of("\"'<>&") == std::string::npos)
      names.push_back(name);
  }
  // Directory order is unspecified; sorting gives the same lines for the same files.
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& name : names) out += "<link rel=\"modulepreload\" href=\"/static/dashboard/" + name + "\">\n";
  return out;
}

std::string listing_preloads(const std::string& today) {
  std::string out;
  // The date enters the query unescaped, which suits YYYY-MM-DD.
  for (const std::string& path :
       {std::string("/api/overview"), std::string("/api/by-account?only_unfinished=true"), "/api/by-date?date=" + today})
    out += "<link rel=\"preload\" as=\"fetch\" crossorigin=\"anonymous\" href=\"" + path + "\">\n";
  return out;
}

void register_page_routes(net::Router& router, std::shared_ptr<const Templates> templates, const AppContext& context) {
  TemplateVars page_vars = dashboard_vars(context);
  // "static" is a sibling of the templates folder: templates in web/templates means modules from
  // web/static/dashboard.
  page_vars["module_preloads"] = module_preloads(templates->folder().parent_path() / "static" / "dashboard");
  auto vars = std::make_shared<const TemplateVars>(std::move(page_vars));
  router.get("/", [templates, vars, seams = context.seams](const net::Request& r) {
    return handle_index(r, templates, vars, seams);
  });
  router.get("/login", [templates](const net::Request& r) { return handle_login_page(r, templates); });
  router.get("/api/version", handle_version);
}

}  // namespace zentrel::web
