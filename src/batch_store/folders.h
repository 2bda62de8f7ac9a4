#pragma once
// The batch store's two area folders as a value, made where the program is assembled (from the
// store settings) and handed to every batch-store operation that walks or fills an area.
#include <filesystem>

#include "base/seams.h"
#include "shell/settings.h"

namespace zentrel::batch_store {

struct StoreFolders {
  std::filesystem::path incoming;  // batches that wait or run
  std::filesystem::path done;      // finished batches

  // The folder, created with its parents when missing (the operator may have removed it).
  std::filesystem::path incoming_dir() const;
  std::filesystem::path done_dir() const;
};

StoreFolders store_folders(const shell::StoreSettings& settings);

// What the batch-store operations that walk or fill an area work with: the areas, and the seams
// whose clock dates new records and names taken twice (and whose random source spaces a new
// batch's schedule).
struct Store {
  StoreFolders folders;
  base::Seams seams;

  std::chrono::system_clock::time_point now() const { return seams.now(); }
  const base::Clock& clock() const { return *seams.clock; }
};

}  // namespace zentrel::batch_store
