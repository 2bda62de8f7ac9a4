#pragma once
// The two HTML pages and the version endpoint.
#include <filesystem>
#include <memory>
#include <string>

#include "net/router.h"
#include "web/context.h"
#include "web/templates.h"

namespace zentrel::web {

// GET "/" (dashboard; it names today's first listings, today by the context's clock in the
// schedule zone), GET "/login" (sign-in page), GET "/api/version".
void register_page_routes(net::Router& router, std::shared_ptr<const Templates> templates, const AppContext& context);

// The dashboard's template variables: default_caption, default_scan and music_name (absent unless
// music is enabled) from the settings, and home, the user's home folder.
TemplateVars dashboard_vars(const AppContext& context);

// A `<link rel="modulepreload">` line for each script module in the folder (by name), so that the
// browser fetches them all with the page instead of one import level after another. Names that
// would need escaping are left out (they still load through their imports).
std::string module_preloads(const std::filesystem::path& modules_folder);

// `<link rel="preload">` lines for the listings the page's first refresh asks for (the counters,
// the accounts as the page draws them, and the day `today`, YYYY-MM-DD in the schedule zone), so
// that they are under way while the page's modules arrive and run; the page's own requests for the
// same paths take those answers. They must name the paths the page asks for (listing_paths.js).
std::string listing_preloads(const std::string& today);

}  // namespace zentrel::web
