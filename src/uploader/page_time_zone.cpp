// The upload page shows and takes schedule times in the browser's own time zone. Our schedules are
// wall-clock times of the schedule zone, so a browser in another zone would publish at another
// moment than the operator planned: we say so, and leave the schedule as planned.
#include "base/describe.h"
#include "base/log.h"
#include "base/schedule_zone.h"
#include "uploader/studio_uploader.h"

namespace zentrel::uploader {

namespace asio = boost::asio;

namespace {

const log::UnitLogger logger{"uploader"};

const char* const PAGE_TIME_ZONE_JS = "() => Intl.DateTimeFormat().resolvedOptions().timeZone || ''";

}  // namespace

asio::awaitable<void> StudioUploader::_read_page_time_zone(cdp::Page page) {
  std::exception_ptr failure;
  try {
    const cdp::Json zone = co_await page.evaluate(PAGE_TIME_ZONE_JS, nullptr, "page time zone");
    page_time_zone_ = zone.is_string() ? zone.get<std::string>() : std::string();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) logger()->debug("page time zone not read: {}", base::describe(failure));
  else logger()->info("page time zone: {}", page_time_zone_.empty() ? "(unknown)" : page_time_zone_);
}

void StudioUploader::_note_schedule_zone(base::LocalTime schedule_at) {
  if (page_time_zone_.empty() || page_time_zone_ == base::SCHEDULE_TZ) return;
  const std::string when = base::format_iso_minutes(schedule_at);
  logger()->warn("page time zone is {}, not {}, while scheduling {}: the page may publish at another moment",
             page_time_zone_, base::SCHEDULE_TZ, when);
  notes_.push_back("页面时区为 " + page_time_zone_ + "（不是 " + base::SCHEDULE_TZ + "），定时 " + when +
                   " 按墨西哥城时间填写，请在 TikTok 上核对发布时间");
}

}  // namespace zentrel::uploader
