#include "base/platform/process_spawn.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zentrel::base::platform {

bool open_cloexec_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

void close_other_descriptors(posix_spawn_file_actions_t& actions, short&, bool) {
  // Descriptors 0 to 2 are whatever the earlier file actions made of them; all others are closed.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
}

int open_exit_watch(pid_t pid) {
  // Called through syscall(): glibc's wrapper header lacks C linkage for C++ in some releases.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // -1 on kernels without pidfd
}

}  // namespace zentrel::base::platform
