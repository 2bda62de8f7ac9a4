/*
 * Stands in for uploading: each publish call is recorded in the ScriptedUploads that made the
 * uploader, gives the test's hooks their turn and then returns or throws what was scripted for
 * that file's attempt. Call log, attempt counts and in-flight counters live in that owner, so they
 * span all uploaders made from it, while the clicked flag belongs to the single uploader. The
 * owner has to outlive them.
 */
#include "scripted_uploads.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "base/seams.h"
#include "cdp/errors.h"
#include "shell/config.h"
#include "uploader/failures.h"

namespace zentrel::testing {

// Like the real uploader: its own copy of the upload settings, one publish per instance.
class ScriptedUploader final : public worker::Uploader {
 public:
  ScriptedUploader(ScriptedUploads& owner, std::string cdp_url, std::filesystem::path shots,
                   shell::UploaderSettings settings, base::Seams seams)
      : owner_(owner), cdp_url_(std::move(cdp_url)), shots_(std::move(shots)), settings_(std::move(settings)),
        seams_(seams) {}

  boost::asio::awaitable<uploader::PublishResult> publish(std::filesystem::path video_path, std::string caption,
                                                         std::optional<std::string> product_id,
                                                         std::optional<base::LocalTime> schedule_at) override {
    PublishCall call;
    call.filename = video_path.filename().string();
    // Counted per bare file name across uploader instances, so a retry through a new uploader
    // continues at 2.
    call.attempt = ++owner_.attempts_[call.filename];
    call.video_path = video_path;
    call.screenshot_dir = shots_;
    call.cdp_url = cdp_url_;
    call.caption = caption;
    call.product_id = product_id;
    call.schedule_at = schedule_at;
    call.settings = settings_;
    call.started = seams_.now();
    // Recorded before the first suspension, so a call that is cancelled or throws still appears in
    // the log.
    owner_.calls_.push_back(call);
    owner_.most_in_flight_ = std::max(owner_.most_in_flight_, ++owner_.in_flight_);
    // The destructor lowers the count on return, on a throw and when a suspended call is
    // destroyed.
    struct Leave {
      int& n;
      ~Leave() { --n; }
    } leave{owner_.in_flight_};
    if (owner_.during) co_await owner_.during(call);

    // Looked up only after the hook above has ended, so that hook can still script this very
    // attempt.
    const Outcome o = owner_.next(call.filename, call.attempt);
    if (o.clicked) {
      // Awaited before the flag is set: if this hook throws, post_clicked() stays false. The
      // test's own hook below runs with the flag already true.
      if (hook_) co_await hook_();
      clicked_ = true;
      if (owner_.after_click) co_await owner_.after_click(call);
    }
    using K = Outcome::Kind;
    switch (o.kind) {
      case K::ok: {
        co_return uploader::PublishResult{"ok", o.text};
      }
      case K::publish_error: throw uploader::PublishError(o.text);
      case K::login_required: throw uploader::LoginRequired(o.text);
      case K::captcha: throw uploader::CaptchaOrRisk(o.text);
      case K::content_restricted: throw uploader::ContentRestricted(o.text);
      case K::product_not_found: throw uploader::ProductNotFound(o.text);
      case K::timeout: throw cdp::TimeoutError(o.text);
      case K::plain_error: throw std::runtime_error(o.text);
      case K::target_closed: throw cdp::TargetClosedError(o.text);
    }
    throw std::logic_error("unreachable");
  }

  void set_before_post_click(uploader::BeforePostClick hook) override { hook_ = std::move(hook); }
  bool post_clicked() const override { return clicked_; }

 private:
  uploader::BeforePostClick hook_;
  bool clicked_ = false;
  ScriptedUploads& owner_;
  std::string cdp_url_;
  std::filesystem::path shots_;
  shell::UploaderSettings settings_;
  base::Seams seams_;
};

// The callable holds a plain pointer to this object, so assigning a fresh ScriptedUploads into it
// keeps existing factories usable.
worker::UploaderFactory ScriptedUploads::factory() {
  return [this](const std::string& cdp_url, const std::filesystem::path& shots, shell::UploaderSettings settings,
                const base::Seams& seams) {
    return std::make_unique<ScriptedUploader>(*this, cdp_url, shots, std::move(settings), seams);
  };
}

Outcome ScriptedUploads::next(const std::string& filename, int attempt) const {
  auto it = scripts_.find(filename);
  // Attempts count from 1: with two outcomes scripted, attempt 2 takes index 1 and attempt 3 falls
  // through to success.
  if (it != scripts_.end() && attempt >= 1 && static_cast<size_t>(attempt) <= it->second.size()) {
    return it->second[attempt - 1];
  }
  return Outcome::ok("https://studio.example/video/" + filename);
}

std::vector<std::string> ScriptedUploads::called_files() const {
  std::vector<std::string> out;
  for (const auto& c : calls_) out.push_back(c.filename);
  return out;
}

int ScriptedUploads::attempts_of(const std::string& filename) const {
  auto it = attempts_.find(filename);
  return it == attempts_.end() ? 0 : it->second;
}

}  // namespace zentrel::testing
