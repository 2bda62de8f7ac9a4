#pragma once
// The two HTML pages and the version endpoint.
#include <filesystem>
#include <memory>
#include <string>

#include "net/router.h"
#include "web/context.h"
#include "web/templates.h"

namespace zentrel::web {

// GET "/" (dashboard), GET "/login" (sign-in page), GET "/api/version".
void register_page_routes(net::Router& router, std::shared_ptr<const Templates> templates, const AppContext& context);

// The dashboard's template variables: default_caption, default_scan and music_name (absent unless
// music is enabled) from the settings, and home, the user's home folder.
TemplateVars dashboard_vars(const AppContext& context);

// A `<link rel="modulepreload">` line for each script module in the folder (by name), so that the
// browser fetches them all with the page instead of one import level after another. Names that
// would need escaping are left out (they still load through their imports).
std::string module_preloads(const std::filesystem::path& modules_folder);

}  // namespace zentrel::web
