#include "base/durable_sync.h"

#include <fcntl.h>
#include <unistd.h>

namespace zentrel::base {

int durable_sync(int fd) {
#if defined(__APPLE__)
  // Some file systems (network or FAT volumes) refuse F_FULLFSYNC; fsync is the best they offer.
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
  return ::fsync(fd);
}

}  // namespace zentrel::base
