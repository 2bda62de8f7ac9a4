#pragma once
// One video of a batch: skipped when it needs no attempt (done, settled by the ledger, cancelled,
// its file gone, the program stopping), otherwise published with a fresh uploader per attempt under
// the attempt's deadline, retried after a cool-down while its failure allows, and its outcome
// recorded. A stop of the program ends an attempt before its Post click at once and gives one after
// it CLICKED_OUTCOME_WAIT_SECONDS to see its outcome.
#include <cstddef>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "worker/batch_run.h"

namespace zentrel::worker {

// True when at least one attempt was made. A batch-store failure goes to the caller.
boost::asio::awaitable<bool> publish_video(std::shared_ptr<BatchRun> run, std::size_t position);

}  // namespace zentrel::worker
