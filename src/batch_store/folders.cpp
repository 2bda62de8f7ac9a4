/*
 * Turns the two paths from the settings into a StoreFolders value. The disk is touched only when a
 * caller asks for a folder.
 */
#include "batch_store/folders.h"

namespace zentrel::batch_store {

namespace fs = std::filesystem;

namespace {

fs::path made(const fs::path& dir) {
  fs::create_directories(dir);
  return dir;
}

}  // namespace

fs::path StoreFolders::incoming_dir() const { return made(incoming); }

fs::path StoreFolders::done_dir() const { return made(done); }

StoreFolders store_folders(const shell::StoreSettings& settings) { return {settings.incoming, settings.done}; }

}  // namespace zentrel::batch_store
