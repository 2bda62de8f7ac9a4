#pragma once
// The routes behind one batch's page, sending failed videos again, the week calendar and the
// intake's pre-flight check:
//   GET  /api/task/{area}/{job_id}/detail   the batch's page data (web/batch_detail.h)
//   GET  /api/task/{area}/{job_id}/resend   which failed videos would go again, and which the
//                                           posting ledger refuses (posted) or flags (outcome unknown)
//   POST /api/task/{area}/{job_id}/resend   makes the new batch: {"publish_mode", "first_schedule_at",
//                                           "include_unknown"}
//   GET  /api/calendar?week_start=YYYY-MM-DD the week's posts per account (web/calendar.h)
//   POST /api/preflight                     problems per file of a submission before it is made
#include "net/router.h"
#include "web/context.h"

namespace zentrel::web {

void register_detail_routes(net::Router& router, const AppContext& context);

}  // namespace zentrel::web
