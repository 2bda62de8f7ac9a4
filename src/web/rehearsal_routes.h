#pragma once
// Rehearsals from the dashboard: a request per account, the account's latest report, and the
// report's screenshots.
//   POST /api/accounts/{container_code}/rehearsal  -> {"ok", "state", "queued"}
//   GET  /api/accounts/{container_code}/rehearsal  -> {"container_code", "state", "report"}
//   GET  /rehearsal-shots/{container_code}/{filename}  the screenshot, confined to the account's
//                                                       screenshot folder (PNG only)
#include "net/router.h"
#include "web/context.h"

namespace zentrel::web {

void register_rehearsal_routes(net::Router& router, const AppContext& context);

}  // namespace zentrel::web
