// publish() around the flow: its own page, closed and detached whatever the flow does.
#include <gtest/gtest.h>

#include "support/browser_fixture.h"
#include "support/http_fetch.h"
#include "uploader/studio_uploader.h"

namespace zentrel::uploader {
namespace {

using boost::asio::awaitable;

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new testing::SharedChromium);

int open_pages() {
  auto r = testing::http_get(testing::SharedChromium::get().http_url() + "/json/list");
  int n = 0;
  for (auto& t : r.json()) n += t.value("type", std::string()) == "page";
  return n;
}

awaitable<PublishResult> failing_flow(StudioUploader&, cdp::Page page, PublishArgs args) {
  co_await page.goto_url("about:blank#flow");
  EXPECT_FALSE(args.product_id.has_value());  // "" counts as absent
  throw ProductNotFound("product 42 not found in picker");
}

awaitable<PublishResult> passing_flow(StudioUploader&, cdp::Page page, PublishArgs args) {
  co_await page.goto_url("about:blank#done");
  co_return PublishResult{"ok", page.url() + "|" + args.caption + "|" + args.product_id.value_or("-")};
}

TEST(Publish, ClosesItsPageAndDetachesWhenTheFlowFails) {
  testing::TempDir dir;
  const int before = open_pages();
  StudioUploader up(testing::SharedChromium::get().http_url(), dir / "_shots" / "00_a.mp4", shell::UploaderSettings{}, base::real_seams());
  up.set_flow(failing_flow);
  try {
    testing::run_on_loop(up.publish(dir / "a.mp4", "cap", std::string(), std::nullopt));
    ADD_FAILURE() << "publish succeeded";
  } catch (const ProductNotFound& e) {
    EXPECT_STREQ(e.what(), "product 42 not found in picker");
  }
  EXPECT_EQ(open_pages(), before);
  EXPECT_TRUE(testing::SharedChromium::get().running());

  up.set_flow(passing_flow);
  auto r = testing::run_on_loop(up.publish(dir / "a.mp4", "cap", std::string("7"), std::nullopt));
  EXPECT_EQ(r.to_json(), Json::parse(R"({"status": "ok", "url": "about:blank#done|cap|7"})"));
  EXPECT_EQ(open_pages(), before);
}

TEST(Publish, AnUnreachableBrowserFailsBeforeAnyPage) {
  testing::TempDir dir;
  StudioUploader up("http://127.0.0.1:9", dir / "shots", shell::UploaderSettings{}, base::real_seams());
  up.set_flow(passing_flow);
  EXPECT_ANY_THROW(testing::run_on_loop(up.publish(dir / "a.mp4", "cap", std::nullopt, std::nullopt)));
}

}  // namespace
}  // namespace zentrel::uploader
