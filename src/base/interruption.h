#pragma once
// What ends a wait of the worker early. The program's stop is one flag shared by every copy of an
// Interruption made from the same origin: raised once, it wakes every waiter. The work of one batch
// also ends on the operator's cancel of that batch, which lives in the batch's record and is looked
// at when asked and every CANCEL_LOOK_INTERVAL while waiting. An Interruption is a value and never
// null: a default one has its own stop that nobody has raised yet.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "base/seams.h"

namespace zentrel::base {

enum class Interrupt { stop, cancel };

namespace detail {
struct StopFlag;
}

class Interruption {
 public:
  // Answers whether the operator has cancelled the batch (true) by now.
  using CancelCheck = std::function<bool()>;
  static constexpr std::chrono::seconds CANCEL_LOOK_INTERVAL{2};

  Interruption();

  // Raises the stop for every copy; later calls do nothing.
  void request_stop() const;
  bool stop_requested() const;

  // The same stop, also ended by a cancel once `cancelled` answers true.
  Interruption with_cancel(CancelCheck cancelled) const;
  // The same stop without the cancel, for what only a stop of the program may end.
  Interruption stop_only() const;
  // A stop of its own, without the cancel, that this one's stop also raises; raising it leaves this
  // one alone. For a part of the work that must wind down while the rest goes on.
  Interruption child() const;

  // What has ended it by now, if anything; a stop comes before a cancel.
  std::optional<Interrupt> reason() const;
  // Returns once it is interrupted and says by what. A cancelled wait throws
  // boost::system::system_error(operation_aborted).
  boost::asio::awaitable<Interrupt> wait() const;

 private:
  std::shared_ptr<detail::StopFlag> stop_;
  CancelCheck cancelled_;  // empty: no cancel ends it
};

// Pauses `seconds` through the seams' sleeper (negative and NaN count as zero) unless `interruption`
// ends first; what ended the pause, or nothing when its time ran out. Already interrupted: returns
// at once without pausing.
boost::asio::awaitable<std::optional<Interrupt>> sleep_or_interrupted(double seconds, Interruption interruption,
                                                                      Seams seams);

}  // namespace zentrel::base
