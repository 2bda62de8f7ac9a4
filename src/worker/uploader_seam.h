#pragma once
// How batch processing obtains the uploader of one attempt. The program always makes a
// StudioUploader (studio_uploader_factory); tests hand in a factory of their own to script what
// each attempt returns or raises.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/schedule_zone.h"
#include "base/seams.h"
#include "shell/settings.h"
#include "uploader/studio_uploader.h"

namespace zentrel::worker {

class Uploader {
 public:
  virtual ~Uploader() = default;
  // Publishes one video: the result (status and address) or one of the failure kinds.
  virtual boost::asio::awaitable<uploader::PublishResult> publish(std::filesystem::path video_path,
                                                                  std::string caption,
                                                                  std::optional<std::string> product_id,
                                                                  std::optional<base::LocalTime> schedule_at) = 0;
  // The hook run just before the first click on Post (see uploader::BeforePostClick).
  virtual void set_before_post_click(uploader::BeforePostClick hook) { (void)hook; }
  // Whether publish() reached the first click on Post; a failure raised after it must not be retried.
  virtual bool post_clicked() const { return false; }
  // Remarks for the video's record from the last publish() (see StudioUploader::notes).
  virtual std::vector<std::string> notes() const { return {}; }
};

// Makes the uploader of one attempt from the DevTools address, the video's diagnostics folder,
// the attempt's own copy of the upload settings (the batch's choices applied) and the seams the
// batch runs with.
using UploaderFactory =
    std::function<std::unique_ptr<Uploader>(const std::string& cdp_url, const std::filesystem::path& screenshot_dir,
                                            shell::UploaderSettings settings, const base::Seams& seams)>;

// The production factory: a StudioUploader per attempt.
UploaderFactory studio_uploader_factory();

}  // namespace zentrel::worker
