#pragma once
// The first step of every request: the dashboard answers only requests addressed to it by a name
// it owns and, for anything that can change state, sent by its own pages. A page of another site
// in the operator's browser (or one that rebinds its own name to 127.0.0.1) is refused before the
// session gate or any handler runs.
//   Host not one of 127.0.0.1, localhost, [::1] or the configured web.host, with the listening
//   port                                                          -> 421, short text
//   non-GET/HEAD with Origin of another origin or "null", or Sec-Fetch-Site cross-site/same-site
//                                                                 -> 403 {"detail": ...}
//   non-GET/HEAD with a body that is not application/json        -> 415 {"detail": ...}
// HTML answers carry a Content-Security-Policy that admits only the dashboard's own scripts and
// styles. The checks are plain functions of the request so that they can be driven without a socket.
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "net/http_message.h"
#include "net/router.h"

namespace zentrel::web {

inline constexpr const char* CONTENT_SECURITY_POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
    "media-src 'self' blob:; connect-src 'self'; object-src 'none'; base-uri 'none'; "
    "frame-ancestors 'none'; form-action 'self'";

// The refusal for the request, or nullopt when it may go on. `configured_host` is web.host (empty
// when not configured); the port to match is the request's local_port (any port when it is 0,
// that is when the request did not come through a socket).
std::optional<net::Response> guard_refusal(const net::Request& request, std::string_view configured_host);

// True for a Host header value naming `port` on loopback or on `configured_host`.
bool is_own_host(std::string_view host_header, unsigned short port, std::string_view configured_host);

// The middleware; `configured_host` is web.host, empty when the configuration names none.
net::Middleware request_guard(std::string configured_host);

}  // namespace zentrel::web
