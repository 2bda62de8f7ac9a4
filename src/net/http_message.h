#pragma once
// Requests and answers of the dashboard's HTTP server, free of any socket so that handlers and
// the router can be exercised directly in tests.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zentrel::net {

using Json = nlohmann::ordered_json;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;  // upper case
  std::string target;  // as sent: path and query
  std::string path;    // percent-decoded path
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  HeaderList headers;
  std::string body;
  std::map<std::string, std::string> path_params;  // filled by the router
  std::string remote;  // "address:port" of the peer; empty in tests
  unsigned short local_port = 0;  // the port the connection reached; 0 when not from a socket

  // Builds a request from a method and target ("/api/x?a=1"); for tests and the server.
  static Request make(std::string method, std::string target, std::string body = {}, HeaderList headers = {});

  std::string header(const std::string& name) const;  // first of that name, case-insensitive, or ""
  std::optional<std::string> query_param(const std::string& name) const;
  const std::string& path_param(const std::string& name) const;  // throws std::out_of_range
  std::map<std::string, std::string> cookies() const;
  std::optional<std::string> cookie(const std::string& name) const;
  // The body as JSON; a body that is not JSON raises ValidationError (422, "json_invalid").
  Json json() const;
};

struct Cookie {
  std::string name;
  std::string value;
  std::optional<long long> max_age;
  std::string path = "/";
  bool http_only = false;
  std::string same_site = "lax";  // "lax", "strict", "none" or "" to leave out
  bool secure = false;
};

// A file sent from disk: `length` bytes from `offset`.
struct FileBody {
  std::filesystem::path path;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct Response {
  int status = 200;
  HeaderList headers;
  std::string body;
  std::optional<FileBody> file;

  static Response json(const Json& value, int status = 200);
  static Response text(std::string body, std::string content_type = "text/plain; charset=utf-8", int status = 200);
  static Response html(std::string body, int status = 200);
  static Response bytes(std::string data, std::string content_type, HeaderList extra_headers = {});
  static Response redirect(const std::string& location, int status = 307);
  // {"detail": detail} with the status.
  static Response detail(int status, const Json& detail);

  std::string header(const std::string& name) const;
  void set_header(const std::string& name, std::string value);  // replaces any of that name
  void add_header(const std::string& name, std::string value);  // adds another one
  void set_cookie(const Cookie& cookie);
  void delete_cookie(const std::string& name, const std::string& path = "/");
};

// Answers a file from disk, honouring a single byte range ("Range: bytes=a-b", "a-", "-n"):
// 200 with Accept-Ranges, or 206 with Content-Range, or 416 for a range past the end. The content
// type follows the extension unless given. A missing file raises HttpError 404 "Not Found".
Response file_response(const Request& request, const std::filesystem::path& path,
                       std::string content_type = {});

// Percent-decoding of a path segment or query part ("+" as blank only when `plus_as_space`).
std::string url_decode(std::string_view text, bool plus_as_space = false);

}  // namespace zentrel::net
