/*
 * Serves draws from one process-wide 64-bit Mersenne Twister, whose lock is held for the whole
 * draw because drawing advances the engine state that all callers share.
 */
#include "base/random.h"

#include <mutex>
#include <random>

namespace zentrel::base {
namespace {

class MersenneSource final : public RandomSource {
 public:
  int64_t uniform_int(int64_t lo, int64_t hi) override {
    std::lock_guard lock(mutex_);
    return std::uniform_int_distribution<int64_t>(lo, hi)(engine_);
  }

 private:
  std::mutex mutex_;
  std::mt19937_64 engine_{std::random_device{}()};
};

}  // namespace

RandomSource& system_random() {
  static MersenneSource s;
  return s;
}

}  // namespace zentrel::base
