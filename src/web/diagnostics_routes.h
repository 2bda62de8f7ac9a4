#pragma once
// The front end's log events, the batch bundle download, and sending bundles to the log receiver.
#include <string>

#include "net/router.h"

namespace zentrel::web {

// log_upload.url, or the built-in receiver address when it is empty or absent.
std::string log_upload_url();

void register_diagnostics_routes(net::Router& router);

}  // namespace zentrel::web
