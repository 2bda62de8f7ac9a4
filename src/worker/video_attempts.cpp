#include "worker/video_attempts.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "base/log.h"
#include "base/race.h"
#include "base/text.h"
#include "uploader/diagnostics_names.h"
#include "worker/after_click.h"
#include "worker/attempt_deadline.h"
#include "worker/batch_cancel.h"
#include "worker/failure_texts.h"
#include "worker/post_record.h"
#include "worker/quit.h"
#include "worker/record_outage.h"
#include "worker/retry_policy.h"
#include "worker/video_records.h"

namespace zentrel::worker {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace bs = zentrel::batch_store;

namespace {

const log::UnitLogger logger{"worker.batch"};

// How one attempt ended: published (a result), failed, or stopped by the program.
struct Attempt {
  std::unique_ptr<Uploader> uploader;  // null when it could not be made
  std::optional<uploader::PublishResult> result;
  std::exception_ptr failure;
  bool stopped = false;

  bool clicked() const { return uploader && uploader->post_clicked(); }
};

// What the attempts of the video do after one failed before its Post click.
struct NextStep {
  bool retry = false;        // false: the attempts end with `text` (or have ended already)
  std::optional<base::FailureText> text;  // the failure of the video when the attempts end here
  std::string message;       // the failure's own message (the rate-limit test reads it)
};

std::optional<base::LocalTime> schedule_time(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto t = base::parse_local_datetime(*text);
  if (!t) throw std::invalid_argument("invalid scheduled_at: " + *text);
  return t;
}

// Skips what needs no attempt. True when the video is to be published.
bool needs_attempts(BatchRun& run, std::size_t position) {
  const bs::VideoItem& video = run.video(position);
  if (video.status == bs::VideoStatus::done) return false;
  // Before anything else, a cancel included: what the ledger knows about a click must show.
  if (settle_from_ledger(run, position)) return false;
  if (run.stopping()) return false;
  if (cancel_requested(run.entry, run.clock())) {
    record_cancelled(run, position, "cancelled by operator");
    return false;
  }
  const fs::path file = run.entry / video.filename;
  std::error_code ec;
  if (fs::exists(file, ec)) return true;
  if (video.status == bs::VideoStatus::failed && fs::exists(run.entry / "_failed" / video.filename, ec)) {
    // Ended by an earlier run: its status and error stay as they are.
    run.overall_failed = true;
    return false;
  }
  record_failed(run, position, failure_wording::file_missing(), FailedFile::keep);
  return false;
}

// Once a stop is requested, an attempt before its Post click ends at once; one after it is given
// CLICKED_OUTCOME_WAIT_SECONDS more to see its outcome.
asio::awaitable<void> until_stop_may_end_attempt(base::Interruption stop, const Uploader* uploader,
                                                 base::Seams seams) {
  co_await stop.wait();
  if (uploader->post_clicked()) co_await seams.sleep_for(CLICKED_OUTCOME_WAIT_SECONDS);
}

asio::awaitable<Attempt> attempt_once(std::shared_ptr<BatchRun> run, std::size_t position, fs::path shots,
                                      std::shared_ptr<PostRecorder> record) {
  const bs::VideoItem& video = run->video(position);
  Attempt a;
  try {
    shell::UploaderSettings s =
        apply_music_override(run->settings().upload, run->snapshot.skip_music, run->snapshot.music_name);
    s.content_check = run->snapshot.content_check;
    a.uploader = run->context.uploaders(run->cdp_url, shots, std::move(s), run->seams());
    a.uploader->set_before_post_click(record->hook());
    auto when = schedule_time(video.scheduled_at);
    auto publish = a.uploader->publish(run->entry / video.filename, video.caption, video.product_id, when);
    auto bounded = within_attempt_deadline(std::move(publish), run->settings().worker.attempt_deadline_seconds);
    auto stop = until_stop_may_end_attempt(run->interruption.stop_only(), a.uploader.get(), run->seams());
    // Nothing when a stop of the program ended the attempt first.
    a.result = co_await base::unless_event(std::move(bounded), std::move(stop));
    a.stopped = !a.result;
  } catch (...) {
    a.failure = std::current_exception();
  }
  co_return std::move(a);
}

// A failure before the Post click: the batch stops (login, captcha), the video ends without
// retries (restricted content, unknown product) or is tried again.
NextStep after_failure_before_click(BatchRun& run, std::size_t position, const ClassifiedFailure& f,
                                    const base::FailureText& text, const std::exception_ptr& failure, int attempt) {
  const std::string& filename = run.video(position).filename;
  switch (f.cls) {
    case FailureClass::login_required:
      logger()->error("batch aborting: {}", text.text);
      [[fallthrough]];
    case FailureClass::captcha_or_risk:
      record_failed(run, position, text, FailedFile::keep);
      if (!run.fatal) run.fatal = failure;
      return {};
    case FailureClass::content_restricted:
      logger()->warn("video {} content restricted — skipping retries", filename);
      return {false, text, f.message};
    case FailureClass::product_not_found:
      logger()->warn("video {} product not in Shop — skipping retries", filename);
      return {false, text, f.message};
    case FailureClass::retryable:
      logger()->warn("video {} attempt {} failed: {}", filename, attempt, f.message);
      return {true, text, f.message};
  }
  return {true, text, f.message};
}

// Records what the attempt came to. Nothing in the step: the video has its outcome.
std::optional<NextStep> settle_attempt(BatchRun& run, std::size_t position, int attempt, const Attempt& a,
                                       PostRecorder& record) {
  if (a.stopped) {
    leave_for_next_run(run, position, a.clicked(), record);
    return std::nullopt;
  }
  if (a.uploader) record_notes(run, position, a.uploader->notes());
  if (!a.failure) {
    const std::string name = base::escape_control(run.video(position).filename);
    if (a.clicked())
      write_outcome(run, "the ledger's outcome of " + name,
                    [recorder = record.shared_from_this(), url = a.result->url] { recorder->posted(url); });
    write_outcome(run, "the outcome of " + name,
                  [&run, position, result = *a.result] { record_published(run, position, result); });
    return std::nullopt;
  }
  const ClassifiedFailure f = classify_failure(a.failure);
  const base::FailureText text = failure_text(f, attempt);
  if (a.clicked()) {
    end_after_click(run, position, record, text);
    if ((f.cls == FailureClass::login_required || f.cls == FailureClass::captcha_or_risk) && !run.fatal)
      run.fatal = a.failure;
    return std::nullopt;
  }
  // The ledger could not take the click's record (a full disk): nothing was clicked, and the video
  // goes back to pending with its batch until the records can be written.
  if (is_ledger_failure(a.failure)) std::rethrow_exception(a.failure);
  // The click hook refuses a video the ledger saw clicked meanwhile (another run): it ends as the
  // ledger says, never tried again.
  if (settle_from_ledger(run, position)) return std::nullopt;
  NextStep next = after_failure_before_click(run, position, f, text, a.failure, attempt);
  if (!next.text) return std::nullopt;
  return next;
}

// The pause before the next attempt; true when a stop of the program ended it.
asio::awaitable<bool> cool_down(std::shared_ptr<BatchRun> run, std::string message) {
  int64_t pause = 0;
  if (is_rate_limited(message)) {
    pause = run->seams().uniform_int(RATE_LIMIT_PAUSE_LOW, RATE_LIMIT_PAUSE_HIGH);
    logger()->info("TK rate-limit detected; cooldown {}s before retry", pause);
  } else {
    const shell::Range range = run->settings().retry.cooldown_seconds;
    pause = run->seams().uniform_int(range.low, range.high);
    logger()->info("cooldown {}s before retry", pause);
  }
  const auto ended =
      co_await base::sleep_or_interrupted(static_cast<double>(pause), run->interruption.stop_only(), run->seams());
  co_return ended.has_value();
}

asio::awaitable<void> run_attempts(std::shared_ptr<BatchRun> run, std::size_t position, fs::path shots) {
  const bs::VideoItem& video = run->video(position);
  const auto record = PostRecorder::start(run->context.ledger, run->seams(), run->snapshot.container_code,
                                          run->snapshot.job_id, video.filename, run->entry / video.filename,
                                          video.scheduled_at);
  const int max_attempts = run->settings().retry.max_attempts;
  std::optional<base::FailureText> last_error;
  for (int attempt = 1; attempt <= max_attempts; ++attempt) {
    record_running(*run, position, attempt);
    logger()->info("video {} attempt {}/{}", video.filename, attempt, max_attempts);
    const Attempt a = co_await attempt_once(run, position, shots, record);
    const std::optional<NextStep> next = settle_attempt(*run, position, attempt, a, *record);
    if (run->records_failure) std::rethrow_exception(run->records_failure);
    if (!next) co_return;
    last_error = next->text;
    if (!next->retry) break;
    if (attempt < max_attempts && co_await cool_down(run, next->message)) {
      leave_for_next_run(*run, position, false, *record);
      co_return;
    }
  }
  record_failed(*run, position, last_error.value_or(failure_wording::no_attempt_made()), FailedFile::archive);
}

}  // namespace

asio::awaitable<bool> publish_video(std::shared_ptr<BatchRun> run, std::size_t position) {
  if (!needs_attempts(*run, position)) co_return false;
  const bs::VideoItem& video = run->video(position);
  const fs::path shots =
      run->entry / uploader::diagnostics::SHOTS_DIR / uploader::diagnostics::video_folder_name(position, video.filename);
  fs::create_directories(shots);

  if (run->concurrent) {
    auto stagger = co_await run->stagger.hold();
    if (co_await base::sleep_or_interrupted(3, run->interruption.stop_only(), run->seams())) co_return false;
  }
  co_await run_attempts(run, position, shots);
  co_return run->settings().retry.max_attempts > 0;
}

}  // namespace zentrel::worker
