#pragma once
// Checks on the processes a test started.
#include <sys/types.h>

#include <chrono>

namespace zentrel::testing {

// Whether a process group has no living member (zombies waiting to be reaped do not count).
bool group_gone(pid_t pgid);
// Waits up to `limit` for the group to be gone, as a killed process takes a moment to exit.
bool group_ends(pid_t pgid, std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

}  // namespace zentrel::testing
