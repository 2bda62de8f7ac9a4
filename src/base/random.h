#pragma once
// The one place every random draw goes through, so tests can script or record the draws.
#include <cstdint>

namespace zentrel::base {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // A whole number drawn uniformly from lo to hi, both included (lo <= hi).
  virtual int64_t uniform_int(int64_t lo, int64_t hi) = 0;
};

// Installs a source (not owned; it must outlive its installation). nullptr restores the real one.
void set_random_source(RandomSource* source);

// A draw from the current source. When hi < lo the two are swapped.
int64_t uniform_int(int64_t lo, int64_t hi);

}  // namespace zentrel::base
