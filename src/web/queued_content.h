#pragma once
// Recording the content of a new batch's videos with the batch, so that a later submission of the
// same content on the account is told it is already waiting. Used by every route that makes a batch
// (a submission, a resend). Best effort: a batch without its rows is published all the same.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/seams.h"
#include "batch_store/ledger.h"
#include "web/file_hashes.h"

namespace zentrel::web {

// Records each video of the batch's record with its hash (aligned with the record's videos). A
// failure is logged, not raised.
void record_queued(batch_store::PostingLedger& ledger, const std::filesystem::path& batch_dir,
                   const std::vector<std::string>& hashes, const base::Seams& seams);

// Hashes the videos of a batch that is already made (off the loop) and records them as queued.
boost::asio::awaitable<void> hash_and_record_queued(std::shared_ptr<FileHashers> hashers,
                                                    std::shared_ptr<batch_store::PostingLedger> ledger,
                                                    std::filesystem::path batch_dir, base::Seams seams);

}  // namespace zentrel::web
