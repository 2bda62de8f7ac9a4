#pragma once
// A stand-in for the organisation's sign-in service and log receiver, for tests and the demo:
// POST /api/auth/login, GET /api/auth/verify, POST /api/auth/logout, POST /api/upload.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "net/http_server.h"

namespace zentrel::sim {

struct SigninSimOptions {
  std::string host = "127.0.0.1";
  unsigned short port = 0;
  std::string username = "demo";
  std::string password = "demo-password";
  std::string display_name = "Demo Operator";
  std::filesystem::path upload_dir;  // where received bundles are stored (required for uploads)
  int max_failed_logins = 5;         // further attempts answer 429
};

struct ReceivedUpload {
  std::string batch_id;
  std::string filename;
  std::string content_type;
  std::string saved;  // the stored file's name
  std::size_t size = 0;
};

class SigninSim {
 public:
  SigninSim(boost::asio::any_io_executor executor, SigninSimOptions options = {});
  void start();
  void stop() { server_.stop(); }
  unsigned short port() const { return server_.port(); }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }

  // Knobs.
  void expire_sessions() { tokens_.clear(); }  // every held token now gets 401
  void set_forced_status(const std::string& path, int status) { forced_[path] = status; }  // 0 clears
  void set_account_disabled(bool disabled) { disabled_ = disabled; }

  // What happened.
  int calls(const std::string& path) const;
  const std::vector<ReceivedUpload>& uploads() const { return uploads_; }
  bool token_valid(const std::string& token) const { return tokens_.count(token) > 0; }

 private:
  boost::asio::awaitable<net::Response> handle(const net::Request& request);
  net::Response upload(const net::Request& request);
  std::optional<std::string> bearer(const net::Request& request) const;

  SigninSimOptions options_;
  net::Router router_;
  net::HttpServer server_;
  std::set<std::string> tokens_;
  std::map<std::string, int> forced_;
  std::map<std::string, int> calls_;
  std::vector<ReceivedUpload> uploads_;
  int failed_logins_ = 0;
  bool disabled_ = false;
  unsigned counter_ = 0;
};

}  // namespace zentrel::sim
