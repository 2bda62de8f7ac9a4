#include <string>

#include "base/json_read.h"
#include "batch_store/job.h"
#include "fuzz_targets.h"

namespace zentrel::fuzz {

// What read_job does once the file's bytes are in memory, and what write_job would write back:
// a record that was read must survive being written and read again unchanged.
void job_json(std::string_view data) {
  using batch_store::Json;
  Json tree;
  try {
    tree = base::parse_outside_json(data);
  } catch (const std::exception&) {
    return;
  }
  batch_store::Job job;
  try {
    job = batch_store::from_json(tree, base::system_clock());
  } catch (const batch_store::JobInvalid&) {
    return;
  }
  const std::string written = batch_store::dump_job(job);
  const batch_store::Job again = batch_store::from_json(Json::parse(written), base::system_clock());
  FUZZ_CHECK(batch_store::dump_job(again) == written);
  FUZZ_CHECK(again.videos.size() == job.videos.size());
}

}  // namespace zentrel::fuzz
