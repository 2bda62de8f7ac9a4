/*
 * Builds the request pipeline and runs the process around it. The App constructor fills the router
 * through register_all_routes, serve hands that router to the HTTP server, and startup then spawns
 * the listing's read-ahead, the dispatcher and the health notices on the same io_context. When the
 * process is asked to stop, the server is stopped first and the coroutine of shutdown ends the
 * worker. worker_ and interruption_ carry the running worker from startup to shutdown.
 */
#include "web/app.h"

#include <cstdlib>
#include <exception>
#include <functional>

#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

#include "base/heap.h"
#include "base/log.h"
#include "base/spawn.h"
#include "net/http_server.h"
#include "shell/locations.h"
#include "web/bundles.h"
#include "web/detail_routes.h"
#include "web/diagnostics_routes.h"
#include "web/hold_routes.h"
#include "web/intake.h"
#include "web/monitoring_routes.h"
#include "web/pages.h"
#include "web/rehearsal_routes.h"
#include "web/request_guard.h"
#include "web/templates.h"
#include "worker/dispatcher.h"
#include "worker/health.h"
#include "worker/health_notices.h"
#include "worker/quit.h"
#include "signin/auth_routes.h"
#include "signin/session_gate.h"

namespace zentrel::web {
namespace asio = boost::asio;

namespace {

const log::UnitLogger logger{"web"};

bool dev_mode() {
  const char* dev = std::getenv("ZENTREL_DEV");
  return dev != nullptr && std::string(dev) == "1";
}

// An exception_ptr has to be rethrown to be looked at. Asio's operation_aborted is the one error
// taken as a cancellation; other codes and other exception types give false.
bool is_cancellation(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

}  // namespace

void register_all_routes(net::Router& router, const std::filesystem::path& bundle_root, const AppContext& context) {
  auto templates = std::make_shared<const Templates>(bundle_root / "src" / "templates");
  // The request guard is added first and the session gate second, both ahead of the routes. A new
  // route belongs below these two lines.
  router.use(request_guard(context.web ? context.web->host : std::string()));
  router.use(signin::auth_gate(context.signin));
  signin::register_auth_routes(router, context.signin);
  register_page_routes(router, templates, context);
  register_intake_routes(router, context);
  register_monitoring_routes(router, context);
  register_diagnostics_routes(router, context);
  register_detail_routes(router, context);
  register_rehearsal_routes(router, context);
  register_hold_routes(router, context);
  router.mount_static("/static", bundle_root / "src" / "static");
}

App::App(AppOptions options) : App(std::move(options), make_app_context()) {}

App::App(AppOptions options, AppContext context) : context_(std::move(context)) {
  // The routes get the stored context_, because the parameter has been moved from by now.
  register_all_routes(router_, options.bundle_root.value_or(shell::PROJECT_ROOT()), context_);
}

void App::startup(const asio::any_io_executor& executor) {
  // Months of records take seconds to read the first time: read them now, while the browser opens
  // and the operator signs in, so the first look at the progress views finds them read.
  if (auto listing = context_.listing) {
    std::function<void()> read_ahead = [listing] { listing->refresh(); };
    base::spawn_logged(executor, write_off_loop(std::move(read_ahead)), logger(), "the batch listing could not be read ahead");
  }
  // Returning here leaves worker_ and notices_ invalid, which shutdown takes as nothing to stop.
  // The read-ahead above runs in dev mode too.
  if (dev_mode()) {
    logger()->info("lifespan: ZENTREL_DEV=1, worker NOT embedded");
    context_.health->note_worker_not_embedded();
    return;
  }
  worker::DispatcherContext dispatcher = context_.dispatcher();
  // Copied out before dispatcher is moved away, so that shutdown can hand stop_worker the same
  // interruption the worker was started with.
  interruption_ = dispatcher.interruption;
  worker_ = worker::start_dispatcher(executor, std::move(dispatcher));
  logger()->info("lifespan: embedded worker task started");
  std::function<worker::HealthState()> snapshot = [health = context_.health] { return health->state(); };
  notices_ = base::Task::spawn(executor, worker::watch_health(snapshot, context_.notifications, context_.seams));
}

asio::awaitable<void> App::shutdown() {
  // A worker stopped on purpose is no news for the operator.
  if (notices_.valid()) notices_.cancel();
  if (!worker_.valid()) co_return;
  base::Task task = worker_;
  // Cleared before the wait below, so a second shutdown returns early and worker_embedded is
  // already false while the worker winds down.
  worker_ = {};
  // Must be read before stop_worker, since afterwards it could no longer tell a worker that ended
  // by itself from one that was stopped. A cancellation is absorbed for a worker still running
  // here; one that had already ended has its error rethrown whatever it was.
  bool ended_before = task.done();
  co_await worker::stop_worker(task, interruption_);
  if (auto failure = task.error(); failure && (ended_before || !is_cancellation(failure)))
    std::rethrow_exception(failure);
  logger()->info("lifespan: embedded worker stopped");
}

void serve(const std::string& host, unsigned short port) {
  base::return_large_blocks_promptly();
  asio::io_context io;
  // Declared between io and server, so the server is destroyed before the router it was given, and
  // io last.
  App app;
  net::ServerOptions options;
  options.host = host;
  options.port = port;
  // The launcher's configuration need not have a web block (it binds its own address).
  if (const auto& web = app.context().web) options.max_connections = static_cast<std::size_t>(web->max_connections);
  net::HttpServer server(io.get_executor(), app.router(), options);
  server.start();
  logger()->info("serving on http://{}:{}", host, server.port());
  // Comes after the server has started, so an address that cannot be bound throws before any
  // worker exists.
  app.startup(io.get_executor());

  auto stop = [&] {
    server.stop();
    return app.shutdown();
  };
  if (auto stop_failure = worker::run_until_signalled(io, stop)) std::rethrow_exception(stop_failure);
}

}  // namespace zentrel::web
