#pragma once
// The intake API: HubStudio status and accounts, the folder navigator, scanning, file playback,
// music names, the schedule preview and batch submission.
#include "net/router.h"
#include "web/context.h"

namespace zentrel::web {

// GET /api/hubstudio-status, GET /api/accounts, POST /api/scan, POST /api/list-dirs,
// GET /api/file, GET /api/music-favorites, POST /api/submit, POST /api/preview-schedule.
void register_intake_routes(net::Router& router, const AppContext& context);

}  // namespace zentrel::web
