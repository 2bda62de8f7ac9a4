/*
 * Looks for videos whose content repeats, within one submission or against the posting ledger's
 * history of the account. Contents are compared by the hashes the caller passes in, and
 * contents_worth_checking tells from file sizes and the account alone whether a repeat is
 * possible. Queued rows from the ledger are checked against the batch records, and stale ones are
 * removed on the way, so content_problems can change the ledger.
 */
#include "web/content_checks.h"

#include <map>
#include <set>
#include <system_error>

#include "base/log.h"
#include "batch_store/job.h"
#include "batch_store/resend.h"

namespace zentrel::web {
namespace fs = std::filesystem;
namespace bs = batch_store;

namespace {

const log::UnitLogger logger{"web.content_checks"};

// True while the video still waits in its batch: the record reads, the batch is not finished, and
// the video itself is pending or running.
bool still_waiting(const bs::QueuedVideo& q, const base::Clock& clock) {
  try {
    const bs::Job job = bs::read_job(q.batch_dir, clock);
    if (bs::is_finished(job.status) || job.cancel_requested) return false;
    for (const auto& v : job.videos)
      if (v.filename == q.filename)
        return v.status == bs::VideoStatus::pending || v.status == bs::VideoStatus::running;
  } catch (const std::exception&) {
    // A batch whose record is gone or unreadable holds nothing that will be published.
  }
  return false;
}

// The queued videos of the history that still wait; the others are dropped from the ledger.
std::vector<bs::QueuedVideo> waiting(bs::PostingLedger& ledger, const std::vector<bs::QueuedVideo>& queued,
                                     const base::Clock& clock) {
  std::vector<bs::QueuedVideo> out;
  for (const auto& q : queued) {
    if (still_waiting(q, clock)) {
      out.push_back(q);
      continue;
    }
    try {
      // A row that cannot be dropped is only logged: it is already left out of the result, and the
      // check of the submission goes on.
      ledger.forget_queued(q.batch_id, q.filename);
    } catch (const std::exception& e) {
      logger()->warn("could not drop the queued row of {} (batch {}): {}", q.filename, q.batch_id, e.what());
    }
  }
  return out;
}

}  // namespace

// Files with the same content have the same size, so sizes that all differ rule out a repeat
// within the submission. The account's history can still hold one, hence the second test. A file
// whose size cannot be read is passed over.
bool contents_worth_checking(bs::PostingLedger& ledger, std::optional<int64_t> container_code,
                             const std::vector<fs::path>& files) {
  std::set<std::uintmax_t> sizes;
  for (const auto& f : files) {
    std::error_code ec;
    const auto size = fs::file_size(f, ec);
    if (!ec && !sizes.insert(size).second) return true;
  }
  return container_code && ledger.knows_account(*container_code);
}

// The result has one list per file, in file order, and one file can collect several problems.
// hashes runs parallel to files; a file without a hash keeps an empty list.
std::vector<std::vector<Problem>> content_problems(bs::PostingLedger& ledger, std::optional<int64_t> container_code,
                                                   const std::vector<fs::path>& files,
                                                   const std::vector<std::string>& hashes, const base::Clock& clock) {
  std::vector<std::vector<Problem>> out(files.size());
  std::map<std::string, std::size_t> first_with;  // content -> the first file of this submission with it
  for (std::size_t i = 0; i < files.size() && i < hashes.size(); ++i) {
    const std::string& sha = hashes[i];
    // Without this, two files with no hash would count as the same content.
    if (sha.empty()) continue;
    // emplace keeps the first index, so if files 0, 1 and 2 are equal, both 1 and 2 name file 0,
    // and file 0 itself gets no such problem.
    const auto [first, fresh] = first_with.emplace(sha, i);
    if (!fresh) {
      const std::string& other = files[first->second].filename().string();
      out[i].push_back({PROBLEM_DUPLICATE_IN_SUBMISSION, "与本次提交中的 " + other + " 内容相同，同一内容会发布两次", false});
    }
    // History is kept per account, so without one only the comparison within the submission
    // applies.
    if (!container_code) continue;
    const bs::ContentHistory history = ledger.content_history(*container_code, sha);
    if (history.posted)
      out[i].push_back({PROBLEM_ALREADY_POSTED, "这个视频已经在这个账号发布过（" + history.posted->at + "）", false});
    for (const auto& q : waiting(ledger, history.queued, clock))
      out[i].push_back({PROBLEM_ALREADY_QUEUED,
                        "同样内容已在这个账号的批次 " + q.batch_id + " 中排队等待发布（" + q.filename + "）", false});
    if (history.unknown_outcome)
      out[i].push_back({PROBLEM_UNKNOWN_OUTCOME,
                        "同样内容曾在这个账号点击发布（" + history.unknown_outcome->at + "，批次 " +
                            history.unknown_outcome->batch_id + "），但不知道是否发布成功；请先到 TikTok 上确认",
                        false});
  }
  return out;
}

// True for just these two codes; a duplicate within the submission and an unknown outcome both
// give false.
bool refused_without_repeat(const Problem& problem) {
  return problem.code == PROBLEM_ALREADY_POSTED || problem.code == PROBLEM_ALREADY_QUEUED;
}

}  // namespace zentrel::web
