/*
 * Fills the context from the cached configuration section by section, then derives the parts that
 * build on others, and copies a selection of it into the context the dispatcher starts with.
 */
#include "web/context.h"

#include <string>

#include "shell/config.h"
#include "shell/locations.h"
#include "worker/rehearsal_run.h"

namespace zentrel::web {

AppContext make_app_context(base::Seams seams) {
  const auto& cfg = shell::load_config();
  AppContext context;
  context.batch_settings = worker::read_batch_settings(cfg);
  context.dashboard = shell::read_dashboard_settings(cfg);
  context.log_upload = shell::read_log_upload_settings(cfg);
  context.store_settings = shell::read_store_settings(cfg);
  context.notifications = shell::read_notification_settings(cfg);
  // Without a web block the optional stays empty, and dispatcher() then leaves sign_in_page as it
  // was default-made.
  if (cfg.contains("web")) context.web = shell::read_web_settings(cfg);
  context.folders = batch_store::store_folders(context.store_settings);
  context.ledger = std::make_shared<batch_store::PostingLedger>(batch_store::posting_ledger_path());
  context.signin = signin::make_signin_context(shell::read_auth_settings(cfg), seams);
  context.seams = seams;
  context.rehearsal_sample = worker::rehearsal_sample_path(shell::PROJECT_ROOT());
  context.data_root = shell::user_data_root();
  context.min_free_mb = shell::read_int(cfg, "store.min_free_mb");
  // store() is made from folders and seams, so both must be assigned before this line.
  context.listing = std::make_shared<RecordIndex>(context.store());
  return context;
}

worker::DispatcherContext AppContext::dispatcher() const {
  worker::DispatcherContext d;
  d.settings = batch_settings.worker;
  d.signin = signin;
  d.batch.folders = folders;
  // Ledger and health are copied as shared pointers, so the dispatcher works on the same objects
  // as the routes.
  d.batch.ledger = ledger;
  d.batch.seams = seams;
  d.batch.uploaders = uploaders;
  d.batch.rehearsal_sample = rehearsal_sample;
  d.batch.settings = batch_settings;
  d.batch.health = health;
  if (web) d.sign_in_page = "http://" + web->host + ":" + std::to_string(web->port) + "/login";
  return d;
}

}  // namespace zentrel::web
