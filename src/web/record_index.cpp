#include "web/record_index.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/file_time.h"
#include "base/log.h"

namespace zentrel::web {

namespace {

const log::UnitLogger logger{"web.record_index"};

}  // namespace

RecordIndex::RecordIndex(batch_store::Store store) : store_(std::move(store)) {}

std::size_t RecordIndex::size() const {
  std::lock_guard lock(mutex_);
  return remembered_.size();
}

Listing RecordIndex::refresh() {
  std::lock_guard lock(mutex_);
  std::unordered_map<std::string, Remembered> seen;
  Listing out;
  for (auto& e : batch_store::list_all_entries(store_)) {
    if (e.broken) {
      // Made on the spot each time: the tombstone carries the present time.
      auto summary = std::make_shared<const BatchSummary>(
          summarize(store_.folders, e.area, batch_store::_stub_source_missing_job(e.entry, store_.clock())));
      out.push_back({std::move(e.entry), e.own_mtime, std::move(summary)});
      continue;
    }
    struct stat st {};
    if (::stat((e.entry / "job.json").c_str(), &st) != 0) continue;  // vanished meanwhile
    const auto mtime = base::modification_time(st);
    const FileIdentity identity{mtime.tv_sec, mtime.tv_nsec, static_cast<long long>(st.st_size),
                                static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long long>(st.st_dev)};
    std::string key = e.entry.string();
    auto known = remembered_.find(key);
    Remembered r;
    if (known != remembered_.end() && known->second.identity == identity) {
      r = std::move(known->second);
    } else {
      r.identity = identity;
      r.record_mtime = base::modification_seconds(st);
      try {
        r.summary = std::make_shared<const BatchSummary>(
            summarize(store_.folders, e.area, batch_store::read_job(e.entry, store_.clock())));
      } catch (const std::exception& err) {
        logger()->debug("skipping {}: {}", key, err.what());
      }
    }
    if (r.summary) out.push_back({e.entry, std::max(e.own_mtime, r.record_mtime), r.summary});
    seen.emplace(std::move(key), std::move(r));
  }
  remembered_ = std::move(seen);
  return out;
}

}  // namespace zentrel::web
