#pragma once
// The operator's cancel of a batch, as its record says. A cancelled batch claims no new video and its
// pause between two videos ends within seconds, so it gives back its browser and its account slot.
#include <filesystem>

#include "base/clock.h"
#include "base/interruption.h"

namespace zentrel::worker {

// True when the batch record behind `entry` asks for a cancel; an unreadable record counts as one
// that does not (the next write of the record reports what is wrong with it).
bool cancel_requested(const std::filesystem::path& entry, const base::Clock& clock);

// The program's interruption, also ended by a cancel of the batch behind `entry`. `clock` must
// outlive every copy.
base::Interruption batch_interruption(const base::Interruption& program, std::filesystem::path entry,
                                      const base::Clock* clock);

}  // namespace zentrel::worker
