#pragma once
// Outgoing HTTP and HTTPS requests on the loop. Every call opens its own connection and closes it
// afterwards; nothing is pooled. HTTPS checks the peer's certificate against the system's CA store
// (plus an optional extra CA file) and its host name, and sends SNI.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "net/errors.h"
#include "net/multipart.h"

namespace zentrel::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds write_timeout{30000};  // sending the request
  std::chrono::milliseconds read_timeout{30000};   // awaiting and reading the reply
  std::size_t body_limit = 64u * 1024u * 1024u;     // larger answers fail
  std::optional<std::filesystem::path> extra_ca_file;  // trusted in addition to the system store

  // The same time-out for every stage.
  static ClientOptions with_timeout(std::chrono::milliseconds t) {
    ClientOptions o;
    o.connect_timeout = o.write_timeout = o.read_timeout = t;
    return o;
  }
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  std::vector<BodyPiece> body_pieces;  // when not empty, the body instead of `body`, files streamed from disk
  std::string content_type;  // sets Content-Type when not empty
};

struct HttpResponse {
  int status = 0;
  Headers headers;
  std::string body;
  // The first header of that name (case-insensitive), or "".
  std::string header(const std::string& name) const;
  bool ok() const { return status >= 200 && status <= 299; }
  // The body parsed as JSON (throws nlohmann's parse error when it is not JSON).
  nlohmann::ordered_json json() const;
};

// Throws HttpStatusError ("HTTP <status> from <METHOD> <url>: <start of body>") unless 2xx.
void raise_for_status(const HttpResponse& response, const HttpRequest& request);

class HttpClient {
 public:
  explicit HttpClient(ClientOptions options = {});
  const ClientOptions& options() const { return options_; }

  // Sends the request and returns the answer whatever its status. Throws ConnectError,
  // TimeoutError or HttpClientError on transport failures.
  boost::asio::awaitable<HttpResponse> send(HttpRequest request) const;

  // JSON in, JSON out; a status outside 2xx raises HttpStatusError.
  boost::asio::awaitable<nlohmann::ordered_json> post_json(std::string url, nlohmann::ordered_json body,
                                                           Headers headers = {}) const;
  boost::asio::awaitable<nlohmann::ordered_json> get_json(std::string url, Headers headers = {}) const;

  // A multipart/form-data POST; the answer is returned whatever its status. Parts added from files
  // are streamed from disk, never held in memory whole.
  boost::asio::awaitable<HttpResponse> post_multipart(std::string url, MultipartForm form,
                                                      Headers headers = {}) const;

 private:
  ClientOptions options_;
};

}  // namespace zentrel::net
