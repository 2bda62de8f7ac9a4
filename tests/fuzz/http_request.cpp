/*
 * Treats the input as up to four requests sent back to back on one connection. Each pass cuts one
 * request off the front of the data, runs the router's coroutine for it to the end, and checks the
 * status, the headers and the place of any file in the answer. Bytes that do not form a complete
 * request end the input without a finding. The router and the io_context are function statics,
 * built on first use and shared by later inputs.
 */
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "fuzz_targets.h"
#include "net/errors.h"
#include "net/multipart.h"
#include "net/router.h"
#include "net/validation.h"

namespace zentrel::fuzz {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

// A router shaped like the dashboard's: a gate in front, routes with path parameters, typed query
// parameters, validated JSON bodies, a multipart form, cookies, a failing handler and static files.
const net::Router& router() {
  static const net::Router r = [] {
    net::Router r;
    r.use([](const net::Request& req, net::Next next) -> asio::awaitable<net::Response> {
      // rfind from position 0 can match only at the start, so this is a prefix test:
      // /api/private/whoami needs the cookie, /x/api/private/ does not.
      if (req.path.rfind("/api/private/", 0) == 0 && req.cookie("zrl_session") != "token")
        throw net::HttpError(401, "not logged in");
      co_return co_await next(req);
    });
    r.get("/api/batches/{job_id}/videos/{index}", [](const net::Request& req) -> asio::awaitable<net::Response> {
      net::Json out = net::Json::object();
      out["job_id"] = req.path_param("job_id");
      out["index"] = req.path_param("index");
      out["limit"] = net::query_int(req, "limit", 50);
      out["all"] = net::query_bool(req, "all", false);
      out["q"] = net::query_string(req, "q", "");
      co_return net::Response::json(out);
    });
    r.post("/api/submit", [](const net::Request& req) -> asio::awaitable<net::Response> {
      static const net::Schema schema{
          net::Field::required_field("folder", net::FieldType::String),
          net::Field::optional_field("count", net::FieldType::Integer, 1, false),
          net::Field::optional_field("ratio", net::FieldType::Number),
          net::Field::optional_field("skip_music", net::FieldType::Boolean, false, false),
          net::Field::optional_field("files", net::FieldType::Array).of(net::FieldType::String),
          net::Field::optional_field("options", net::FieldType::Object),
          net::Field::optional_field("extra", net::FieldType::Any),
      };
      co_return net::Response::json(net::validate_body(req, schema));
    });
    r.post("/api/upload", [](const net::Request& req) -> asio::awaitable<net::Response> {
      std::vector<net::MultipartPart> parts;
      try {
        parts = net::parse_multipart(req.header("Content-Type"), req.body);
      } catch (const std::runtime_error& e) {
        // Gives the form reader's refusal a status of its own, so that it differs from the plain
        // runtime_error thrown by /api/fails.
        throw net::HttpError(400, e.what());
      }
      net::Json names = net::Json::array();
      for (const auto& p : parts) names.push_back(p.name);
      co_return net::Response::json(names);
    });
    r.get("/api/private/whoami", [](const net::Request& req) -> asio::awaitable<net::Response> {
      co_return net::Response::json(net::Json{{"cookies", req.cookies().size()}});
    });
    r.get("/api/fails", [](const net::Request&) -> asio::awaitable<net::Response> {
      throw std::runtime_error("handler failed");
      // Unreachable, but a co_return makes the lambda a coroutine: the throw then happens when the
      // router awaits it, not while it is being called.
      co_return net::Response{};
    });
    r.mount_static("/static", fixture_dir() / "static");
    return r;
  }();
  return r;
}

// Parses one request from the bytes as the server's connection does (same parser; a limit that lets deep
// bodies through, below the server's so that one input stays quick).
std::optional<net::Request> parse(std::string_view& data) {
  http::request_parser<http::string_body> parser;
  parser.body_limit(1024 * 1024);
  // Without eager, put stops after the header and leaves the body unread.
  parser.eager(true);
  boost::beast::error_code ec;
  std::size_t used = parser.put(asio::buffer(data.data(), data.size()), ec);
  if (ec == http::error::need_more) {
    data.remove_prefix(used);
    // No more bytes will come, so end of input replaces need_more with a final verdict; a header
    // cut short becomes an error.
    parser.put_eof(ec);
  } else {
    data.remove_prefix(used);
  }
  // put can succeed and still stop inside a body, as with Content-Length: 10 and four bytes
  // present, so is_done is checked as well.
  if (ec || !parser.is_done()) return std::nullopt;
  auto req = parser.release();
  net::HeaderList headers;
  for (const auto& f : req) headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  return net::Request::make(std::string(req.method_string()), std::string(req.target()), req.body(),
                            std::move(headers));
}

net::Response answer(net::Request request) {
  static asio::io_context io;
  std::optional<net::Response> response;
  std::exception_ptr failure;
  // The callback writes to locals by reference, which holds because run() below finishes before
  // this function returns.
  asio::co_spawn(io, router().handle(std::move(request)), [&](std::exception_ptr e, net::Response r) {
    failure = e;
    response = std::move(r);
  });
  // run() leaves the shared context stopped when it runs out of work; without restart the next
  // input's coroutine would not be run.
  io.restart();
  io.run();
  FUZZ_CHECK(!failure);  // the router maps every failure to an answer
  FUZZ_CHECK(response.has_value());
  return std::move(*response);
}

// A CR or LF inside a name or value would end the header line early once written out.
bool clean_header_text(const std::string& s) { return s.find_first_of("\r\n") == std::string::npos; }

}  // namespace

// Raw bytes as they arrive on a kept-alive connection: each request parsed, routed and answered.
void http_request(std::string_view data) {
  quiet_logs();
  const auto served_root = fixture_dir() / "static";
  for (int i = 0; i < 4 && !data.empty(); ++i) {
    auto request = parse(data);
    if (!request) return;
    net::Response r = answer(std::move(*request));
    FUZZ_CHECK(r.status >= 100 && r.status <= 599);
    for (const auto& [name, value] : r.headers) FUZZ_CHECK(clean_header_text(name) && clean_header_text(value));
    if (r.file) {
      auto rel = std::filesystem::relative(r.file->path, served_root);
      // The empty test comes first because an empty path has no first component to read. A file
      // beside the root gives ../outside.txt, whose first component fails the check.
      FUZZ_CHECK(!rel.empty() && *rel.begin() != "..");
    }
  }
}

}  // namespace zentrel::fuzz
