#pragma once
// One account's share of the dispatcher: its rehearsals and batches in turn, the record of what
// failed, and the pauses while HubStudio cannot be reached.
#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "base/async_semaphore.h"
#include "base/interruption.h"
#include "shell/settings.h"
#include "worker/batch_processor.h"

namespace zentrel::worker {

// Claims and processes the account's rehearsals and pending batches, oldest first, until none is
// left, holding one of `permits` per batch so that accounts take turns. A batch that stops with a
// category of `settings.hold_categories` puts the account on hold (batch_store/account_holds.h):
// it then claims only rehearsals until the hold is lifted. An account at its daily cap
// (worker/daily_cap.h) claims no batch. While HubStudio cannot be
// reached it pauses (1, 2, 4 ... minutes, holding no permit) and tries the same batch again. Claims
// nothing once the stop of `interruption` is raised.
boost::asio::awaitable<void> account_loop(std::shared_ptr<base::AsyncSemaphore> permits, int64_t container_code,
                                          BatchContext batch, shell::WorkerSettings settings,
                                          base::Interruption interruption = {});

}  // namespace zentrel::worker
