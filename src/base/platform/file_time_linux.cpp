/*
 * Reads the modification time from st_mtim, which carries the nanoseconds.
 */
#include "base/file_time.h"

namespace zentrel::base {

struct timespec modification_time(const struct stat& st) { return st.st_mtim; }

}  // namespace zentrel::base
