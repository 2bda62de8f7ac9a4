#include "base/durable_sync.h"

#include <fcntl.h>
#include <unistd.h>

namespace zentrel::base {

int durable_sync(int fd) {
  // Some file systems (network or FAT volumes) refuse F_FULLFSYNC; fsync is the best they offer.
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
  return ::fsync(fd);
}

}  // namespace zentrel::base
