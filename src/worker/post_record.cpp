#include "worker/post_record.h"

#include <chrono>
#include <stdexcept>
#include <system_error>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.h"
#include "base/schedule_zone.h"

namespace zentrel::worker {

namespace fs = std::filesystem;
namespace bs = zentrel::batch_store;

namespace {
const log::UnitLogger logger{"worker.ledger"};
}  // namespace

std::optional<bs::LedgerEvent> prior_click(bs::PostingLedger& ledger, const std::string& batch_id,
                                           const std::string& filename) {
  return ledger.last_for_video(batch_id, filename);
}

std::shared_ptr<PostRecorder> PostRecorder::start(std::shared_ptr<bs::PostingLedger> ledger, base::Seams seams,
                                                  int64_t container_code, std::string batch_id, std::string filename,
                                                  fs::path file, std::optional<std::string> scheduled_at) {
  std::shared_ptr<PostRecorder> r(new PostRecorder());
  r->ledger_ = std::move(ledger);
  r->seams_ = seams;
  r->base_.container_code = container_code;
  r->base_.batch_id = std::move(batch_id);
  r->base_.filename = std::move(filename);
  r->base_.scheduled_at = std::move(scheduled_at);
  r->file_ = std::move(file);
  std::error_code ec;
  const auto size = fs::file_size(r->file_, ec);
  r->base_.size = ec ? 0 : static_cast<uint64_t>(size);
  r->hash_ = std::async(std::launch::async, [path = r->file_, abandon = r->abandon_] {
               return bs::sha256_file(path, abandon.get());
             }).share();
  return r;
}

PostRecorder::~PostRecorder() {
  abandon_->store(true);
  if (hash_.valid()) hash_.wait();
}

uploader::BeforePostClick PostRecorder::hook() {
  std::shared_ptr<PostRecorder> self = shared_from_this();
  return [self]() { return record_click(self); };
}

boost::asio::awaitable<void> PostRecorder::record_click(std::shared_ptr<PostRecorder> self) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(HASH_WAIT_SECONDS);
  // Polled on the loop's own timer, not the sleeper seam: this waits for a thread's real work, and
  // a stand-in sleeper that moves a stand-in clock forward at each turn would move the recorded
  // click times by however long the thread took.
  boost::asio::steady_timer poll(co_await boost::asio::this_coro::executor);
  while (self->hash_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("hashing " + self->file_.filename().string() + " took longer than " +
                               std::to_string(static_cast<int>(HASH_WAIT_SECONDS)) + "s; not posting");
    poll.expires_after(std::chrono::milliseconds(50));
    co_await poll.async_wait(boost::asio::use_awaitable);
  }
  // Asked once more just before the click, whatever was known when the attempt began: another
  // attempt (or a run that stopped) may have clicked this video meanwhile.
  if (auto prior = prior_click(*self->ledger_, self->base_.batch_id, self->base_.filename)) {
    throw std::runtime_error("the Post button of " + self->base_.filename + " was already clicked at " + prior->at +
                             " (" + prior->event + "); not clicking it again");
  }
  bs::LedgerEvent e = self->base_;
  e.event = bs::LEDGER_CLICKED;
  e.sha256 = self->hash_.get();  // a failed hash propagates and the click is not made
  e.at = base::format_iso_seconds(self->seams_.schedule_now());
  self->ledger_->append(e);
  self->base_.sha256 = e.sha256;
  self->clicked_at_ = e.at;
  logger()->info("recorded the Post click of {} (batch {})", e.filename, e.batch_id);
}

void PostRecorder::append_outcome(const char* event, std::optional<std::string> url, std::optional<std::string> error) {
  bs::LedgerEvent e = base_;
  e.event = event;
  e.at = base::format_iso_seconds(seams_.schedule_now());
  e.url = std::move(url);
  e.error = std::move(error);
  ledger_->append(e);
}

void PostRecorder::posted(const std::string& url) { 
  append_outcome(bs::LEDGER_POSTED, url.empty() ? std::nullopt : std::optional<std::string>(url), std::nullopt);
}

void PostRecorder::failed(const std::string& text) { append_outcome(bs::LEDGER_FAILED, std::nullopt, text); }

}  // namespace zentrel::worker
