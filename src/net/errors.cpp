/*
 * Looks up Beast's reason phrase for a numeric status; unknown codes get Beast's placeholder text.
 */
#include "net/errors.h"

#include <boost/beast/http/status.hpp>

namespace zentrel::net {

std::string reason_phrase(int status) {
  auto text = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  return std::string(text);
}

}  // namespace zentrel::net
