#pragma once
// Where the organisation's services (sign-in and log receiver) are reached, and whether a password
// or token may travel there. The packaged program has no built-in addresses (the ones in defaults.h
// name the development stand-ins) and sends secrets only over https:// or to this machine.
#include <optional>
#include <string>
#include <string_view>

#include "net/errors.h"

namespace zentrel::signin {

// The address cannot carry the operator's secrets: none is configured, or it is plain http:// to
// another machine. Answered 503 with a text that names the setting to change.
class ServiceAddressError : public net::HttpError {
 public:
  explicit ServiceAddressError(const std::string& message) : net::HttpError(503, message) {}
};

// The configured address, or in development the built-in one; empty when neither applies.
std::string effective_address(std::string_view configured, std::string_view built_in, bool packaged);

// Why the address may not carry a password or token (naming `setting`), or nullopt when it may:
// empty, not an http(s) URL, or http:// to a host other than localhost/127.0.0.0/8/[::1] while
// `packaged`.
std::optional<std::string> address_problem(std::string_view url, std::string_view setting, bool packaged);

// Throws ServiceAddressError with the problem of the address in the running program, if any.
void require_usable_address(std::string_view url, std::string_view setting);

}  // namespace zentrel::signin
