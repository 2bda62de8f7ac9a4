#pragma once
// The monitoring endpoints: progress per account and per day, counters, the batch list, one batch's
// record, cancelling a batch, the screenshots of failed videos, and the failure categories with
// their labels.
#include "net/router.h"
#include "web/context.h"

namespace zentrel::web {

void register_monitoring_routes(net::Router& router, const AppContext& context);

}  // namespace zentrel::web
