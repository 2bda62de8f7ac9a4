#pragma once
// The worker's side of the posting ledger: what a previous run left about a video, and the records
// written around the click on Post of one video (the intent just before it, the outcome after).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "base/seams.h"
#include "batch_store/ledger.h"
#include "uploader/studio_uploader.h"

namespace zentrel::worker {

// The latest ledger event of the video of this batch, when it was ever clicked.
std::optional<batch_store::LedgerEvent> prior_click(batch_store::PostingLedger& ledger, const std::string& batch_id,
                                                    const std::string& filename);

// One video's records. Hashing of the file starts at construction on a thread of its own, so it
// runs while the page uploads the file. A video that ends before its click abandons the hashing:
// the destructor stops it at its next chunk and joins the thread, so no work outlives the recorder
// and the loop is held no longer than one chunk's read.
class PostRecorder : public std::enable_shared_from_this<PostRecorder> {
 public:
  ~PostRecorder();
  PostRecorder(const PostRecorder&) = delete;
  PostRecorder& operator=(const PostRecorder&) = delete;

  static std::shared_ptr<PostRecorder> start(std::shared_ptr<batch_store::PostingLedger> ledger, base::Seams seams,
                                             int64_t container_code, std::string batch_id, std::string filename,
                                             std::filesystem::path file, std::optional<std::string> scheduled_at);

  // Waits for the hash (at most HASH_WAIT_SECONDS) and appends "clicked"; a failure stops the click.
  uploader::BeforePostClick hook();
  // The outcome records; a failure to write one raises DatabaseError (the click's record stays, so a
  // later run reports the video instead of posting it again, and the caller keeps the outcome to
  // write it when it can).
  void posted(const std::string& url);
  void failed(const std::string& text);
  // When "clicked" was recorded (schedule-zone ISO seconds); nothing before that.
  const std::optional<std::string>& clicked_at() const { return clicked_at_; }

  static constexpr double HASH_WAIT_SECONDS = 300;

 private:
  PostRecorder() = default;
  static boost::asio::awaitable<void> record_click(std::shared_ptr<PostRecorder> self);
  void append_outcome(const char* event, std::optional<std::string> url, std::optional<std::string> error);

  std::shared_ptr<batch_store::PostingLedger> ledger_;
  base::Seams seams_{};
  batch_store::LedgerEvent base_;
  std::filesystem::path file_;
  std::shared_ptr<std::atomic<bool>> abandon_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_future<std::string> hash_;
  std::optional<std::string> clicked_at_;
};

}  // namespace zentrel::worker
