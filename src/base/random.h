#pragma once
// Where every random draw comes from, so tests can script or record the draws.
#include <cstdint>

namespace zentrel::base {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // A whole number drawn uniformly from lo to hi, both included (lo <= hi).
  virtual int64_t uniform_int(int64_t lo, int64_t hi) = 0;
};

// A generator seeded from the system's entropy, safe to share between threads; lives as long as
// the process.
RandomSource& system_random();

}  // namespace zentrel::base
