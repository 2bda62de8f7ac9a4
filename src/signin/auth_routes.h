#pragma once
// The sign-in endpoints under "/api/auth": login, logout, me, status.
#include "net/router.h"
#include "signin/context.h"

namespace zentrel::signin {

void register_auth_routes(net::Router& router, SigninContext signin);

}  // namespace zentrel::signin
