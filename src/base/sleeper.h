#pragma once
// The one place every pause goes through. Production waits on a timer of the current executor;
// tests install a fake sleeper that records the pause, advances the fake clock and returns at once.
#include <chrono>

#include <boost/asio/awaitable.hpp>

namespace zentrel::base {

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual boost::asio::awaitable<void> sleep(std::chrono::milliseconds duration) = 0;
};

// Installs a sleeper (not owned; it must outlive its installation). nullptr restores the real one.
void set_sleeper(Sleeper* sleeper);

// The current sleeper: the real one unless another was installed.
Sleeper& sleeper();

// Pauses the calling coroutine for the given number of seconds (fractions allowed, negative counts
// as zero) through the current sleeper. Cancellation of the coroutine ends the pause early.
boost::asio::awaitable<void> sleep_for(double seconds);

}  // namespace zentrel::base
