// The name a video gets back when it is sent again: batch creation's numbering undone once, so a
// resent video is numbered afresh instead of piling up prefixes.
#include <gtest/gtest.h>

#include "batch_store/resend.h"

namespace zentrel::batch_store {
namespace {

TEST(ResendNames, NumberingIsUndoneOnce) {
  const std::pair<const char*, const char*> cases[] = {
      {"1729384756_03_blue.mp4", "1729384756_blue.mp4"},  // product id kept, position dropped
      {"03_clip.mp4", "clip.mp4"},
      {"100_clip.mp4", "clip.mp4"},                        // three-digit positions
      {"01_5_x.mp4", "5_x.mp4"},                           // only the first number goes
      {"01_02_clip.mp4", "02_clip.mp4"},
      {"clip.mp4", "clip.mp4"},                            // never numbered
      {"01_", "01_"},                                      // nothing would be left
      {"12345678901234567890_07_a_b.mov", "12345678901234567890_a_b.mov"},
  };
  for (const auto& [numbered, original] : cases) EXPECT_EQ(unnumbered_name(numbered), original) << numbered;
}

}  // namespace
}  // namespace zentrel::batch_store
