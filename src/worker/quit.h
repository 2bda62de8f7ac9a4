#pragma once
// The program's request to stop, shared by the dispatcher, its account loops and the batches they
// run. Once it is raised nothing new is claimed or started, pauses end, an attempt that has not
// clicked Post is abandoned (its video stays pending), an attempt that has clicked is given
// CLICKED_OUTCOME_WAIT_SECONDS to see its outcome, and every browser started is stopped.
#include <memory>
#include <set>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "base/seams.h"
#include "base/task.h"

namespace zentrel::worker {

inline constexpr double CLICKED_OUTCOME_WAIT_SECONDS = 10;
// How long a stop waits for the worker to wind down: the outcome of a clicked Post and the
// HubStudio calls that stop the browsers.
inline constexpr double WORKER_STOP_LIMIT_SECONDS = 30;

class QuitSignal {
 public:
  QuitSignal() = default;
  QuitSignal(const QuitSignal&) = delete;
  QuitSignal& operator=(const QuitSignal&) = delete;

  // Raises the request and wakes every waiter; later calls do nothing.
  void request();
  bool requested() const { return requested_; }
  // Returns once the request is raised. A cancelled wait throws operation_aborted.
  boost::asio::awaitable<void> wait();

 private:
  bool requested_ = false;
  std::set<boost::asio::steady_timer*> waiters_;
};

// Pauses `seconds` through the seams' sleeper unless a stop is requested first (a null signal never is);
// true when the request ended the pause.
boost::asio::awaitable<bool> sleep_unless_quit(std::shared_ptr<QuitSignal> quit, double seconds, base::Seams seams);

// The program's stop: raises `quit`, waits for `worker` to wind down for at most
// WORKER_STOP_LIMIT_SECONDS, and past that cancels it and waits for the cancellation to end it.
// True when it had to be cancelled.
boost::asio::awaitable<bool> stop_worker(base::Task worker, std::shared_ptr<QuitSignal> quit);

}  // namespace zentrel::worker
