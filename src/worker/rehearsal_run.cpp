/*
 * Turns one waiting rehearsal request into one stored report. process_next_rehearsal claims the
 * request, clears the earlier screenshots, awaits rehearse and hands the JSON to
 * RehearsalRequests::finish. rehearse starts the account's browser, runs the uploader against its
 * DevTools address and asks for the browser to be stopped. Exceptions caught on the way become a
 * report with a single failed step, so a reader finds the same layout whether the browser, the
 * uploader or the page failed.
 */
#include "worker/rehearsal_run.h"

#include <exception>
#include <string>

#include "base/log.h"
#include "environments/hub_client.h"
#include "uploader/rehearsal.h"
#include "uploader/studio_uploader.h"
#include "worker/batch_start.h"
#include "worker/failure_info.h"
#include "worker/failure_texts.h"

namespace zentrel::worker {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

const log::UnitLogger logger{"worker.rehearsal"};

// The report of a rehearsal that never reached a page: one failed step.
uploader::RehearsalReport failed_before_page(std::string step_name, std::chrono::system_clock::time_point started,
                                             std::chrono::system_clock::time_point now, std::string text) {
  uploader::RehearsalReport report;
  report.started_at = started;
  report.finished_at = now;
  uploader::RehearsalStep step;
  step.name = std::move(step_name);
  step.ok = false;
  step.at = now;
  // Fractional seconds: a start that fails 2500 ms after `started` is stored as 2.5.
  step.seconds = std::chrono::duration<double>(now - started).count();
  step.error = std::move(text);
  report.steps.push_back(std::move(step));
  return report;
}

// The parameters are taken by value so that the coroutine's frame owns them across its
// suspensions.
asio::awaitable<uploader::RehearsalReport> rehearse(int64_t code, BatchContext context, fs::path shots) {
  const auto started = context.seams.now();
  environments::HubStudioClient hub(context.settings.hub, context.seams);
  logger()->info("rehearsal: starting HubStudio env {}", code);
  std::string cdp_url;
  std::exception_ptr start_failure;
  try {
    const Json reply = co_await hub.start_browser(code);
    cdp_url = environments::HubStudioClient::cdp_url(reply);
  } catch (...) {
    // Kept instead of handled here, because co_await is not allowed inside a catch block and the
    // stop below must be awaited for a failed start too.
    start_failure = std::current_exception();
  }
  uploader::RehearsalReport report;
  if (start_failure) {
    report = failed_before_page("browser_start", started, context.seams.now(),
                                  failure_wording::hub_start_failed(failure_message(start_failure)).text);
  } else {
    uploader::StudioUploader up(cdp_url, shots, context.settings.upload, context.seams);
    report = co_await up.rehearse(context.rehearsal_sample, context.settings.worker.attempt_deadline_seconds);
  }
  // A failed start comes through here as well: start_browser may have succeeded and only reading
  // the address from its reply thrown.
  co_await stop_environment(hub, code);
  co_return report;
}

}  // namespace

fs::path rehearsal_sample_path(const fs::path& bundle_root) { return bundle_root / "src" / "samples" / "rehearsal.mp4"; }

asio::awaitable<bool> process_next_rehearsal(int64_t container_code, BatchContext context,
                                             base::Interruption interruption) {
  // Checked before the claim, so a stopping program leaves the request waiting. After the claim
  // the interruption is not looked at again.
  if (interruption.stop_requested()) co_return false;
  const RehearsalRequests requests = RehearsalRequests::beside(context.folders);
  if (!requests.claim(container_code)) co_return false;
  logger()->info("account {}: claimed a rehearsal", container_code);

  // Only the latest report's screenshots are kept.
  const fs::path shots = requests.shots_dir(container_code);
  std::error_code ec;
  // With the error_code overload a folder that cannot be removed does not end the rehearsal, and a
  // missing one is no error.
  fs::remove_all(shots, ec);

  Json stored;
  std::exception_ptr failure;
  try {
    // The context is copied, not moved, because its seams are needed again below when this throws.
    const uploader::RehearsalReport report = co_await rehearse(container_code, context, shots);
    stored = report.to_json();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A failure outside the report (making the uploader, say): still report it.
    const auto now = context.seams.now();
    // The real start time was local to rehearse, so both times are `now` and the step shows 0
    // seconds.
    stored = failed_before_page("rehearsal", now, now, failure_message(failure)).to_json();
  }
  Json out;
  out["container_code"] = container_code;
  // ordered_json keeps insertion order, which puts container_code ahead of the report's own keys.
  for (auto it = stored.begin(); it != stored.end(); ++it) out[it.key()] = it.value();
  requests.finish(container_code, out);
  // get<bool> throws unless the report's JSON has a boolean "ok"; by this point the report is
  // already stored.
  logger()->info("account {}: rehearsal {}", container_code, out["ok"].get<bool>() ? "ok" : "failed");
  co_return true;
}

}  // namespace zentrel::worker
