#include "worker/uploader_seam.h"

#include <utility>

#include "uploader/studio_uploader.h"

namespace zentrel::worker {

namespace {

// The program's uploader: a StudioUploader, which copies the configuration's tiktok block.
class StudioUploaderAdapter final : public Uploader {
 public:
  StudioUploaderAdapter(const std::string& cdp_url, const std::filesystem::path& screenshot_dir)
      : uploader_(cdp_url, screenshot_dir) {}

  nlohmann::ordered_json& settings() override { return uploader_.cfg; }

  boost::asio::awaitable<nlohmann::ordered_json> publish(std::filesystem::path video_path, std::string caption,
                                                         std::optional<std::string> product_id,
                                                         std::optional<base::LocalTime> schedule_at) override {
    uploader::PublishResult result =
        co_await uploader_.publish(std::move(video_path), std::move(caption), std::move(product_id), schedule_at);
    co_return result.to_json();
  }

 private:
  uploader::StudioUploader uploader_;
};

}  // namespace

UploaderFactory studio_uploader_factory() {
  return [](const std::string& cdp_url, const std::filesystem::path& screenshot_dir) -> std::unique_ptr<Uploader> {
    return std::make_unique<StudioUploaderAdapter>(cdp_url, screenshot_dir);
  };
}

}  // namespace zentrel::worker
