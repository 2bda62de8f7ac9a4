#pragma once
// What is known about the content of the videos of a submission on one account, per file: posted
// before, waiting in another batch, clicked without a known outcome, or sent twice in this very
// submission. Shared by the pre-flight (everything is a warning) and the submission (posted and
// queued content is refused unless repeats are allowed).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "batch_store/ledger.h"
#include "web/preflight.h"

namespace zentrel::web {

inline constexpr const char* PROBLEM_ALREADY_POSTED = "already_posted";
inline constexpr const char* PROBLEM_ALREADY_QUEUED = "already_queued";
inline constexpr const char* PROBLEM_UNKNOWN_OUTCOME = "unknown_outcome";
inline constexpr const char* PROBLEM_DUPLICATE_IN_SUBMISSION = "duplicate_in_submission";

// Whether any content could match: the account (when one is chosen) has history, or two files are
// of one size. When not, no file needs hashing.
bool contents_worth_checking(batch_store::PostingLedger& ledger, std::optional<int64_t> container_code,
                             const std::vector<std::filesystem::path>& files);

// The findings per file (aligned with `files`); `hashes` holds each file's SHA-256, empty for a file
// that was not hashed (it takes part in nothing). Without an account only copies within the
// submission are found. A queued row whose video no longer waits (its
// batch finished, vanished or gave up on the video) is dropped from the ledger instead of reported.
// The findings are warnings (not blocking).
std::vector<std::vector<Problem>> content_problems(batch_store::PostingLedger& ledger,
                                                   std::optional<int64_t> container_code,
                                                   const std::vector<std::filesystem::path>& files,
                                                   const std::vector<std::string>& hashes, const base::Clock& clock);

// Whether the submission is refused for this finding unless repeats are allowed.
bool refused_without_repeat(const Problem& problem);

}  // namespace zentrel::web
