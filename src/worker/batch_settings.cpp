/*
 * Gathers the settings blocks of one batch from a single configuration view; a reader that throws
 * leaves no partial result.
 */
#include "worker/batch_settings.h"

namespace zentrel::worker {

BatchSettings read_batch_settings(const shell::ConfigView& cfg) {
  BatchSettings s;
  s.hub = shell::read_hub_settings(cfg);
  s.upload = shell::read_uploader_settings(cfg);
  s.worker = shell::read_worker_settings(cfg);
  s.retry = shell::read_retry_settings(cfg);
  s.schedule = shell::read_schedule_settings(cfg);
  return s;
}

}  // namespace zentrel::worker
