/*
 * Lets coroutines wait until work is stopped or cancelled. Copies share one StopFlag; raising it
 * wakes its waiters by cancelling their timers and passes the stop on to child flags. A cancel
 * sends no signal, so a polling loop asks the check at intervals, and wait() races that loop
 * against the flag. The flag has no lock, so raising it and waiting on it belong on one loop.
 */
#include "base/interruption.h"

#include <algorithm>
#include <set>
#include <vector>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "base/race.h"

namespace zentrel::base {

namespace asio = boost::asio;

struct detail::StopFlag {
  bool requested = false;
  std::set<asio::steady_timer*> waiters;
  std::vector<std::weak_ptr<StopFlag>> children;  // raised with this one

  void raise() {
    if (requested) return;
    // Set before the timers are cancelled, because wait() reads it on waking to tell a stop from a
    // wait that was itself cancelled.
    requested = true;
    // cancel() only queues the waiters' completions, so none of them erases itself from the set
    // during this loop.
    for (auto* timer : waiters) timer->cancel();
    for (const auto& weak : children) {
      if (auto child = weak.lock()) child->raise();
    }
    children.clear();
  }

  asio::awaitable<void> wait() {
    if (requested) co_return;
    // This expiry is never reached, so only a cancel of the timer ends the wait.
    asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    // Leaves the set however the frame ends, a frame destroyed with its loop included.
    struct Registration {
      std::set<asio::steady_timer*>& set;
      asio::steady_timer* timer;
      ~Registration() { set.erase(timer); }
    } registration{waiters, &timer};
    waiters.insert(&timer);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (!requested) throw boost::system::system_error(ec ? ec : asio::error::operation_aborted);
  }
};

namespace {

// The stop is shared: the frame holds its own reference, so a waiter outlives no Stop.
asio::awaitable<void> until_stopped(std::shared_ptr<detail::StopFlag> stop) { co_await stop->wait(); }

asio::awaitable<void> until_cancelled(Interruption::CancelCheck cancelled) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(Interruption::CANCEL_LOOK_INTERVAL);
    co_await timer.async_wait(asio::use_awaitable);
    if (cancelled()) co_return;
  }
}

}  // namespace

Interruption::Interruption() : stop_(std::make_shared<detail::StopFlag>()) {}

void Interruption::request_stop() const { stop_->raise(); }

bool Interruption::stop_requested() const { return stop_->requested; }

Interruption Interruption::with_cancel(CancelCheck cancelled) const {
  Interruption out = *this;
  out.cancelled_ = std::move(cancelled);
  return out;
}

Interruption Interruption::stop_only() const { return with_cancel(nullptr); }

Interruption Interruption::child() const {
  Interruption out;
  // raise() passes the stop on only once, so a child registered after it would never hear of it
  // and has to start out stopped.
  if (stop_->requested) {
    out.stop_->requested = true;
    return out;
  }
  auto& children = stop_->children;
  // Drops the flags of children that are gone, so the list does not grow with each part of the
  // work that has finished.
  children.erase(std::remove_if(children.begin(), children.end(), [](const auto& w) { return w.expired(); }),
                 children.end());
  children.push_back(out.stop_);
  return out;
}

std::optional<Interrupt> Interruption::reason() const {
  if (stop_->requested) return Interrupt::stop;
  if (cancelled_ && cancelled_()) return Interrupt::cancel;
  return std::nullopt;
}

asio::awaitable<Interrupt> Interruption::wait() const {
  if (!cancelled_) {
    co_await until_stopped(stop_);
    co_return Interrupt::stop;
  }
  // until_cancelled() sleeps before its first look, so without this check a cancel already made
  // would be noticed a whole interval late.
  if (auto now = reason()) co_return *now;
  auto raced = co_await first_of(until_stopped(stop_), until_cancelled(cancelled_));
  co_return raced.index() == 0 ? Interrupt::stop : Interrupt::cancel;
}

asio::awaitable<std::optional<Interrupt>> sleep_or_interrupted(double seconds, Interruption interruption, Seams seams) {
  if (auto now = interruption.reason()) co_return now;
  auto raced = co_await first_of(seams.sleep_for(seconds), interruption.wait());
  if (raced.index() == 0) co_return std::nullopt;
  co_return std::optional<Interrupt>(std::get<1>(raced));
}

}  // namespace zentrel::base
