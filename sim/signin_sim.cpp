/*
 * Answers login, token check, logout and upload from state held in memory. All four routes lead to
 * handle(), which counts the call, applies a forced status if one is set and then branches on the
 * path. Login puts a fresh token into tokens_, and the other paths look the caller's bearer token
 * up there. Accepted uploads go to disk under upload_dir and are listed in uploads_.
 */
#include "sim/signin_sim.h"

#include <fstream>
#include <random>

#include "net/multipart.h"

namespace zentrel::sim {

namespace asio = boost::asio;
using net::Json;
using net::Response;

namespace {

std::string new_token() {
  static std::mt19937_64 gen{std::random_device{}()};
  static const char* hex = "0123456789abcdef";
  std::string t;
  for (int i = 0; i < 40; ++i) t += hex[gen() % 16];
  return t;
}

// Characters outside letters, digits, '.', '_' and '-' become '_', then leading dots go: "../a
// b.zip" turns into ".._a_b.zip" and ends as "_a_b.zip". A name with nothing left is stored as
// "upload.zip".
std::string safe_name(const std::string& name) {
  std::string out;
  for (char c : name) out += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-') ? c : '_';
  while (!out.empty() && out.front() == '.') out.erase(0, 1);
  return out.empty() ? "upload.zip" : out;
}

}  // namespace

SigninSim::SigninSim(asio::any_io_executor executor, SigninSimOptions options)
    : options_(std::move(options)), server_(executor, router_, net::ServerOptions{options_.host, options_.port, 1024u * 1024u * 1024u}) {
  router_.post("/api/auth/login", [this](const net::Request& r) { return handle(r); });
  router_.get("/api/auth/verify", [this](const net::Request& r) { return handle(r); });
  router_.post("/api/auth/logout", [this](const net::Request& r) { return handle(r); });
  router_.post("/api/upload", [this](const net::Request& r) { return handle(r); });
}

void SigninSim::start() { server_.start(); }

int SigninSim::calls(const std::string& path) const {
  auto it = calls_.find(path);
  return it == calls_.end() ? 0 : it->second;
}

// The header must start with exactly "Bearer ", whose 7 characters are cut off; another scheme or
// spelling counts as no token.
std::optional<std::string> SigninSim::bearer(const net::Request& request) const {
  std::string h = request.header("Authorization");
  if (h.rfind("Bearer ", 0) != 0) return std::nullopt;
  return h.substr(7);
}

asio::awaitable<Response> SigninSim::handle(const net::Request& request) {
  // Counted before any check, so calls() includes forced and refused requests.
  ++calls_[request.path];
  auto forced = forced_.find(request.path);
  if (forced != forced_.end() && forced->second != 0)
    co_return Response::text("forced status " + std::to_string(forced->second), "text/plain", forced->second);

  if (request.path == "/api/auth/login") {
    // Tested before the credentials, so once the limit is reached even the right password gets
    // 429.
    if (failed_logins_ >= options_.max_failed_logins) co_return Response::detail(429, "too many attempts");
    Json body = request.json();
    // A disabled account gets the same answer as a wrong password and also adds to the failure
    // count.
    if (disabled_ || body.value("username", "") != options_.username || body.value("password", "") != options_.password) {
      ++failed_logins_;
      co_return Response::detail(401, "invalid credentials");
    }
    failed_logins_ = 0;
    std::string token = new_token();
    tokens_.insert(token);
    co_return Response::json({{"session_token", token}, {"display_name", options_.display_name}});
  }
  auto token = bearer(request);
  bool valid = token && tokens_.count(*token);
  if (request.path == "/api/auth/verify") {
    if (!valid) co_return Response::detail(401, "session expired");
    co_return Response::json({{"ok", true}, {"username", options_.username}});
  }
  if (request.path == "/api/auth/logout") {
    // Signing out succeeds with an unknown token or none at all.
    if (token) tokens_.erase(*token);
    co_return Response::json({{"ok", true}});
  }
  if (!valid) co_return Response::detail(401, "invalid token");
  co_return upload(request);
}

Response SigninSim::upload(const net::Request& request) {
  std::vector<net::MultipartPart> parts;
  try {
    parts = net::parse_multipart(request.header("Content-Type"), request.body);
  } catch (const std::exception& e) {
    return Response::text(std::string("bad form: ") + e.what(), "text/plain", 400);
  }
  ReceivedUpload up;
  // Points into parts, which must stay unchanged until the data is written. If several file parts
  // match, the last one is used.
  const net::MultipartPart* file = nullptr;
  for (const auto& p : parts) {
    if (p.name == "batch_id" && !p.is_file()) up.batch_id = p.data;
    if (p.name == "file" && p.is_file()) file = &p;
  }
  if (up.batch_id.empty() || !file) return Response::text("batch_id and file are required", "text/plain", 400);
  if (options_.upload_dir.empty()) return Response::text("receiver has no upload folder", "text/plain", 500);
  std::filesystem::create_directories(options_.upload_dir);
  up.filename = file->filename;
  up.content_type = file->content_type;
  up.size = file->data.size();
  // The counter keeps equal names apart within a run: "1_logs.zip", then "2_logs.zip".
  up.saved = std::to_string(++counter_) + "_" + safe_name(file->filename);
  std::ofstream out(options_.upload_dir / up.saved, std::ios::binary);
  out << file->data;
  if (!out) return Response::text("cannot store upload", "text/plain", 500);
  uploads_.push_back(up);
  return Response::json({{"saved", up.saved}});
}

}  // namespace zentrel::sim
