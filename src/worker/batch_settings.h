#pragma once
// The settings a batch (and a rehearsal) runs with, read once at the program's assembly point and
// handed down in the BatchContext.
#include "shell/config.h"
#include "shell/settings.h"

namespace zentrel::worker {

struct BatchSettings {
  shell::HubSettings hub;
  shell::UploaderSettings upload;  // each attempt works on its own copy with the batch's choices
  shell::WorkerSettings worker;    // videos at once per account, the attempt's deadline
  shell::RetrySettings retry;      // attempts per video and the cool-down between them
  shell::ScheduleSettings schedule;  // the pause between two videos
};

// The blocks of `cfg` a batch needs; ConfigKeyError when one is malformed.
BatchSettings read_batch_settings(const shell::ConfigView& cfg);

}  // namespace zentrel::worker
