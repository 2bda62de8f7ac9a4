#pragma once
// A private root, the upload page stand-in on a loop of the test's own, one headless Chromium per
// test program, and publish attempts run against them with a scenario of the page.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "base/schedule_zone.h"
#include "sim/chromium_process.h"
#include "sim/upload_page_server.h"
#include "support/log_capture.h"
#include "support/studio_uploader_peer.h"
#include "support/test_root.h"
#include "uploader/studio_uploader.h"

namespace zentrel::testing {

// What one publish attempt ended with.
struct Outcome {
  std::optional<uploader::PublishResult> result;
  std::string kind;  // "ok", or the failure kind: PublishError, LoginRequired, ContentRestricted, ...
  std::string message;
};

class FlowRig : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // A fresh uploader for one attempt whose page plays `scenario` ("k=v;k=v").
  std::unique_ptr<uploader::StudioUploader> make_uploader(const std::string& scenario, bool draft = false,
                                                          const std::string& shots = "shots");
  // The uploader's own copy of the upload settings, changed by a test before it publishes.
  static shell::UploaderSettings& settings(uploader::StudioUploader& up) { return StudioUploaderTestPeer(up).settings(); }
  Outcome publish(uploader::StudioUploader& up, const std::string& caption = "Hola #fyp",
                  std::optional<std::string> product_id = std::nullopt,
                  std::optional<base::LocalTime> schedule_at = std::nullopt);

  std::filesystem::path shots_dir(const std::string& name = "shots") const { return root_->scratch() / name; }
  bool has_shot(const std::string& label, const std::string& shots = "shots") const;
  bool has_dom(const std::string& label, const std::string& shots = "shots") const;
  nlohmann::json last_post() const;

  // A local time in the schedule zone: today plus `days` (or months), at hh:mm.
  static base::LocalTime local_at(int months_ahead, int days_ahead, int hh, int mm, int day_of_month = 0);

  static inline std::unique_ptr<sim::ChromiumProcess> chromium_;
  std::unique_ptr<TestRoot> root_;
  std::unique_ptr<boost::asio::io_context> io_;
  std::unique_ptr<sim::UploadPageServer> server_;
  std::unique_ptr<LogCapture> logs_;
  std::filesystem::path video_;
};

}  // namespace zentrel::testing
