// On Linux fsync() waits until the device reports the data stored (it issues the cache flush).
#include "base/durable_sync.h"

#include <unistd.h>

namespace zentrel::base {

int durable_sync(int fd) { return ::fsync(fd); }

}  // namespace zentrel::base
