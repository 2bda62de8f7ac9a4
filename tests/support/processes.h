#pragma once
// Checks on the processes a test started, and what starting them needs: the built program, a free
// loopback port, a bounded wait for what another process brings about.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>

namespace zentrel::testing {

// Whether a process group has no living member (zombies waiting to be reaped do not count).
bool group_gone(pid_t pgid);
// Waits up to `limit` for the group to be gone, as a killed process takes a moment to exit.
bool group_ends(pid_t pgid, std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

// The built program (ZENTREL_BINARY_DIR/src/app/zentrel).
std::filesystem::path program_binary();

// A loopback port nobody listens on right now.
int free_loopback_port();

// Looks every `step` until `cond` holds, at most `limit`; whether it held.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit,
                std::chrono::milliseconds step = std::chrono::milliseconds(100));

}  // namespace zentrel::testing
