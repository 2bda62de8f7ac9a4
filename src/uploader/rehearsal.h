#pragma once
// A rehearsal runs the upload flow of one account on a sample video up to the moment before Post,
// then closes the tab: the operator learns of a changed upload page before a batch fails on it.
// Its report lists each milestone the flow reached on the page, in order, with its time and the
// screenshot taken there; a failure ends the list with a failed step.
#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zentrel::uploader {

struct RehearsalStep {
  std::string name;  // the milestone's screenshot label
  bool ok = true;
  std::chrono::system_clock::time_point at;
  double seconds = 0;      // since the previous step, or since the start for the first
  std::string screenshot;  // file name in the diagnostics folder; empty when none could be taken
  std::string error;       // a failed step: the failure's kind and message
};

struct RehearsalReport {
  std::chrono::system_clock::time_point started_at;
  std::chrono::system_clock::time_point finished_at;
  std::vector<RehearsalStep> steps;

  // True when no step failed and the flow reached the moment before Post.
  bool ok() const;
  // {"ok", "started_at", "finished_at", "steps": [{"name", "status" ("ok" | "failed"), "at",
  //  "seconds", "screenshot" (or null), "error" (failed steps only)}]}; times are wall-clock times
  // of the schedule zone, to the second, like the batch records'.
  nlohmann::ordered_json to_json() const;
};

// The milestone recorded once the Post button was seen ready, and the one once the tab was closed
// without posting: a rehearsal that ends well ends with these two.
inline constexpr const char* REHEARSAL_READY_STEP = "08_ready_to_post";
inline constexpr const char* REHEARSAL_DISCARDED_STEP = "09_discarded";
// The screenshot of the page as it stood when the rehearsal failed.
inline constexpr const char* REHEARSAL_FAILED_SHOT = "rehearsal_failed";
// The caption the rehearsal writes.
inline constexpr const char* REHEARSAL_CAPTION = "Zentrel rehearsal #test";

}  // namespace zentrel::uploader
