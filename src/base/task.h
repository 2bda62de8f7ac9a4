#pragma once
// A coroutine started on the loop that others can look at, wait for and cancel: whether it has
// ended, and the failure it ended with. Cancelling a waiter never cancels the task; only cancel()
// does, and it ends the task at its current wait.
#include <exception>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace zentrel::base {

class Task {
 public:
  Task() = default;
  static Task spawn(const boost::asio::any_io_executor& ex, boost::asio::awaitable<void> work);

  bool valid() const { return state_ != nullptr; }
  bool done() const;
  // The failure the task ended with, or null.
  std::exception_ptr error() const;
  // Returns once the task has ended; never throws the task's failure.
  boost::asio::awaitable<void> wait() const;
  // Asks the task to end at its current wait (a terminal cancellation of its coroutine).
  void cancel() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zentrel::base
