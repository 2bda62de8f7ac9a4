#pragma once
// The web application served over loopback from a thread of this test, on a private program root
// (configuration, HOME, templates and static files linked from the source tree).
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "net/http_server.h"
#include "support/http_fetch.h"
#include "support/test_root.h"
#include "web/app.h"

namespace zentrel::testing {

// A loop on a thread of its own, for stand-ins that a test runs beside the web server. Objects
// made on it are made and dropped through `run` so that they only ever see their own thread.
class LoopThread {
 public:
  LoopThread() : thread_([this] { io_.run(); }) {}
  ~LoopThread() {
    guard_.reset();
    io_.stop();
    thread_.join();
  }
  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  template <class F>
  auto run(F f) {
    return boost::asio::post(io_, boost::asio::use_future(std::move(f))).get();
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_{io_.get_executor()};
  std::thread thread_;
};

class WebServer {
 public:
  // With `embed_worker` the application's start hook runs as in the program, so the worker's
  // dispatcher runs on the server's loop until the server is dropped.
  explicit WebServer(const shell::Settings& settings, bool embed_worker = false)
      : WebServer(ConfigText{shell::settings_yaml(settings)}, embed_worker) {}
  explicit WebServer(const ConfigText& config, bool embed_worker = false) : root_(config) {
    namespace fs = std::filesystem;
    fs::path src = fs::path(std::getenv("ZENTREL_SOURCE_DIR")) / "src";
    fs::create_directory_symlink(src / "templates", root_.root() / "src" / "templates");
    fs::create_directory_symlink(src / "static", root_.root() / "src" / "static");
    app_ = std::make_unique<web::App>();
    server_ = std::make_unique<net::HttpServer>(io_.get_executor(), app_->router());
    server_->start();
    if (embed_worker) app_->startup(io_.get_executor());
    thread_ = std::thread([this] { io_.run(); });
  }
  ~WebServer() {
    auto done = boost::asio::post(io_, boost::asio::use_future([this] { server_->stop(); }));
    done.wait();
    if (app_->worker_embedded()) boost::asio::co_spawn(io_, app_->shutdown(), boost::asio::use_future).wait();
    guard_.reset();
    io_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + path;
  }
  net::HttpResponse get(const std::string& path, net::Headers headers = {}) const {
    return http_get(url(path), std::move(headers));
  }
  net::HttpResponse post(const std::string& path, const nlohmann::ordered_json& body, net::Headers headers = {}) const {
    return http_post_json(url(path), body, std::move(headers));
  }

  const TestRoot& root() const { return root_; }
  std::filesystem::path home() const { return root_.home(); }

 private:
  TestRoot root_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_{io_.get_executor()};
  std::unique_ptr<web::App> app_;
  std::unique_ptr<net::HttpServer> server_;
  std::thread thread_;
};

// The configuration of the web tests: post scheduling on, no music, no sign-in.
inline shell::Settings web_config(const std::string& hubstudio_url = "http://127.0.0.1:9") {
  shell::Settings s = default_settings();
  s.paths.default_scan = "~/Videos";
  s.video_extensions = {".mp4", ".mov"};
  s.hubstudio.base_url = hubstudio_url;
  s.hubstudio.timeout_seconds = 5;
  s.tiktok.caption_template = "#fyp <b>";
  s.tiktok.schedule.enabled = true;
  s.tiktok.music.enabled = false;
  s.auth.enabled = false;
  s.web.reset();
  return s;
}

}  // namespace zentrel::testing
