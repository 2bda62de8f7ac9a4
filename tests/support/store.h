#pragma once
// The batch store's folders as the cached configuration of the test root names them. Header-only:
// link zentrel_batch_store.
#include "batch_store/folders.h"
#include "shell/config.h"
#include "shell/settings.h"

namespace zentrel::testing {

inline batch_store::StoreFolders configured_folders() {
  return batch_store::store_folders(shell::read_store_settings(shell::load_config()));
}

}  // namespace zentrel::testing
