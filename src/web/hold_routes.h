#pragma once
// Accounts on hold (batch_store/account_holds.h), as the dashboard shows and lifts them.
//   GET  /api/holds        -> {"holds": [{"container_code", "account_name", "category", "error",
//                             "held_at", "batch_id"}...]}, newest first
//   POST /api/holds/lift   {"container_codes": [..]} -> {"lifted": [..]}: the accounts that were held;
//                          their queued batches are claimed again at the worker's next poll
#include "batch_store/account_holds.h"
#include "net/router.h"
#include "web/context.h"

namespace zentrel::web {

// Every hold as the listing above shows it.
nlohmann::ordered_json holds_json(batch_store::AccountHolds& holds);

void register_hold_routes(net::Router& router, const AppContext& context);

}  // namespace zentrel::web
