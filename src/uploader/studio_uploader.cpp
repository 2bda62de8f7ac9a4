#include "uploader/studio_uploader.h"

#include <memory>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/spawn.h"
#include "cdp/browser.h"
#include "cdp/network_log.h"
#include "environments/macos_focus.h"
#include "uploader/diagnostics_names.h"
#include "uploader/sign_in_watch.h"

namespace zentrel::uploader {

namespace asio = boost::asio;
using asio::awaitable;

namespace {
const log::UnitLogger logger{"uploader"};
}  // namespace

Json PublishResult::to_json() const {
  Json j;
  j["status"] = status;
  j["url"] = url;
  return j;
}

StudioUploader::StudioUploader(std::string cdp_url_, std::filesystem::path screenshot_dir_,
                               shell::UploaderSettings settings_, base::Seams seams_, bool draft_)
    : cdp_url(std::move(cdp_url_)), screenshot_dir(std::move(screenshot_dir_)), settings(std::move(settings_)),
      draft(draft_), seams(seams_) {
  std::filesystem::create_directories(screenshot_dir);
}

namespace {

// The page as it stood when one of its JavaScript dialogs was answered. Runs on its own, so it
// holds nothing of the uploader, which may be gone by the time it ends.
awaitable<void> dialog_shot(cdp::Page page, std::filesystem::path file) {
  try {
    std::string png = co_await page.screenshot();
    base::write_file_atomic(file, png);
  } catch (const std::exception& e) {
    logger()->warn("screenshot {} failed: {}", file.filename().string(), e.what());
  }
}

// What the attempt's page received from the upload page's host; best effort.
void write_network_log(const cdp::NetworkLog& network, const std::filesystem::path& screenshot_dir) {
  try {
    const auto file = screenshot_dir / diagnostics::NETWORK_LOG;
    std::filesystem::create_directories(file.parent_path());
    base::write_file_atomic(file, network.to_json().dump(2));
  } catch (const std::exception& e) {
    logger()->warn("network log not written: {}", e.what());
  }
}

}  // namespace

awaitable<PublishResult> StudioUploader::publish(std::filesystem::path video_path, std::string caption,
                                                 std::optional<std::string> product_id,
                                                 std::optional<base::LocalTime> schedule_at) {
  PublishArgs args;
  args.video_path = std::move(video_path);
  args.caption = std::move(caption);
  if (product_id && !product_id->empty()) args.product_id = std::move(product_id);
  args.schedule_at = schedule_at;

  cdp::Browser browser = co_await cdp::Browser::connect(cdp_url);
  std::exception_ptr failure;
  std::optional<cdp::Page> page;
  std::unique_ptr<cdp::NetworkLog> network;
  try {
    auto contexts = co_await browser.contexts();
    cdp::BrowserContext context;
    if (contexts.empty()) {
      context = co_await browser.new_context();
    } else {
      context = contexts.front();
    }
    std::optional<environments::FocusSnapshot> snapshot;
    if (IS_MAC) snapshot = co_await environments::snapshot_frontmost();
    page = co_await browser.new_page(context);
    network = std::make_unique<cdp::NetworkLog>(*page, settings.upload_url);
    const auto ex = co_await asio::this_coro::executor;
    page->on_dialog([ex, p = *page, dir = screenshot_dir](const cdp::JavaScriptDialog& d) {
      const std::string label = diagnostics::js_dialog_shot(p.dialogs().size(), d.type);
      asio::co_spawn(ex, dialog_shot(p, dir / diagnostics::shot_file(label)), asio::detached);
    });
    if (snapshot) {
      base::spawn_logged(co_await asio::this_coro::executor, environments::restore_frontmost(snapshot, 0.6, seams), logger(),
                         "focus restore task failed");
    }
  } catch (...) {
    failure = std::current_exception();
  }
  PublishResult result;
  if (!failure) {
    try {
      result = co_await until_signed_out(*page, _flow(*page, args));
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // An attempt cancelled from outside (its deadline ran out) still closes its tab and detaches:
  // a frozen tab left open would keep its renderer spinning for the rest of the batch. Every step
  // below has a deadline of its own.
  co_await asio::this_coro::reset_cancellation_state();
  if (network) write_network_log(*network, screenshot_dir);
  if (failure && rehearsal_ && page) co_await _note_failure(*page, failure);
  if (page) {
    page->on_dialog({});  // the callback holds the page: let it go
    try {
      co_await page->close();
    } catch (const std::exception& e) {
      logger()->debug("page close failed: {}", e.what());
    }
  }
  co_await browser.detach();
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

// _flow, the upload flow itself, is in flow.cpp.

}  // namespace zentrel::uploader
