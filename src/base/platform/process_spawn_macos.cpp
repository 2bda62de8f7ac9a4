#include "base/platform/process_spawn.h"

#include <fcntl.h>
#include <sys/types.h>
#include <sys/event.h>
#include <unistd.h>

namespace zentrel::base::platform {

bool open_cloexec_pipe(int fds[2]) {
  // No pipe2 here: the flags are set right after. The children we start are not affected by the
  // short gap (they close every descriptor not named, below).
  if (::pipe(fds) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    if (::fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0) {
      int err = errno;
      ::close(fds[0]);
      ::close(fds[1]);
      fds[0] = fds[1] = -1;  // the caller closes what it holds
      errno = err;
      return false;
    }
  }
  return true;
}

void close_other_descriptors(posix_spawn_file_actions_t& actions, short& flags, bool inherits_output) {
  // Every descriptor not named by a file action is closed in the child; output that the child
  // shares with us has to be named to stay open.
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
  if (inherits_output) {
    posix_spawn_file_actions_addinherit_np(&actions, 1);
    posix_spawn_file_actions_addinherit_np(&actions, 2);
  }
}

int open_exit_watch(pid_t pid) {
  int kq = ::kqueue();
  if (kq < 0) return -1;
  struct kevent change;
  EV_SET(&change, pid, EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT, 0, nullptr);
  // A child that has already ended (ESRCH) is found by the caller's polling.
  if (::kevent(kq, &change, 1, nullptr, 0, nullptr) != 0) {
    ::close(kq);
    return -1;
  }
  return kq;
}

}  // namespace zentrel::base::platform
