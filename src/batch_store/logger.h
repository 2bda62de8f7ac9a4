#pragma once
// The batch store's one logger (internal to the unit).
#include "base/log.h"

namespace zentrel::batch_store {

inline const log::UnitLogger logger{"batch_store"};

}  // namespace zentrel::batch_store
