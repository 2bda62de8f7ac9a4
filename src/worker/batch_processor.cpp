#include "worker/batch_processor.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/log.h"
#include "base/race.h"
#include "batch_store/job.h"
#include "batch_store/queue.h"
#include "environments/hub_client.h"
#include "shell/config.h"
#include "shell/settings.h"
#include "uploader/diagnostics_names.h"
#include "base/async_semaphore.h"
#include "worker/attempt_deadline.h"
#include "worker/failure_info.h"
#include "worker/failure_texts.h"
#include "worker/health.h"
#include "worker/hub_outage.h"
#include "worker/pauses.h"
#include "worker/post_record.h"
#include "worker/quit.h"
#include "worker/retry_policy.h"
#include "base/task.h"

namespace zentrel::worker {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace bs = zentrel::batch_store;

namespace {

const log::UnitLogger logger{"worker.batch"};

struct Range {
  int64_t lo = 0;
  int64_t hi = 0;
  int64_t draw(const base::Seams& seams) const { return seams.uniform_int(lo, hi); }
};

// The settings of one batch, taken from the configuration cached when the batch starts.
struct BatchSettings {
  int max_attempts = 0;
  Range cooldown;
  Range inter_video_delay;
  int videos_concurrent = 1;
  double attempt_deadline = 0;
  shell::HubSettings hub;
  shell::UploaderSettings upload;
};

BatchSettings read_settings() {
  const auto& cfg = shell::load_config();
  BatchSettings s;
  const shell::RetrySettings retry = shell::read_retry_settings(cfg);
  s.max_attempts = retry.max_attempts;
  s.cooldown = {retry.cooldown_seconds.low, retry.cooldown_seconds.high};
  const shell::Range iv = shell::read_schedule_settings(cfg).inter_video_delay_seconds;
  s.inter_video_delay = {iv.low, iv.high};
  const shell::WorkerSettings worker = shell::read_worker_settings(cfg);
  s.videos_concurrent = worker.videos_per_account_concurrent;
  s.attempt_deadline = worker.attempt_deadline_seconds;
  s.hub = shell::read_hub_settings(cfg);
  s.upload = shell::read_uploader_settings(cfg);
  return s;
}

// State shared by every video task of one batch.
struct BatchRun {
  BatchRun(const asio::any_io_executor& ex, fs::path entry_, bs::Job snapshot_, BatchSettings settings_,
           std::string cdp_url_, BatchContext context_, std::shared_ptr<QuitSignal> quit_)
      : entry(std::move(entry_)),
        snapshot(std::move(snapshot_)),
        settings(settings_),
        cdp_url(std::move(cdp_url_)),
        context(std::move(context_)),
        concurrent(settings_.videos_concurrent > 1),
        video_permits(ex, concurrent ? static_cast<std::size_t>(settings_.videos_concurrent) : 1),
        stagger(ex, 1),
        quit(std::move(quit_)) {}

  fs::path entry;
  bs::Job snapshot;
  BatchSettings settings;
  std::string cdp_url;
  BatchContext context;
  bool concurrent;
  base::AsyncSemaphore video_permits;
  base::AsyncSemaphore stagger;  // held only for its 3-second pause, so starts are >= 3 s apart
  std::shared_ptr<QuitSignal> quit;

  bool quitting() const { return quit && quit->requested(); }

  bool overall_failed = false;
  std::exception_ptr fatal;    // LoginRequired / CaptchaOrRisk: the batch stops
  std::exception_ptr outside;  // a failure outside the attempts (batch store, vanished folder)

  const base::Seams& seams() const { return context.seams; }
  const base::Clock& clock() const { return *context.seams.clock; }
};

std::optional<base::LocalTime> schedule_time(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto t = base::parse_local_datetime(*text);
  if (!t) throw std::invalid_argument("invalid scheduled_at: " + *text);
  return t;
}

// Records a publish that returned. Nothing here may lead to publishing the video again: a failure
// to record it still moves the file to _done (so a later run finds no file to publish) and then
// goes to the caller as a batch-store failure, never into the retry loop.
void record_published(BatchRun& run, std::size_t position, const std::string& filename,
                      const uploader::PublishResult& result) {
  // An empty address: the result page was not seen.
  std::optional<std::string> url;
  if (!result.url.empty()) url = result.url;
  try {
    bs::VideoUpdate upd;
    upd.status = bs::VideoStatus::done;
    if (url) {
      upd.posted_url = url;
    } else {
      upd.clear_posted_url = true;
    }
    upd.clear_error = true;
    bs::mark_video(run.entry, position, upd, run.clock());
  } catch (const std::exception& e) {
    logger()->error("video {} was published ({}) but recording it failed: {}", filename, url.value_or("no url"),
                    e.what());
    try {
      bs::archive_video_success(run.entry, filename);
    } catch (const std::exception& e2) {
      logger()->error("video {}: archiving after the failed record also failed: {}", filename, e2.what());
    }
    throw;
  }
  bs::archive_video_success(run.entry, filename);
}

// A failure's category goes into the record with its text; a text of unknown kind (an earlier
// run's, as the ledger kept it) is stored without one and sorted by the dashboard.
void mark(BatchRun& run, std::size_t position, bs::VideoStatus status, const std::string& error,
          std::optional<base::FailureCategory> category = std::nullopt) {
  bs::VideoUpdate upd;
  upd.status = status;
  upd.error = error;
  upd.category = category;
  bs::mark_video(run.entry, position, upd, run.clock());
}

void mark(BatchRun& run, std::size_t position, bs::VideoStatus status, const base::FailureText& failure) {
  mark(run, position, status, failure.text, failure.category);
}

// The uploader's remarks on the attempt go into the video's record as its note (the latest wins).
void record_notes(BatchRun& run, std::size_t position, const std::vector<std::string>& notes) {
  if (notes.empty()) return;
  std::string text;
  for (const auto& n : notes) text += (text.empty() ? "" : "; ") + n;
  bs::VideoUpdate upd;
  upd.note = text;
  bs::mark_video(run.entry, position, upd, run.clock());
}

// A video that a run clicked Post for is never published again: the ledger's last word on it is
// recorded instead. True when the video was settled that way.
bool settle_from_ledger(BatchRun& run, std::size_t position) {
  const bs::VideoItem& video = run.snapshot.videos[position];
  const auto prior = prior_click(*run.context.ledger, run.snapshot.job_id, video.filename);
  if (!prior) return false;
  if (prior->event == bs::LEDGER_POSTED) {
    logger()->info("video {} was posted by an earlier run ({}); recording it done", video.filename,
                   prior->url.value_or("no url"));
    uploader::PublishResult r{"ok", prior->url.value_or("")};
    record_published(run, position, video.filename, r);
    return true;
  }
  std::string text;
  std::optional<base::FailureCategory> category;
  if (prior->event == bs::LEDGER_CLICKED) {
    const base::FailureText interrupted = failure_wording::post_interrupted(prior->at);
    text = interrupted.text;
    category = interrupted.category;
  } else {
    text = prior->error.value_or(prior->event);
  }
  logger()->warn("video {} not published again: {}", video.filename, text);
  mark(run, position, bs::VideoStatus::failed, text, category);
  bs::archive_video_failure(run.entry, video.filename, text);
  run.overall_failed = true;
  return true;
}

// A failure raised once Post was clicked ends the video at once with its own text: the video may
// be online, and a retry would post it again.
void end_after_click(BatchRun& run, std::size_t position, PostRecorder& record, const base::FailureText& failure) {
  const bs::VideoItem& video = run.snapshot.videos[position];
  logger()->warn("video {} failed after the Post click — not retrying: {}", video.filename, failure.text);
  record.failed(failure.text);
  mark(run, position, bs::VideoStatus::failed, failure);
  bs::archive_video_failure(run.entry, video.filename, failure.text);
  run.overall_failed = true;
}

// The attempt ended by a stop of the program. A video whose Post was clicked is failed with what is
// known (the click, no outcome), as a later run would report it; any other goes back to pending.
void leave_for_next_run(BatchRun& run, std::size_t position, bool clicked, const PostRecorder& record) {
  const bs::VideoItem& video = run.snapshot.videos[position];
  if (!clicked) {
    logger()->info("video {}: the program is stopping — left pending", video.filename);
    bs::VideoUpdate upd;
    upd.status = bs::VideoStatus::pending;
    bs::mark_video(run.entry, position, upd, run.clock());
    return;
  }
  const base::FailureText failure = failure_wording::post_interrupted(
      record.clicked_at().value_or(base::format_iso_seconds(run.seams().schedule_now())));
  logger()->warn("video {}: the program is stopping before the outcome of its Post click — {}", video.filename,
                 failure.text);
  mark(run, position, bs::VideoStatus::failed, failure);
  bs::archive_video_failure(run.entry, video.filename, failure.text);
  run.overall_failed = true;
}

// Once a stop is requested, an attempt before its Post click ends at once; one after it is given
// CLICKED_OUTCOME_WAIT_SECONDS more to see its outcome.
asio::awaitable<void> until_stop_may_end_attempt(std::shared_ptr<QuitSignal> quit, const Uploader* uploader,
                                                 base::Seams seams) {
  co_await quit->wait();
  if (uploader->post_clicked()) co_await seams.sleep_for(CLICKED_OUTCOME_WAIT_SECONDS);
}

// The pause between two videos, cut short by a cancel of the batch or a stop of the program.
asio::awaitable<void> pause_between_videos(fs::path entry, std::string batch_name, int64_t seconds,
                                           std::shared_ptr<QuitSignal> quit, base::Seams seams) {
  bool cancelled = false;
  if (!quit) {
    cancelled = co_await pause_unless_cancelled(entry, static_cast<double>(seconds), seams);
  } else {
    const auto by_cancel =
        co_await base::unless_event(pause_unless_cancelled(entry, static_cast<double>(seconds), seams), quit->wait());
    cancelled = by_cancel.value_or(false);
  }
  if (cancelled) logger()->info("batch {}: cancel requested — pause ended", batch_name);
}

// True when any video of the batch has not reached an outcome.
bool has_unfinished_videos(const fs::path& entry, const base::Clock& clock) {
  for (const auto& v : bs::read_job(entry, clock).videos)
    if (v.status == bs::VideoStatus::pending || v.status == bs::VideoStatus::running) return true;
  return false;
}

// One video: skips it when done or cancelled, fails it when its file is missing, otherwise runs
// its attempts and records the outcome. True when at least one attempt was made.
asio::awaitable<bool> _publish_one(std::shared_ptr<BatchRun> run, std::size_t position) {
  const bs::VideoItem& video = run->snapshot.videos[position];
  if (video.status == bs::VideoStatus::done) co_return false;
  // Before anything else, a cancel included: what the ledger knows about a click must show.
  if (settle_from_ledger(*run, position)) co_return false;
  if (run->quitting()) co_return false;

  std::optional<bs::Job> current;
  try {
    current = bs::read_job(run->entry, run->clock());
  } catch (const std::exception&) {
    // An unreadable record counts as one without a cancel request; the next write reports it.
  }
  if (current && current->cancel_requested) {
    mark(*run, position, bs::VideoStatus::cancelled, "cancelled by operator");
    co_return false;
  }

  const fs::path file = run->entry / video.filename;
  std::error_code ec;
  if (!fs::exists(file, ec) && video.status == bs::VideoStatus::failed &&
      fs::exists(run->entry / "_failed" / video.filename, ec)) {
    // Ended by an earlier run: its status and error stay as they are.
    run->overall_failed = true;
    co_return false;
  }
  if (!fs::exists(file, ec)) {
    mark(*run, position, bs::VideoStatus::failed, failure_wording::file_missing());
    run->overall_failed = true;
    co_return false;
  }

  const fs::path shots =
      run->entry / uploader::diagnostics::SHOTS_DIR / uploader::diagnostics::video_folder_name(position, video.filename);
  fs::create_directories(shots);

  if (run->concurrent) {
    auto stagger = co_await run->stagger.hold();
    if (co_await sleep_unless_quit(run->quit, 3, run->seams())) co_return false;
  }

  const auto record = PostRecorder::start(run->context.ledger, run->seams(), run->snapshot.container_code,
                                          run->snapshot.job_id, video.filename, file, video.scheduled_at);
  const int max_attempts = run->settings.max_attempts;
  std::optional<base::FailureText> last_error;
  for (int attempt = 1; attempt <= max_attempts; ++attempt) {
    {
      bs::VideoUpdate upd;
      upd.status = bs::VideoStatus::running;
      upd.attempts = attempt;
      bs::mark_video(run->entry, position, upd, run->clock());
    }
    logger()->info("video {} attempt {}/{}", video.filename, attempt, max_attempts);

    std::optional<uploader::PublishResult> result;
    std::exception_ptr failure;
    std::unique_ptr<Uploader> uploader;
    bool stopped = false;
    try {
      shell::UploaderSettings s =
          apply_music_override(run->settings.upload, run->snapshot.skip_music, run->snapshot.music_name);
      s.content_check = run->snapshot.content_check;
      uploader = run->context.uploaders(run->cdp_url, shots, std::move(s), run->seams());
      uploader->set_before_post_click(record->hook());
      auto when = schedule_time(video.scheduled_at);
      auto attempt_run = uploader->publish(file, video.caption, video.product_id, when);
      if (run->quit) {
        auto bounded = within_attempt_deadline(std::move(attempt_run), run->settings.attempt_deadline);
        // Nothing when a stop of the program ended the attempt first.
        result = co_await base::unless_event(std::move(bounded),
                                             until_stop_may_end_attempt(run->quit, uploader.get(), run->seams()));
        stopped = !result;
      } else {
        result = co_await within_attempt_deadline(std::move(attempt_run), run->settings.attempt_deadline);
      }
    } catch (...) {
      failure = std::current_exception();
    }

    if (stopped) {
      leave_for_next_run(*run, position, uploader->post_clicked(), *record);
      co_return true;
    }

    if (uploader) record_notes(*run, position, uploader->notes());
    if (!failure) {
      if (uploader->post_clicked()) record->posted(result->url);
      record_published(*run, position, video.filename, *result);
      co_return true;
    }

    const ClassifiedFailure f = classify_failure(failure);
    const base::FailureText text = failure_text(f, attempt);
    if (uploader && uploader->post_clicked()) {
      end_after_click(*run, position, *record, text);
      if ((f.cls == FailureClass::login_required || f.cls == FailureClass::captcha_or_risk) && !run->fatal)
        run->fatal = failure;
      co_return true;
    }
    switch (f.cls) {
      case FailureClass::login_required:
        logger()->error("batch aborting: {}", text.text);
        mark(*run, position, bs::VideoStatus::failed, text);
        run->overall_failed = true;
        if (!run->fatal) run->fatal = failure;
        co_return true;
      case FailureClass::captcha_or_risk:
        mark(*run, position, bs::VideoStatus::failed, text);
        run->overall_failed = true;
        if (!run->fatal) run->fatal = failure;
        co_return true;
      case FailureClass::content_restricted:
        last_error = text;
        logger()->warn("video {} content restricted — skipping retries", video.filename);
        break;
      case FailureClass::product_not_found:
        last_error = text;
        logger()->warn("video {} product not in Shop — skipping retries", video.filename);
        break;
      case FailureClass::retryable:
        last_error = text;
        logger()->warn("video {} attempt {} failed: {}", video.filename, attempt, f.message);
        break;
    }
    if (f.cls != FailureClass::retryable) break;
    if (attempt < max_attempts) {
      int64_t pause = 0;
      if (is_rate_limited(f.message)) {
        pause = run->seams().uniform_int(RATE_LIMIT_PAUSE_LOW, RATE_LIMIT_PAUSE_HIGH);
        logger()->info("TK rate-limit detected; cooldown {}s before retry", pause);
      } else {
        pause = run->settings.cooldown.draw(run->seams());
        logger()->info("cooldown {}s before retry", pause);
      }
      if (co_await sleep_unless_quit(run->quit, static_cast<double>(pause), run->seams())) {
        leave_for_next_run(*run, position, false, *record);
        co_return true;
      }
    }
  }

  const base::FailureText text = last_error.value_or(failure_wording::no_attempt_made());
  mark(*run, position, bs::VideoStatus::failed, text);
  bs::archive_video_failure(run->entry, video.filename, text.text);
  run->overall_failed = true;
  co_return max_attempts > 0;
}

// Concurrent mode: waits for a video permit, skips the video once the batch has stopped, and
// otherwise runs it. The first failure outside the attempts stops the batch the same way: videos
// still waiting are skipped, videos in flight finish, and process_batch passes the failure on.
asio::awaitable<void> _bounded(std::shared_ptr<BatchRun> run, std::size_t position) {
  auto permit = co_await run->video_permits.hold();
  if (run->fatal || run->outside || run->quitting()) co_return;
  try {
    co_await _publish_one(run, position);
  } catch (...) {
    if (!run->outside) run->outside = std::current_exception();
    throw;
  }
}

}  // namespace

asio::awaitable<void> process_batch(fs::path entry, BatchContext context, std::shared_ptr<QuitSignal> quit) {
  const BatchSettings settings = read_settings();
  const base::Clock& clock = *context.seams.clock;
  bs::Job snapshot = bs::read_job(entry, clock);
  const int64_t code = snapshot.container_code;
  const std::string batch_name = snapshot.job_id;

  environments::HubStudioClient hub(settings.hub, context.seams);
  logger()->info("starting HubStudio env {} (video_conc={})", code, settings.videos_concurrent);

  nlohmann::ordered_json started;
  std::exception_ptr start_failure;
  try {
    started = co_await hub.start_browser(code);
  } catch (...) {
    start_failure = std::current_exception();
  }
  if (start_failure && is_connection_failure(start_failure)) {
    // HubStudio is not there (or too slow): the batch waits in the queue with its videos untouched.
    const std::string why = failure_message(start_failure);
    logger()->warn("batch {}: HubStudio unreachable ({}) — batch returned to the queue", batch_name, why);
    bs::return_to_pending(entry, clock);
    throw HubUnreachable(why);
  }
  if (start_failure) {
    const base::FailureText text = failure_wording::hub_start_failed(failure_message(start_failure));
    logger()->error("batch {}: {} — marking all pending videos as failed", batch_name, text.text);
    for (std::size_t i = 0; i < snapshot.videos.size(); ++i) {
      if (snapshot.videos[i].status == bs::VideoStatus::pending) {
        bs::VideoUpdate upd;
        upd.status = bs::VideoStatus::failed;
        upd.error = text.text;
        upd.category = text.category;
        bs::mark_video(entry, i, upd, clock);
      }
    }
    std::rethrow_exception(start_failure);
  }

  std::string cdp_url;
  std::exception_ptr port_failure;
  try {
    cdp_url = environments::HubStudioClient::cdp_url(started);
  } catch (...) {
    port_failure = std::current_exception();
  }
  if (port_failure) {
    // A browser may run all the same; it is stopped like at the end of any batch.
    try {
      co_await hub.stop_browser(code);
    } catch (const std::exception& e) {
      logger()->warn("stop_browser failed: {}", e.what());
    }
    std::rethrow_exception(port_failure);
  }
  logger()->info("CDP ready at {}", cdp_url);
  note_hub_reachable();

  auto ex = co_await asio::this_coro::executor;
  const bs::Store store = context.store();
  auto run = std::make_shared<BatchRun>(ex, entry, std::move(snapshot), settings, cdp_url, std::move(context),
                                        std::move(quit));
  const std::size_t count = run->snapshot.videos.size();

  std::exception_ptr walk_failure;
  try {
    if (!run->concurrent) {
      for (std::size_t i = 0; i < count; ++i) {
        if (run->quitting()) break;
        const bool attempted = co_await _publish_one(run, i);
        if (run->fatal) break;
        // Videos skipped (done, cancelled, missing) need no pause, and a cancel ends the pause.
        if (attempted && i + 1 < count && !cancel_requested(entry, clock)) {
          const int64_t pause = run->settings.inter_video_delay.draw(run->seams());
          logger()->info("inter-video sleep {}s", pause);
          co_await pause_between_videos(entry, batch_name, pause, run->quit, run->seams());
        }
      }
    } else {
      std::vector<base::Task> tasks;
      tasks.reserve(count);
      for (std::size_t i = 0; i < count; ++i) tasks.push_back(base::Task::spawn(ex, _bounded(run, i)));
      for (const base::Task& t : tasks) co_await t.wait();
      if (run->outside) walk_failure = run->outside;
    }
  } catch (...) {
    walk_failure = std::current_exception();
  }

  try {
    co_await hub.stop_browser(code);
    logger()->info("HubStudio env {} stopped", code);
  } catch (const std::exception& e) {
    logger()->warn("stop_browser failed: {}", e.what());
  }

  if (walk_failure) std::rethrow_exception(walk_failure);

  if (run->quitting() && has_unfinished_videos(entry, clock)) {
    bs::return_to_pending(entry, clock);
    logger()->info("batch {}: the program is stopping — back in the queue for the next start", batch_name);
    co_return;
  }

  bool cancel_requested = false;
  try {
    cancel_requested = bs::read_job(entry, clock).cancel_requested;
  } catch (const std::exception&) {
    // counts as a record without a cancel request
  }
  const bs::JobStatus final_status = cancel_requested     ? bs::JobStatus::cancelled
                                     : run->overall_failed ? bs::JobStatus::failed
                                                           : bs::JobStatus::done;
  const fs::path place = bs::finalize_batch(store, entry, final_status);
  logger()->info("batch {} finalized -> {} ({})", batch_name, place.filename().string(),
                 bs::to_string(final_status));

  if (run->fatal) std::rethrow_exception(run->fatal);
}

}  // namespace zentrel::worker
