#pragma once
// The batch store's one logger (internal to the unit).
#include "base/log.h"

namespace zentrel::batch_store {

inline log::Logger logger() {
  static log::Logger lg = log::get("batch_store");
  return lg;
}

}  // namespace zentrel::batch_store
