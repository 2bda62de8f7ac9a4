/*
 * Puts StudioUploader behind the Uploader interface, so batch processing depends only on the
 * interface and a factory. Each factory call makes a new adapter with its own StudioUploader, so
 * click state and notes do not carry over between attempts.
 */
#include "worker/uploader_seam.h"

#include <utility>

namespace zentrel::worker {

namespace {

class StudioUploaderAdapter final : public Uploader {
 public:
  StudioUploaderAdapter(const std::string& cdp_url, const std::filesystem::path& screenshot_dir,
                        shell::UploaderSettings settings, const base::Seams& seams)
      : uploader_(cdp_url, screenshot_dir, std::move(settings), seams) {}

  boost::asio::awaitable<uploader::PublishResult> publish(std::filesystem::path video_path, std::string caption,
                                                          std::optional<std::string> product_id,
                                                          std::optional<base::LocalTime> schedule_at) override {
    // The frame owns the parameters, so they can be moved on. It does not own the adapter, which
    // must outlive the awaitable.
    co_return co_await uploader_.publish(std::move(video_path), std::move(caption), std::move(product_id),
                                         schedule_at);
  }

  void set_before_post_click(uploader::BeforePostClick hook) override {
    uploader_.set_before_post_click(std::move(hook));
  }
  bool post_clicked() const override { return uploader_.post_clicked(); }
  std::vector<std::string> notes() const override { return uploader_.notes(); }

 private:
  // publish, the hook, post_clicked and notes all go to this one object, so the answers after an
  // attempt describe that attempt.
  uploader::StudioUploader uploader_;
};

}  // namespace

UploaderFactory studio_uploader_factory() {
  // Captures nothing, so the returned factory can be copied and called for any number of attempts.
  return [](const std::string& cdp_url, const std::filesystem::path& screenshot_dir,
            shell::UploaderSettings settings, const base::Seams& seams) -> std::unique_ptr<Uploader> {
    return std::make_unique<StudioUploaderAdapter>(cdp_url, screenshot_dir, std::move(settings), seams);
  };
}

}  // namespace zentrel::worker
