/*
 * Writes one ledger row per video of a batch, linking its hash to the account.
 * hash_and_record_queued hashes the files in the record's order and passes the hashes to
 * record_queued, which reads the record again and pairs them by position.
 */
#include "web/queued_content.h"

#include "base/log.h"
#include "base/schedule_zone.h"
#include "batch_store/job.h"

namespace zentrel::web {
namespace fs = std::filesystem;

namespace {
const log::UnitLogger logger{"web.queued_content"};
}  // namespace

void record_queued(batch_store::PostingLedger& ledger, const fs::path& batch_dir, const std::vector<std::string>& hashes,
                   const base::Seams& seams) {
  // Reading the record is inside the try as well, so an unreadable one is logged too.
  try {
    const batch_store::Job job = batch_store::read_job(batch_dir, *seams.clock);
    std::vector<batch_store::QueuedVideo> rows;
    const std::string now = base::format_iso_seconds(seams.schedule_now());
    // Stops at the shorter list: three videos with two hashes give two rows.
    for (size_t i = 0; i < job.videos.size() && i < hashes.size(); ++i)
      rows.push_back({job.job_id, job.videos[i].filename, job.container_code, hashes[i], batch_dir, now});
    ledger.record_queued(rows);
  } catch (const std::exception& e) {
    logger()->error("could not record the queued videos of {}: {}", batch_dir.filename().string(), e.what());
  }
}

boost::asio::awaitable<void> hash_and_record_queued(std::shared_ptr<FileHashers> hashers,
                                                    std::shared_ptr<batch_store::PostingLedger> ledger,
                                                    fs::path batch_dir, base::Seams seams) {
  // This read is outside record_queued's try, so its exception reaches the awaiter.
  const batch_store::Job job = batch_store::read_job(batch_dir, *seams.clock);
  std::vector<fs::path> files;
  for (const auto& v : job.videos) files.push_back(batch_dir / v.filename);
  const std::vector<std::string> hashes = co_await hash_files(hashers, files);
  record_queued(*ledger, batch_dir, hashes, seams);
}

}  // namespace zentrel::web
