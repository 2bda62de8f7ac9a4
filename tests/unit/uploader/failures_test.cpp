// Failure kinds, their names as the worker writes them, and the uploader's own settings copy.
#include <gtest/gtest.h>

#include "cdp/errors.h"
#include "net/errors.h"
#include "support/studio_uploader_peer.h"
#include "support/temp_dir.h"
#include "uploader/failures.h"
#include "uploader/studio_uploader.h"

namespace zentrel::uploader {
namespace {

// Holding each failure as an exception_ptr keeps its concrete type, which the name has to reflect.
// Names carry no namespace, so the timeouts from cdp and net both report "TimeoutError", and a
// standard exception outside the program's own types still gets a usable name.
TEST(FailureKinds, EveryKindReportsItsName) {
  const std::pair<std::exception_ptr, const char*> cases[] = {
      {std::make_exception_ptr(PublishError("could not find post button; tried 1 selectors")), "PublishError"},
      {std::make_exception_ptr(LoginRequired("login page detected at x")), "LoginRequired"},
      {std::make_exception_ptr(CaptchaOrRisk("captcha")), "CaptchaOrRisk"},
      {std::make_exception_ptr(ContentRestricted("restricted")), "ContentRestricted"},
      {std::make_exception_ptr(ProductNotFound("product 1 not found")), "ProductNotFound"},
      {std::make_exception_ptr(cdp::TimeoutError("locator.click: Timeout 10ms exceeded")), "TimeoutError"},
      {std::make_exception_ptr(cdp::TargetClosedError()), "TargetClosedError"},
      {std::make_exception_ptr(net::TimeoutError("GET http://127.0.0.1:1/: timed out")), "TimeoutError"},
      {std::make_exception_ptr(std::runtime_error("other")), "runtime_error"},
  };
  for (const auto& [e, name] : cases) EXPECT_EQ(failure_kind(e), name);
  // The four special kinds are caught where a PublishError is.
  EXPECT_THROW(throw ProductNotFound("p"), PublishError);
}

TEST(StudioUploaderSetup, KeepsItsOwnSettingsAndMakesTheDiagnosticsFolder) {
  testing::TempDir dir;
  shell::UploaderSettings settings;
  settings.upload_url = "http://127.0.0.1:1/tiktokstudio/upload";
  settings.content_check = true;
  auto shots = dir / "batch" / "_shots" / "00_a.mp4";
  // Both uploaders are built from the same settings object, so a shared reference would show once
  // one of them is changed.
  StudioUploader a("http://127.0.0.1:9", shots, settings, base::real_seams());
  StudioUploader b("http://127.0.0.1:9", shots, settings, base::real_seams(), true);
  // The peers reach the uploaders' internal settings and draft flag, which the test needs to
  // change and inspect.
  testing::StudioUploaderTestPeer pa(a), pb(b);
  // Turning the check off in the first uploader must leave both the second one and the caller's
  // object as they were.
  pa.settings().content_check = false;
  // The constructor creates the missing parent folders too, and 00_a.mp4 is itself a folder
  // despite its extension.
  EXPECT_TRUE(std::filesystem::is_directory(shots));
  EXPECT_TRUE(pb.settings().content_check);
  EXPECT_TRUE(settings.content_check);
  EXPECT_FALSE(pa.draft());
  EXPECT_TRUE(pb.draft());
  // The shortcut uses Meta on macOS and Control elsewhere.
  EXPECT_EQ(std::string(SELECT_ALL), IS_MAC ? "Meta+A" : "Control+A");
  EXPECT_EQ((PublishResult{"ok", "u"}.to_json()), Json::parse(R"({"status": "ok", "url": "u"})"));
}

}  // namespace
}  // namespace zentrel::uploader
