// The standalone worker: runs the dispatcher on an event loop of its own, for development runs in
// which the web application does not embed the worker.
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "base/log.h"
#include "shell/data_root_lock.h"
#include "shell/settings.h"
#include "base/seams.h"
#include "batch_store/folders.h"
#include "batch_store/ledger.h"
#include "signin/context.h"
#include "worker/dispatcher.h"
#include "worker/failure_info.h"
#include "worker/quit.h"
#include "worker/rehearsal_run.h"
#include "shell/locations.h"

namespace {

namespace asio = boost::asio;

const zentrel::log::UnitLogger logger{"worker.main"};

// A stop request: the dispatcher winds down, or is cancelled when that takes too long.
asio::awaitable<void> stop_dispatcher(zentrel::base::Task dispatcher, std::shared_ptr<zentrel::worker::QuitSignal> quit) {
  if (co_await zentrel::worker::stop_worker(dispatcher, quit))
    logger()->warn("worker did not stop within {}s — it was cancelled",
                   static_cast<int>(zentrel::worker::WORKER_STOP_LIMIT_SECONDS));
}

// Once the dispatcher has ended on its own (no sign-in, session lost), stop listening for signals
// so the loop runs out of work and main returns.
asio::awaitable<void> stop_signals_after(zentrel::base::Task dispatcher, asio::signal_set& signals) {
  co_await dispatcher.wait();
  signals.cancel();
}

}  // namespace

int main() {
  zentrel::log::set_level(spdlog::level::info);  // lines go to standard error in the common format
  const auto& lg = logger();

  std::optional<zentrel::shell::DataRootLock> data_root_lock;
  try {
    const auto data_root = zentrel::shell::user_data_root();
    data_root_lock = zentrel::shell::DataRootLock::take(data_root, std::chrono::milliseconds(0));
    if (!data_root_lock) {
      lg->critical("worker not started: another Zentrel (pid {}) runs on the data root {}",
                   zentrel::shell::data_root_holder(data_root).value_or(0), data_root.string());
      return 1;
    }
  } catch (const std::exception& e) {
    lg->critical("worker failed: {}", e.what());
    return 1;
  }

  zentrel::worker::DispatcherContext context;
  try {
    const auto& cfg = zentrel::shell::load_config();
    const zentrel::base::Seams seams = zentrel::base::real_seams();
    context.settings = zentrel::shell::read_worker_settings(cfg);
    context.signin = zentrel::signin::make_signin_context(zentrel::shell::read_auth_settings(cfg), seams);
    context.batch.folders = zentrel::batch_store::store_folders(zentrel::shell::read_store_settings(cfg));
    context.batch.ledger =
        std::make_shared<zentrel::batch_store::PostingLedger>(zentrel::batch_store::posting_ledger_path());
    context.batch.seams = seams;
    context.batch.rehearsal_sample = zentrel::worker::rehearsal_sample_path(zentrel::shell::PROJECT_ROOT());
  } catch (...) {
    lg->critical("worker failed: {}", zentrel::worker::failure_message(std::current_exception()));
    return 1;
  }

  asio::io_context io;
  const auto quit = context.quit;
  zentrel::base::Task dispatcher = zentrel::worker::start_dispatcher(io.get_executor(), std::move(context));

  // Ctrl-C or SIGTERM stops the work tidily; an unfinished batch goes back to the queue and a
  // video whose Post click saw no outcome is reported, never posted again.
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code& ec, int) {
    if (ec) return;
    lg->info("worker stopping");
    asio::co_spawn(io, stop_dispatcher(dispatcher, quit), [&io, lg](std::exception_ptr e) {
      if (e) lg->error("worker stop: {}", zentrel::worker::failure_message(e));
      io.stop();
    });
    signals.async_wait([&](const boost::system::error_code& again, int) {
      if (again) return;
      lg->warn("second stop request — ending now");
      io.stop();
    });
  });
  asio::co_spawn(io, stop_signals_after(dispatcher, signals), [lg](std::exception_ptr e) {
    if (e) lg->error("worker: {}", zentrel::worker::failure_message(e));
  });

  io.run();
  if (auto e = dispatcher.error()) {
    lg->critical("worker failed: {}", zentrel::worker::failure_message(e));
    return 1;
  }
  return 0;
}
