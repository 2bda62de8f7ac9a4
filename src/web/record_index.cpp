#include "web/record_index.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "base/file_time.h"
#include "base/heap.h"
#include "base/log.h"
#include "batch_store/resend.h"

namespace zentrel::web {

namespace {

const log::UnitLogger logger{"web.record_index"};

constexpr std::size_t RELEASE_AFTER_READING = 200;

// The listings a page asks for together reach us a few milliseconds apart, each with its ticket:
// a walk waits this long before it begins, so that one walk serves them all.
constexpr auto GATHER = std::chrono::milliseconds(10);

}  // namespace

RecordIndex::RecordIndex(batch_store::Store store) : store_(std::move(store)) {}

std::size_t RecordIndex::size() const {
  std::lock_guard lock(walk_mutex_);
  return remembered_.size();
}

unsigned long long RecordIndex::walks() const {
  std::lock_guard lock(walk_mutex_);
  return generation_;
}

void RecordIndex::note_resent(const std::filesystem::path& entry, const FileIdentity& now, Remembered& r) {
  if (r.resent_identity == now) return;
  r.resent_identity = now;
  // Only failed and unsent videos are sent again, and the old batch's record no longer changes.
  std::set<std::string> names;
  if (now != FileIdentity{})
    for (const auto& row : batch_store::read_resent(entry))
      if (row.is_object() && row.value("filename", Json()).is_string()) names.insert(row["filename"].get<std::string>());
  const long long resent = std::min<long long>(static_cast<long long>(names.size()),
                                                  r.summary->counts.failed + r.summary->counts.unsent);
  if (resent == r.summary->resent) return;
  auto updated = std::make_shared<BatchSummary>(*r.summary);
  updated->resent = resent;
  r.summary = std::move(updated);
}

RecordIndex::Ticket RecordIndex::ticket() {
  std::lock_guard calls(calls_mutex_);
  return ++tickets_;
}

Listing RecordIndex::refresh(Ticket ticket) {
  std::unique_lock calls(calls_mutex_);
  for (;;) {
    if (last_ && last_covers_ >= ticket) return *last_;
    if (!walking_) break;
    walk_ended_.wait(calls);
  }
  walking_ = true;
  calls.unlock();
  std::this_thread::sleep_for(GATHER);
  calls.lock();
  const Ticket covers = tickets_;
  calls.unlock();

  std::shared_ptr<const Listing> listing;
  try {
    std::lock_guard walking(walk_mutex_);
    listing = std::make_shared<const Listing>(walk());
  } catch (...) {
    // The callers waiting for this walk make one of their own.
    calls.lock();
    walking_ = false;
    walk_ended_.notify_all();
    throw;
  }
  calls.lock();
  walking_ = false;
  last_ = listing;
  last_covers_ = covers;
  walk_ended_.notify_all();
  calls.unlock();
  return *listing;
}

Listing RecordIndex::walk() {
  ++generation_;
  std::size_t records_read = 0;
  Listing out;
  {
    auto entries = batch_store::list_all_entries(store_);
    out.reserve(entries.size());
    for (auto& e : entries) {
      if (e.broken) {
        // Made on the spot each time: the tombstone carries the present time.
        auto summary = std::make_shared<const BatchSummary>(
            summarize(store_.folders, e.area, batch_store::detail::_stub_source_missing_job(e.entry, store_.clock())));
        out.push_back({std::move(e.entry), e.own_mtime, std::move(summary)});
        continue;
      }
      // The record as the scan found it: a record replaced since is read at the next walk.
      const FileIdentity& identity = e.record;
      // Entries are updated where they are kept: remaking them on every poll would scatter the
      // listing's long-lived memory among each poll's short-lived blocks.
      auto at = remembered_.find(e.entry.native());
      const bool inserted = at == remembered_.end();
      if (inserted) at = remembered_.emplace(e.entry.native(), Remembered{}).first;
      Remembered& r = at->second;
      r.generation = generation_;
      if (inserted || r.identity != identity) {
        r.identity = identity;
        r.resent_identity.reset();  // a new summary counts its resent videos afresh
        r.record_mtime = identity.modification_seconds();
        r.summary.reset();
        ++records_read;
        try {
          r.summary = std::make_shared<const BatchSummary>(
              summarize(store_.folders, e.area, batch_store::read_job(e.entry, store_.clock())));
        } catch (const std::exception& err) {
          logger()->debug("skipping {}: {}", at->first, err.what());
        }
      }
      if (r.summary && r.summary->counts.failed + r.summary->counts.unsent > 0) note_resent(e.entry, e.resent, r);
      if (r.summary) out.push_back({std::move(e.entry), std::max(e.own_mtime, r.record_mtime), r.summary});
    }
  }
  std::erase_if(remembered_, [this](const auto& kept) { return kept.second.generation != generation_; });
  // Reading many records leaves their parsed forms freed between the summaries kept.
  if (records_read >= RELEASE_AFTER_READING) base::release_free_heap_pages();
  return out;
}

}  // namespace zentrel::web
