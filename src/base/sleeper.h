#pragma once
// Where every pause goes through. The program waits on a timer of the current executor; tests hand
// in a fake sleeper that records the pause, advances the fake clock and returns at once.
#include <chrono>

#include <boost/asio/awaitable.hpp>

namespace zentrel::base {

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual boost::asio::awaitable<void> sleep(std::chrono::milliseconds duration) = 0;
};

// The sleeper on a timer of the calling coroutine's executor; lives as long as the process.
// Cancellation of the coroutine ends the pause early.
Sleeper& timer_sleeper();

}  // namespace zentrel::base
