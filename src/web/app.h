#pragma once
// The web application: one router carrying the sign-in endpoints, the session gate, every API
// area's routes, the two pages and the static files, plus the start/stop hook that embeds the
// worker. `serve` runs it behind the HTTP server until the process is asked to stop.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/interruption.h"
#include "base/task.h"
#include "net/router.h"
#include "web/context.h"

namespace zentrel::web {

inline constexpr const char* APP_TITLE = "Zentrel";

struct AppOptions {
  // The folder holding src/templates and src/static; the bundle root when unset.
  std::optional<std::filesystem::path> bundle_root;
};

class App {
 public:
  // Reads the configuration into a context (make_app_context) unless one is given.
  explicit App(AppOptions options = {});
  App(AppOptions options, AppContext context);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The whole request pipeline: gate -> routes -> static files, inside the failure mapper.
  const net::Router& router() const { return router_; }

  // Start hook: unless ZENTREL_DEV is exactly "1", starts the worker's dispatcher on the executor
  // with the context's settings, sign-in client, uploaders and health record.
  void startup(const boost::asio::any_io_executor& executor);
  // Stop hook: stops the worker (worker::stop_worker: a wind-down of at most
  // worker::WORKER_STOP_LIMIT_SECONDS, then a cancel). A failure the worker had ended with on its own
  // is thrown from here; its cancellation is absorbed.
  boost::asio::awaitable<void> shutdown();
  // Whether a worker task was started (for tests).
  bool worker_embedded() const { return worker_.valid(); }
  const AppContext& context() const { return context_; }

 private:
  AppContext context_;
  net::Router router_;
  base::Task worker_;
  base::Task notices_;  // desktop notices of the embedded worker's health
  base::Interruption interruption_;  // the stop the embedded worker was started with
};

// Every route of the application, in one list (pages, sign-in, intake, monitoring, diagnostics),
// after the session gate. Exposed so that tests can build the same router as the program.
void register_all_routes(net::Router& router, const std::filesystem::path& bundle_root, const AppContext& context);

// Runs the application on host:port on the calling thread until SIGINT or SIGTERM: binds, runs the
// start hook, serves, then stops accepting, runs the stop hook and returns. Reads the configuration
// once, at the start. Throws std::system_error when the address cannot be bound, and what the stop
// hook throws.
void serve(const std::string& host, unsigned short port);

}  // namespace zentrel::web
