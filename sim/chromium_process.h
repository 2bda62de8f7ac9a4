#pragma once
// A headless Chromium of our own for tests and the stand-ins: its own temporary profile folder and
// private HOME, DevTools on an ephemeral port read from DevToolsActivePort.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/child_process.h"

namespace zentrel::sim {

struct ChromiumOptions {
  // The browser binary; the environment variable ZENTREL_CHROMIUM overrides the default.
  std::string binary = "/usr/bin/chromium";
  std::vector<std::string> extra_flags;
  std::string start_url = "about:blank";
  std::chrono::milliseconds startup_timeout{30000};
  bool headless = true;
};

class ChromiumProcess {
 public:
  // Starts the browser and waits (on this thread) until its DevTools port is known. Throws
  // std::runtime_error when it does not come up in time.
  static std::unique_ptr<ChromiumProcess> launch(ChromiumOptions options = {});
  // The same, waiting on the loop.
  static boost::asio::awaitable<std::unique_ptr<ChromiumProcess>> launch_async(ChromiumOptions options = {});

  ChromiumProcess(const ChromiumProcess&) = delete;
  ChromiumProcess& operator=(const ChromiumProcess&) = delete;
  ~ChromiumProcess();  // stops the browser and removes its folders

  int port() const { return port_; }
  pid_t pid() const { return child_.pid(); }
  std::string http_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::filesystem::path& profile_dir() const { return profile_; }
  bool running() { return child_.running(); }

  // SIGTERM, a grace period, then SIGKILL to the whole process group; waits until it has ended.
  void stop();
  boost::asio::awaitable<void> stop_async();

 private:
  ChromiumProcess() = default;
  static std::unique_ptr<ChromiumProcess> start(const ChromiumOptions& options);
  bool poll_port();
  void remove_folders();

  std::filesystem::path root_;  // temporary folder holding profile/ and home/
  std::filesystem::path profile_;
  base::ChildProcess child_;
  int port_ = 0;
};

}  // namespace zentrel::sim
