#pragma once
// A video whose Post button was clicked is never published again, whatever ends its attempt: the
// ledger's last word on an earlier click, a failure after the click, or a stop of the program
// before the click's outcome was seen each end the video with what is known.
#include <cstddef>
#include <functional>
#include <string>

#include "base/failure_category.h"
#include "worker/batch_run.h"
#include "worker/post_record.h"

namespace zentrel::worker {

// Records the ledger's last word on a video an earlier run clicked Post for (posted: done with its
// address; failed: its text; clicked without an outcome: post_interrupted). True when the video was
// settled that way; false when the ledger knows no click of it.
bool settle_from_ledger(BatchRun& run, std::size_t position);

// Writes an outcome seen after the Post click. One the records refuse (a full disk) is kept in the
// run's owed writes to be written when they can, never lost; the walk stops once the attempt is
// settled. Other failures go to the caller.
void write_outcome(BatchRun& run, std::string what, std::function<void()> write);

// A failure raised once Post was clicked ends the video at once with its own text and category: the
// video may be online, and a retry would post it again.
void end_after_click(BatchRun& run, std::size_t position, PostRecorder& record, const base::FailureText& failure);

// The attempt ended by a stop of the program. A video whose Post was clicked is failed with what is
// known (the click, no outcome), as a later run would report it; any other goes back to pending.
void leave_for_next_run(BatchRun& run, std::size_t position, bool clicked, const PostRecorder& record);

}  // namespace zentrel::worker
