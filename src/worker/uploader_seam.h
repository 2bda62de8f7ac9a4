#pragma once
// How batch processing obtains the uploader of one attempt. The program always makes a
// StudioUploader (studio_uploader_factory); tests hand in a factory of their own to script what
// each attempt returns or raises.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/schedule_zone.h"

namespace zentrel::worker {

class Uploader {
 public:
  virtual ~Uploader() = default;
  // The uploader's own copy of the `tiktok` settings; changes reach only this uploader.
  virtual nlohmann::ordered_json& settings() = 0;
  // Publishes one video: the result mapping {"status", "url"} or one of the failure kinds.
  virtual boost::asio::awaitable<nlohmann::ordered_json> publish(std::filesystem::path video_path,
                                                                 std::string caption,
                                                                 std::optional<std::string> product_id,
                                                                 std::optional<base::LocalTime> schedule_at) = 0;
};

// Makes the uploader of one attempt from the DevTools address and the video's diagnostics folder.
using UploaderFactory =
    std::function<std::unique_ptr<Uploader>(const std::string& cdp_url, const std::filesystem::path& screenshot_dir)>;

// The production factory: a StudioUploader per attempt.
UploaderFactory studio_uploader_factory();

}  // namespace zentrel::worker
