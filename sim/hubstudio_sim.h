#pragma once
// A stand-in for HubStudio's local API, for tests and the demo: the environment list (paged), and
// browser start/stop, where a start launches a real headless Chromium with its own profile and
// answers its real DevTools port. Knobs make it fail the way HubStudio fails.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "net/http_server.h"
#include "sim/chromium_process.h"

namespace zentrel::sim {

using Json = nlohmann::ordered_json;

struct HubStudioSimOptions {
  std::string host = "127.0.0.1";
  unsigned short port = 0;
  std::vector<Json> environments;  // the records listed, in order
  ChromiumOptions chromium;        // flags etc. for every browser started
  // The page a started browser opens, per container code (e.g. an upload-page stand-in);
  // chromium.start_url when not set or empty.
  std::function<std::string(long long container_code)> start_url;
};

class HubStudioSim {
 public:
  HubStudioSim(boost::asio::any_io_executor executor, HubStudioSimOptions options = {});
  ~HubStudioSim();  // stops every browser it started
  HubStudioSim(const HubStudioSim&) = delete;
  HubStudioSim& operator=(const HubStudioSim&) = delete;

  void start();
  void stop();
  unsigned short port() const { return server_.port(); }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }

  // Environments: given records, or `count` generated ones (containerCode from first_code upward).
  void set_environments(std::vector<Json> records) { options_.environments = std::move(records); }
  void generate_environments(int count, long long first_code = 1000);
  static Json make_environment(long long code, const std::string& name = "");

  // Failure knobs. A failure answers HTTP 200 with {"code": code, "msg": msg} for calls to `path`
  // ("/api/v1/browser/start", ...); `times` < 0 means every call until cleared.
  void fail(const std::string& path, Json code, std::string msg, int times = -1);
  void clear_failures() { failures_.clear(); }
  void set_omit_debugging_port(bool omit) { omit_port_ = omit; }
  void set_code_as_text(bool text) { code_as_text_ = text; }   // answers "code": "0"
  void set_omit_code(bool omit) { omit_code_ = omit; }          // answers without "code"
  void set_delay(std::chrono::milliseconds delay) { delay_ = delay; }
  void set_http_status(int status) { http_status_ = status; }   // 200 unless changed

  // What was asked: one entry per call, {"path":..., "body":...}.
  const std::vector<Json>& calls() const { return calls_; }
  std::size_t calls_to(const std::string& path) const;
  // The running browser of an environment.
  ChromiumProcess* browser(long long container_code);
  std::size_t running_browsers() const { return browsers_.size(); }

 private:
  struct Failure {
    Json code;
    std::string msg;
    int times;
  };
  boost::asio::awaitable<net::Response> handle(const net::Request& request);
  boost::asio::awaitable<Json> answer(const std::string& path, const Json& body);
  Json envelope(Json data) const;

  boost::asio::any_io_executor executor_;
  HubStudioSimOptions options_;
  net::Router router_;
  net::HttpServer server_;
  std::map<std::string, Failure> failures_;
  bool omit_port_ = false;
  bool code_as_text_ = false;
  bool omit_code_ = false;
  int http_status_ = 200;
  std::chrono::milliseconds delay_{0};
  std::vector<Json> calls_;
  std::map<long long, std::unique_ptr<ChromiumProcess>> browsers_;
};

}  // namespace zentrel::sim
