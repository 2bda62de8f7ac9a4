#pragma once
// The end of a batch whose videos were walked and whose browser was stopped.
#include "worker/batch_run.h"

namespace zentrel::worker {

// After a stop of the program with videos left, the batch goes back to pending for the next start.
// Otherwise it is finalized: cancelled when the operator asked for it, failed when a video failed,
// done otherwise. A failure to write the record goes to the caller; writing it again is harmless.
void finalize_batch_run(const BatchRun& run);

}  // namespace zentrel::worker
