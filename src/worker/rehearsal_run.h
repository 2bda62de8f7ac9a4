#pragma once
// Runs one account's rehearsal the way a batch runs: the account's browser is started through
// HubStudio, the uploader rehearses on the sample video (never posting), the browser is stopped,
// and the report is stored with the request. The posting ledger and the batch areas are not touched.
#include <cstdint>
#include <filesystem>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "base/interruption.h"
#include "worker/batch_processor.h"
#include "worker/rehearsal_requests.h"

namespace zentrel::worker {

// The sample video that ships with the program, below its bundle root.
std::filesystem::path rehearsal_sample_path(const std::filesystem::path& bundle_root);

// Claims the account's waiting rehearsal and runs it with the context's sample video and settings;
// false when none waited (or the program is stopping). The stored report is uploader::RehearsalReport's JSON
// with "container_code" added; a browser that cannot be started makes it one failed step
// "browser_start". Never fails: every failure ends in the stored report.
boost::asio::awaitable<bool> process_next_rehearsal(int64_t container_code, BatchContext context,
                                                    base::Interruption interruption = {});

}  // namespace zentrel::worker
