/*
 * Starts a coroutine on an executor and lets copies of one Task handle watch it through shared
 * state. The completion handler holds its own reference to that state, so the outcome is recorded
 * even when no handle is left. The state has no lock, so its users must not run concurrently with
 * that handler.
 */
#include "base/task.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zentrel::base {

namespace asio = boost::asio;

struct Task::State {
  // This expiry never arrives in practice, so a wait on the timer ends only by cancellation.
  explicit State(const asio::any_io_executor& ex) : ended(ex, asio::steady_timer::time_point::max()) {}
  bool done = false;
  std::exception_ptr error;
  asio::cancellation_signal cancel;
  asio::steady_timer ended;  // cancelled when the task ends, which wakes every waiter
};

Task Task::spawn(const asio::any_io_executor& ex, asio::awaitable<void> work) {
  Task t;
  t.state_ = std::make_shared<State>(ex);
  asio::co_spawn(ex, std::move(work),
                 asio::bind_cancellation_slot(t.state_->cancel.slot(), [st = t.state_](std::exception_ptr e) {
                   // Set before the timer is cancelled, so that woken waiters find the task done.
                   st->done = true;
                   st->error = e;
                   st->ended.cancel();
                 }));
  return t;
}

bool Task::done() const { return state_ && state_->done; }

std::exception_ptr Task::error() const { return state_ ? state_->error : nullptr; }

void Task::cancel() const {
  if (state_ && !state_->done) state_->cancel.emit(asio::cancellation_type::terminal);
}

asio::awaitable<void> Task::wait() const {
  // A copy of the pointer keeps the state and its timer alive while this coroutine is suspended,
  // even if the handle goes away.
  auto st = state_;
  // The check comes first because the cancel at the task's end wakes only those already waiting; a
  // later wait would hang.
  while (st && !st->done) {
    boost::system::error_code ec;
    co_await st->ended.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (!st->done) {
      // Woken by a cancellation of the waiter, not by the task's end.
      throw boost::system::system_error(asio::error::operation_aborted);
    }
  }
}

}  // namespace zentrel::base
