/*
 * Sets up what a publish attempt needs: one Chromium for the suite and, for each test, a new root
 * directory, event loop, page server and log capture. A test makes an uploader for a scenario,
 * publishes through it, then reads the outcome, the files under shots_dir() and the posts the
 * server received. Server and attempts share io_, so neither gets further unless something such as
 * await_on runs that loop.
 */
#include "flow_rig.h"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "base/text.h"
#include "support/loop.h"
#include "uploader/failures.h"

namespace zentrel::testing {

void FlowRig::SetUpTestSuite() { chromium_ = sim::ChromiumProcess::launch(); }

void FlowRig::TearDownTestSuite() { chromium_.reset(); }

void FlowRig::SetUp() {
  root_ = std::make_unique<TestRoot>();
  io_ = std::make_unique<boost::asio::io_context>();
  server_ = std::make_unique<sim::UploadPageServer>(io_->get_executor());
  server_->start();
  logs_ = std::make_unique<LogCapture>();
  video_ = root_->write("batch/clip_0001.mp4", std::string(300000, 'v'));
}

// The server is built on the executor of io_, so it has to be destroyed before the loop is.
void FlowRig::TearDown() {
  logs_.reset();
  server_.reset();
  io_.reset();
  root_.reset();
}

std::unique_ptr<uploader::StudioUploader> FlowRig::make_uploader(const std::string& scenario, bool draft,
                                                                 const std::string& shots) {
  shell::UploaderSettings settings = shell::read_uploader_settings(shell::load_config());
  // The scenario's own "=" and ";" are escaped so that it stays one query value: "chip=late" is
  // sent as "chip%3Dlate".
  settings.upload_url = server_->upload_url() + "&zsim=" + boost::urls::encode(scenario, boost::urls::unreserved_chars);
  return std::make_unique<uploader::StudioUploader>(chromium_->http_url(), shots_dir(shots), std::move(settings),
                                                    base::real_seams(), draft);
}

Outcome FlowRig::publish(uploader::StudioUploader& up, const std::string& caption, std::optional<std::string> product_id,
                         std::optional<base::LocalTime> schedule_at) {
  Outcome out;
  try {
    out.result = await_on(*io_, up.publish(video_, caption, product_id, schedule_at));
    out.kind = "ok";
  } catch (const uploader::LoginRequired& e) {
    out.kind = "LoginRequired";
    out.message = e.what();
  } catch (const uploader::ContentRestricted& e) {
    out.kind = "ContentRestricted";
    out.message = e.what();
  } catch (const uploader::ProductNotFound& e) {
    out.kind = "ProductNotFound";
    out.message = e.what();
  } catch (const uploader::PublishError& e) {
    out.kind = "PublishError";
    out.message = e.what();
  } catch (const std::exception& e) {
    // Handlers are tried from the top, so this general one has to come last. On any failure the
    // result stays empty.
    out.kind = "other";
    out.message = e.what();
  }
  return out;
}

bool FlowRig::has_shot(const std::string& label, const std::string& shots) const {
  auto p = shots_dir(shots) / (label + ".png");
  // A file of 100 bytes or less does not count as a screenshot.
  return std::filesystem::exists(p) && std::filesystem::file_size(p) > 100;
}

bool FlowRig::has_dom(const std::string& label, const std::string& shots) const {
  return std::filesystem::exists(shots_dir(shots) / "_dom" / (label + ".json")) &&
         std::filesystem::exists(shots_dir(shots) / "_dom" / (label + ".html"));
}

nlohmann::json FlowRig::last_post() const {
  auto posts = server_->posts();
  return posts.empty() ? nlohmann::json() : posts.back();
}

base::LocalTime FlowRig::local_at(int months_ahead, int days_ahead, int hh, int mm, int day_of_month) {
  auto today = date::floor<date::days>(base::real_seams().schedule_now()) + date::days(days_ahead);
  date::year_month_day ymd(today);
  // With months_ahead set, the day is day_of_month, or 15 when that is 0, a day every month has.
  // On 20 January, local_at(2, 0, 10, 35) gives 15 March, 10:35.
  if (months_ahead) {
    auto ym = date::year_month(ymd.year(), ymd.month()) + date::months(months_ahead);
    ymd = date::year_month_day(ym.year(), ym.month(), date::day(day_of_month ? day_of_month : 15));
  }
  return base::LocalTime(date::local_days(ymd)) + std::chrono::hours(hh) + std::chrono::minutes(mm);
}

}  // namespace zentrel::testing
