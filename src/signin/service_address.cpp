/*
 * Chooses a service address and decides whether secrets may travel to it. effective_address may
 * return an empty text, which address_problem later reports as missing configuration, so choosing
 * an address does not fail. require_usable_address applies that judgement with the running
 * program's mode and turns a problem into an exception.
 */
#include "signin/service_address.h"

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>

#include "base/text.h"
#include "shell/locations.h"

namespace zentrel::signin {

namespace {

bool is_loopback_host(std::string host) {
  if (base::lower_ascii(host) == "localhost") return true;
  // make_address expects "::1" without the brackets a URL puts around it. Host names are not
  // resolved: other than "localhost", a name fails to parse and counts as another machine.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(host, ec);
  return !ec && address.is_loopback();
}

}  // namespace

std::string effective_address(std::string_view configured, std::string_view built_in, bool packaged) {
  if (!configured.empty()) return std::string(configured);
  return packaged ? std::string() : std::string(built_in);
}

std::optional<std::string> address_problem(std::string_view url, std::string_view setting, bool packaged) {
  const std::string name(setting);
  if (url.empty()) return "no address configured: set " + name + " in the configuration";
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return "invalid address \"" + std::string(url) + "\": set " + name + " to an https:// address";
  const std::string scheme = base::lower_ascii(parsed->scheme());
  if (scheme == "https") return std::nullopt;
  if (scheme != "http") return "unsupported address \"" + std::string(url) + "\": set " + name + " to an https:// address";
  // Outside packaged mode plain http passes for every host.
  if (!packaged || is_loopback_host(std::string(parsed->encoded_host_address()))) return std::nullopt;
  // Quotes only host and port, leaving out the path and any user information in the URL.
  return "refusing to send the password or session token over plain http:// to " +
         std::string(parsed->encoded_host_and_port()) + ": set " + name + " to an https:// address";
}

void require_usable_address(std::string_view url, std::string_view setting) {
  if (auto problem = address_problem(url, setting, shell::mode() == shell::Mode::packaged))
    throw ServiceAddressError(*problem);
}

}  // namespace zentrel::signin
