// The standalone worker: runs the dispatcher on an event loop of its own, for development runs in
// which the web application does not embed the worker.
#include <exception>

#include <boost/asio/io_context.hpp>

#include "base/log.h"
#include "web/context.h"
#include "worker/dispatcher.h"
#include "worker/failure_info.h"
#include "worker/quit.h"

namespace {

const zentrel::log::UnitLogger logger{"worker.main"};

}  // namespace

int main() {
  namespace worker = zentrel::worker;
  zentrel::log::set_level(spdlog::level::info);  // lines go to standard error in the common format

  worker::DispatcherContext context;
  try {
    context = zentrel::web::make_app_context().dispatcher();
  } catch (...) {
    logger()->critical("worker failed: {}", worker::failure_message(std::current_exception()));
    return 1;
  }

  boost::asio::io_context io;
  const zentrel::base::Interruption interruption = context.interruption;
  const zentrel::base::Task dispatcher = worker::start_dispatcher(io.get_executor(), std::move(context));
  // Ctrl-C or SIGTERM stops the work tidily; an unfinished batch goes back to the queue and a
  // video whose Post click saw no outcome is reported, never posted again. Once the dispatcher has
  // ended on its own (no sign-in, session lost), the loop runs out of work and main returns.
  auto stop = [&] { return worker::stop_worker(dispatcher, interruption); };
  const std::exception_ptr stop_failure = worker::run_until_signalled(io, stop, dispatcher);
  if (stop_failure) logger()->error("worker stop: {}", worker::failure_message(stop_failure));
  if (auto e = dispatcher.error()) {
    logger()->critical("worker failed: {}", worker::failure_message(e));
    return 1;
  }
  return 0;
}
