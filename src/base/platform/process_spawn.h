#pragma once
// What starting and watching a child process needs from the system beyond POSIX (used by
// base/child_process.cpp; each system's answer is in process_spawn_<system>.cpp).
#include <spawn.h>
#include <sys/types.h>

namespace zentrel::base::platform {

// A pipe whose two ends are closed on exec. False with errno set when it cannot be made.
bool open_cloexec_pipe(int fds[2]);

// Makes the child start with no descriptor of ours but 0, 1 and 2 as the file actions set them up.
// `inherits_output`: the child keeps this process's standard output and error as they are.
// Called after every other file action has been added; may add to `flags`.
void close_other_descriptors(posix_spawn_file_actions_t& actions, short& flags, bool inherits_output);

// A descriptor that becomes readable once the child has ended (Linux pidfd, macOS kqueue), to be
// closed by the caller; -1 when the system offers none, and the caller polls instead.
int open_exit_watch(pid_t pid);

}  // namespace zentrel::base::platform
