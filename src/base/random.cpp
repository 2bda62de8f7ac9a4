#include "base/random.h"

#include <atomic>
#include <mutex>
#include <random>
#include <utility>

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

MersenneSource& real_source() {
  static MersenneSource s;
  return s;
}

std::atomic<RandomSource*>& installed() {
  static std::atomic<RandomSource*> s{nullptr};
  return s;
}

}  // namespace

void set_random_source(RandomSource* source) { installed().store(source); }

int64_t uniform_int(int64_t lo, int64_t hi) {
  if (hi < lo) std::swap(lo, hi);
  RandomSource* s = installed().load();
  return s ? s->uniform_int(lo, hi) : real_source().uniform_int(lo, hi);
}

}  // namespace zentrel::base
