#pragma once
// Everything the web application hands to its parts: the typed settings, the batch store's two
// folders, the posting ledger, the sign-in client and the health record it shares with the embedded
// worker, the clock/sleeper/random seams and the factory of the worker's uploaders. Made once when the
// application starts; the route groups take what they need from it when they are registered.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "base/seams.h"
#include "batch_store/folders.h"
#include "batch_store/ledger.h"
#include "shell/notification_settings.h"
#include "shell/settings.h"
#include "signin/context.h"
#include "web/file_hashes.h"
#include "web/record_index.h"
#include "worker/batch_settings.h"
#include "worker/dispatcher.h"
#include "worker/health.h"
#include "worker/uploader_seam.h"

namespace zentrel::web {

struct AppContext {
  // HubStudio, the upload page, the worker, retries and pauses: what batches run with, and what the
  // routes that make and check batches read.
  worker::BatchSettings batch_settings;
  shell::DashboardSettings dashboard;
  shell::LogUploadSettings log_upload;
  shell::StoreSettings store_settings;
  shell::NotificationSettings notifications;
  // Absent when the configuration has no web block (the launcher binds its own address).
  std::optional<shell::WebSettings> web;
  batch_store::StoreFolders folders;
  std::shared_ptr<batch_store::PostingLedger> ledger;  // never null
  signin::SigninContext signin;
  base::Seams seams;
  worker::UploaderFactory uploaders = worker::studio_uploader_factory();
  std::filesystem::path rehearsal_sample;  // the sample video of rehearsals
  std::shared_ptr<worker::Health> health = std::make_shared<worker::Health>();  // never null
  // The batch listing the progress views poll, kept between polls (made with the folders by
  // make_app_context; the monitoring routes make their own when a context comes without one).
  std::shared_ptr<RecordIndex> listing;
  // The threads hashing videos for the routes; joined when the last holder lets go.
  std::shared_ptr<FileHashers> hashers = std::make_shared<FileHashers>();  // never null
  std::filesystem::path data_root;         // the user data root (ledger, lock, the program's own files)
  int64_t min_free_mb = 500;               // store.min_free_mb: free room a submission needs

  // The batch store as the routes work with it.
  batch_store::Store store() const { return {folders, seams}; }
  // What the dispatcher is started with, embedded or in a process of its own; the one place its
  // context is made.
  worker::DispatcherContext dispatcher() const;
};

// The context from the cached configuration, the ledger in the user data root and the given seams
// (the real ones unless a test hands in fakes); ConfigKeyError when a block is malformed.
AppContext make_app_context(base::Seams seams = base::real_seams());

}  // namespace zentrel::web
