#pragma once
// A counting semaphore for coroutines on one event loop. Permits are granted in the order they
// were asked for: a released permit goes straight to the longest waiter, so a later caller can
// never overtake an earlier one.
#include <cstddef>
#include <deque>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace zentrel::base {

class AsyncSemaphore {
 public:
  AsyncSemaphore(boost::asio::any_io_executor ex, std::size_t permits);
  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

  // Waits for a permit. A waiter whose coroutine is cancelled leaves the queue and fails with
  // operation_aborted; a permit granted at that same moment is passed on.
  boost::asio::awaitable<void> acquire();
  void release();

  std::size_t available() const { return permits_; }
  std::size_t waiting() const { return waiters_.size(); }

  // Holds one permit until destroyed.
  class Permit {
   public:
    explicit Permit(AsyncSemaphore& s) : sem_(&s) {}
    Permit(Permit&& o) noexcept : sem_(o.sem_) { o.sem_ = nullptr; }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    Permit& operator=(Permit&&) = delete;
    ~Permit() {
      if (sem_) sem_->release();
    }

   private:
    AsyncSemaphore* sem_;
  };
  // Waits for a permit and returns it as a guard.
  boost::asio::awaitable<Permit> hold();

 private:
  struct Waiter;
  boost::asio::any_io_executor ex_;
  std::size_t permits_;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace zentrel::base
