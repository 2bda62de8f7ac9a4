#pragma once
// The front end's log events, the batch bundle download, and sending bundles to the log receiver.

#include "net/router.h"
#include "web/context.h"

namespace zentrel::web {

// The bundles are sent to the context's log receiver with its sign-in session.
void register_diagnostics_routes(net::Router& router, const AppContext& context);

}  // namespace zentrel::web
