// The standalone worker: runs the dispatcher on an event loop of its own, for development runs in
// which the web application does not embed the worker.
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include <boost/asio/io_context.hpp>

#include "base/log.h"
#include "shell/data_root_lock.h"
#include "shell/locations.h"
#include "web/context.h"
#include "worker/dispatcher.h"
#include "worker/failure_info.h"
#include "worker/health.h"
#include "worker/health_notices.h"
#include "worker/quit.h"

namespace {

const zentrel::log::UnitLogger logger{"worker.main"};

}  // namespace

int main() {
  namespace worker = zentrel::worker;
  zentrel::log::set_level(spdlog::level::info);  // lines go to standard error in the common format

  // One worker per data root, for the program's whole life.
  std::optional<zentrel::shell::DataRootLock> data_root_lock;
  try {
    const auto data_root = zentrel::shell::user_data_root();
    data_root_lock = zentrel::shell::DataRootLock::take(data_root, std::chrono::milliseconds(0));
    if (!data_root_lock) {
      logger()->critical("worker not started: another Zentrel (pid {}) runs on the data root {}",
                         zentrel::shell::data_root_holder(data_root).value_or(0), data_root.string());
      return 1;
    }
  } catch (const std::exception& e) {
    logger()->critical("worker failed: {}", e.what());
    return 1;
  }

  worker::DispatcherContext context;
  zentrel::shell::NotificationSettings notifications;
  try {
    const zentrel::web::AppContext app = zentrel::web::make_app_context();
    context = app.dispatcher();
    notifications = app.notifications;
  } catch (...) {
    logger()->critical("worker failed: {}", worker::failure_message(std::current_exception()));
    return 1;
  }

  boost::asio::io_context io;
  const zentrel::base::Interruption interruption = context.interruption;
  const std::shared_ptr<worker::Health> health = context.batch.health;
  const zentrel::base::Seams seams = context.batch.seams;
  const zentrel::base::Task dispatcher = worker::start_dispatcher(io.get_executor(), std::move(context));
  // Desktop notices while nothing publishes, as the program with the dashboard posts them, until the
  // dispatcher has ended (its last state is still noticed) or the worker is asked to stop.
  const zentrel::base::Task notices = zentrel::base::Task::spawn(
      io.get_executor(), worker::watch_health([health] { return health->state(); }, notifications, seams, 2.0,
                                              [dispatcher] { return dispatcher.done(); }));
  // Ctrl-C or SIGTERM stops the work tidily; an unfinished batch goes back to the queue and a
  // video whose Post click saw no outcome is reported, never posted again. Once the dispatcher has
  // ended on its own (no sign-in, session lost), the loop runs out of work and main returns.
  auto stop = [&] {
    notices.cancel();  // a worker stopped on purpose is no news for the operator
    return worker::stop_worker(dispatcher, interruption);
  };
  const std::exception_ptr stop_failure = worker::run_until_signalled(io, stop, dispatcher);
  if (stop_failure) logger()->error("worker stop: {}", worker::failure_message(stop_failure));
  if (auto e = dispatcher.error()) {
    logger()->critical("worker failed: {}", worker::failure_message(e));
    return 1;
  }
  return 0;
}
