// The HTTP server core on loopback: a small JSON route over one kept-alive connection and over a
// new connection per request (how the program's own client calls), and ranged answers of a large
// file. The server runs on a thread of its own, the client on the benchmark's thread. Also the
// reading of a long JSON body.
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "base/json_read.h"
#include "bench_util.h"
#include "net/http_client.h"
#include "net/http_message.h"
#include "net/router.h"
#include "server_thread.h"
#include "support/loop.h"
#include "support/temp_dir.h"

namespace zentrel::bench {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr std::uint64_t kLargeFile = 128ull << 20;

asio::awaitable<net::Response> status_route(const net::Request& req) {
  net::Json out = net::Json::object();
  out["ok"] = true;
  out["running"] = 2;
  out["pending"] = 7;
  out["account"] = req.query_param("account").value_or("");
  co_return net::Response::json(out);
}

// The server with its routes and a large file to answer ranges from, made once for the run.
struct Rig {
  testing::TempDir dir{"zentrel-bench-http"};
  net::Router router;
  std::unique_ptr<ServerThread> server;
  std::filesystem::path large;

  Rig() {
    std::string chunk(1 << 20, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 131) ^ (i >> 9));
    large = dir.path() / "large.mp4";
    {
      std::ofstream out(large, std::ios::binary);
      for (std::uint64_t n = 0; n < kLargeFile; n += chunk.size()) out.write(chunk.data(), chunk.size());
    }
    router.get("/api/status", status_route);
    router.get("/media/large.mp4", [file = large](const net::Request& req) -> asio::awaitable<net::Response> {
      co_return net::file_response(req, file);
    });
    server = std::make_unique<ServerThread>(router);
  }
};

Rig& rig() {
  static std::unique_ptr<Rig> r;
  if (!r) {
    r = std::make_unique<Rig>();
    at_end().push_back([] { r.reset(); });
  }
  return *r;
}

// Requests one after another on one kept-alive connection (a blocking Beast client), against the
// same request handed to the router directly, without a socket.
void BM_json_route_keep_alive(benchmark::State& state) {
  Rig& r = rig();
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), r.server->port()));
  http::request<http::string_body> req{http::verb::get, "/api/status?account=42", 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(r.server->port()));
  req.keep_alive(true);
  beast::flat_buffer buffer;
  std::size_t bytes = 0;
  asio::io_context local;
  const net::Request direct = net::Request::make("GET", "/api/status?account=42");
  run_against_floor(
      state,
      [&] {
        http::write(stream, req);
        http::response<http::string_body> res;
        http::read(stream, buffer, res);
        if (res.result_int() != 200 || !res.keep_alive()) state.SkipWithError("unexpected answer or connection closed");
        bytes += res.body().size();
      },
      [&] { benchmark::DoNotOptimize(testing::await_on(local, r.router.handle(direct))); });
  beast::error_code ec;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  state.SetItemsProcessed(state.iterations());
  state.counters["body_bytes"] = state.iterations() ? static_cast<double>(bytes) / state.iterations() : 0;
}

// The program's own client: a new connection per request, nothing pooled.
void BM_json_route_new_connection(benchmark::State& state) {
  Rig& r = rig();
  asio::io_context io;
  net::HttpClient client;
  net::HttpRequest req;
  req.url = r.server->url("/api/status?account=42");
  for (auto _ : state) {
    auto res = testing::await_on(io, client.send(req));
    if (res.status != 200) {
      state.SkipWithError("unexpected answer");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// A byte range of the large file (a video seek in the dashboard), read whole by the client, against
// merely reading the same bytes from the file.
void BM_ranged_file(benchmark::State& state) {
  Rig& r = rig();
  const std::uint64_t length = static_cast<std::uint64_t>(state.range(0)) << 20;
  const std::uint64_t first = kLargeFile / 4;
  asio::io_context io;
  net::ClientOptions options;
  options.body_limit = length + 1024;
  net::HttpClient client(options);
  net::HttpRequest req;
  req.url = r.server->url("/media/large.mp4");
  req.headers = {{"Range", "bytes=" + std::to_string(first) + "-" + std::to_string(first + length - 1)}};
  std::string floor_bytes(length, '\0');
  run_against_floor(
      state,
      [&] {
        auto res = testing::await_on(io, client.send(req));
        if (res.status != 206 || res.body.size() != length) state.SkipWithError("unexpected ranged answer");
      },
      [&] {
        std::ifstream in(r.large, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(first));
        in.read(floor_bytes.data(), static_cast<std::streamsize>(length));
        benchmark::DoNotOptimize(floor_bytes.data());
      });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
}

// Reading a request body that is one long list of small objects (a submission's items): the time
// should grow with the items, not with their square.
void BM_read_list_of_objects(benchmark::State& state) {
  std::string body = "{\"items\":[";
  for (int64_t i = 0; i < state.range(0); ++i) body += std::string(i ? "," : "") + R"({"path":"/videos/clip.mp4"})";
  body += "]}";
  for (auto _ : state) benchmark::DoNotOptimize(base::parse_outside_json(body));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_json_route_keep_alive)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_json_route_new_connection)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ranged_file)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_read_list_of_objects)->Arg(5000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zentrel::bench

ZENTREL_BENCHMARK_MAIN("zentrel-http_bench.log")
