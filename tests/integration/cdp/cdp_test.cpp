// Our DevTools client against a real headless Chromium and small pages written for each test.
#include <chrono>
#include <future>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "cdp/browser.h"
#include "cdp/errors.h"
#include "sim/chromium_process.h"
#include "support/browser_fixture.h"
#include "support/temp_dir.h"

namespace zentrel::cdp {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using namespace std::chrono_literals;

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new testing::SharedChromium);
using testing::with_page;

awaitable<void> sleep_ms(int ms) {
  asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await t.async_wait(asio::use_awaitable);
}

const char* const kButtonPage = R"HTML(<!doctype html><html><body style="margin:0">
<button id="b" onclick="window.clicks=(window.clicks||0)+1" style="position:absolute;left:40px;top:40px;width:120px;height:40px">Go</button>
<div id="cover" onclick="window.coverClicks=(window.coverClicks||0)+1"
     style="position:absolute;left:0;top:0;width:300px;height:200px;background:rgba(0,0,0,.3);display:none"></div>
</body></html>)HTML";

// A click waits for whatever keeps the button from being clickable to go away.
TEST(CdpClick, WaitsUntilTheElementBecomesActionable) {
  struct Case {
    const char* name;
    const char* block;    // puts the button into a state that a click must wait out
    const char* release;  // run 300 ms later
  };
  const Case cases[] = {
      {"hidden", "b.style.display='none'", "b.style.display=''"},
      {"disabled", "b.disabled=true", "b.disabled=false"},
      {"covered", "cover.style.display='block'", "cover.style.display='none'"},
      {"not yet in the page", "b.remove(); window.saved=b", "document.body.prepend(window.saved)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    with_page(kButtonPage, [&](Page& page, testing::TempDir&) -> awaitable<void> {
      std::string setup = std::string("() => { const b = document.getElementById('b'); ") + c.block +
                          "; setTimeout(() => { " + c.release + " }, 300); }";
      co_await page.evaluate(setup);
      auto start = std::chrono::steady_clock::now();
      ClickOptions o;
      o.timeout_ms = 5000;
      co_await page.locator("#b").click(o);
      EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
      Json clicks = co_await page.evaluate("() => [window.clicks || 0, window.coverClicks || 0]");
      EXPECT_EQ(clicks, Json::parse("[1, 0]"));
    });
  }
}

TEST(CdpClick, CoveredForTheWholeTimeOutFailsAndAForcedClickLandsOnTheCover) {
  with_page(kButtonPage, [](Page& page, testing::TempDir&) -> awaitable<void> {
    co_await page.evaluate("() => { document.getElementById('cover').style.display = 'block'; }");
    ClickOptions o;
    o.timeout_ms = 600;
    try {
      co_await page.locator("#b").click(o);
      ADD_FAILURE() << "click on a covered button succeeded";
    } catch (const TimeoutError& e) {
      std::string what = e.what();
      EXPECT_STREQ(e.kind(), "TimeoutError");
      EXPECT_NE(what.find("locator.click"), std::string::npos) << what;
      EXPECT_NE(what.find("#b"), std::string::npos) << what;
      EXPECT_NE(what.find("600ms"), std::string::npos) << what;
      EXPECT_NE(what.find("intercepts pointer events"), std::string::npos) << what;
    }
    o.force = true;
    co_await page.locator("#b").click(o);
    Json clicks = co_await page.evaluate("() => [window.clicks || 0, window.coverClicks || 0]");
    EXPECT_EQ(clicks, Json::parse("[0, 1]"));
  });
}

TEST(CdpClick, PositionAndDelayBetweenPressAndRelease) {
  const char* html = R"HTML(<!doctype html><body style="margin:0">
<div id="t" style="position:absolute;left:100px;top:50px;width:200px;height:100px"></div>
<script>
  const t = document.getElementById('t');
  t.addEventListener('mousedown', e => { window.down = performance.now(); window.at = [e.offsetX, e.offsetY]; });
  t.addEventListener('mouseup', e => { window.held = performance.now() - window.down; });
</script></body>)HTML";
  with_page(html, [](Page& page, testing::TempDir&) -> awaitable<void> {
    ClickOptions o;
    o.position = Position{10, 20};
    o.delay_ms = 150;
    co_await page.locator("#t").click(o);
    Json r = co_await page.evaluate("() => ({ at: window.at, held: window.held })");
    EXPECT_EQ(r["at"], Json::parse("[10, 20]"));
    EXPECT_GE(r["held"].get<double>(), 140.0);
  });
}

TEST(CdpLocator, VisibilityRules) {
  const char* html = R"HTML(<!doctype html><body>
<div id="zero" style="width:0;height:0;overflow:hidden">x</div>
<div id="hidden" style="visibility:hidden">x</div>
<div id="none" style="display:none">x</div>
<div style="display:none"><span id="inside">x</span></div>
<div id="transparent" style="opacity:0">x</div>
<div id="plain">x</div>
</body>)HTML";
  with_page(html, [](Page& page, testing::TempDir&) -> awaitable<void> {
    const std::pair<const char*, bool> cases[] = {
        {"#zero", false}, {"#hidden", false}, {"#none", false}, {"#inside", false},
        {"#transparent", true}, {"#plain", true}, {"#missing", false},
    };
    for (const auto& [sel, visible] : cases) {
      EXPECT_EQ(co_await page.locator(sel).is_visible(), visible) << sel;
    }
    // The probe with a time-out waits for the element to show up.
    co_await page.evaluate("() => setTimeout(() => { document.getElementById('none').style.display = 'block'; }, 200)");
    EXPECT_TRUE(co_await page.locator("#none").is_visible(3000));
    EXPECT_FALSE(co_await page.locator("#zero").is_visible(300));
  });
}

TEST(CdpLocator, ScopedNthCountAndReads) {
  const char* html = R"HTML(<!doctype html><body>
<ul id="a"><li data-k="1"> one </li><li data-k="2">two</li></ul>
<ul id="b"><li data-k="3">three</li><li aria-disabled="true"><span id="s">x</span></li></ul>
<fieldset disabled><input id="f"></fieldset>
</body>)HTML";
  with_page(html, [](Page& page, testing::TempDir&) -> awaitable<void> {
    EXPECT_EQ(co_await page.locator("li").count(), 4);
    EXPECT_EQ(co_await page.locator("#b").locator("li").count(), 2);
    EXPECT_EQ(co_await page.locator("li").nth(2).get_attribute("data-k"), "3");
    EXPECT_EQ(co_await page.locator("li").last().get_attribute("data-k"), std::nullopt);
    EXPECT_EQ(co_await page.locator("#a").locator("li").first().text_content(), " one ");
    EXPECT_TRUE(co_await page.locator("#s").is_disabled());
    EXPECT_TRUE(co_await page.locator("#f").is_disabled());
    EXPECT_FALSE(co_await page.locator("li").first().is_disabled());
    try {
      co_await page.locator("#nothing").wait_for(ElementState::attached, 300);
      ADD_FAILURE() << "waiting for a missing element succeeded";
    } catch (const TimeoutError& e) {
      std::string what = e.what();
      EXPECT_NE(what.find("#nothing"), std::string::npos) << what;
      EXPECT_NE(what.find("300ms"), std::string::npos) << what;
    }
    co_await page.locator("#nothing").wait_for(ElementState::hidden, 300);
  });
}

TEST(CdpInput, InsertTextReplacesTheSelectionAfterSelectAll) {
  const char* html = R"HTML(<!doctype html><body>
<div id="ed" contenteditable="true" style="width:300px;height:60px">old caption</div>
<input id="in" value="before">
<script>window.inputs = 0; document.getElementById('ed').addEventListener('input', () => window.inputs++);</script>
</body>)HTML";
  with_page(html, [](Page& page, testing::TempDir&) -> awaitable<void> {
    co_await page.locator("#ed").click();
    co_await page.press("Control+A");
    co_await page.insert_text("new 字幕 #tag");
    EXPECT_EQ(co_await page.locator("#ed").text_content(), "new 字幕 #tag");
    EXPECT_EQ(co_await page.evaluate("() => window.inputs"), 1);
    co_await page.press("Escape");
    co_await page.press("Enter");

    co_await page.locator("#in").fill("after");
    EXPECT_EQ(co_await page.evaluate("() => document.getElementById('in').value"), "after");
    co_await page.locator("#in").fill("");
    EXPECT_EQ(co_await page.evaluate("() => document.getElementById('in').value"), "");
  });
}

TEST(CdpInput, SetInputFilesAndScreenshot) {
  with_page(R"(<!doctype html><body><input type="file" id="f" style="display:none"></body>)",
            [](Page& page, testing::TempDir& dir) -> awaitable<void> {
              auto video = dir.write("clip 1.mp4", "not really a video");
              std::vector<std::string> files{video.string()};
              co_await page.locator("input[type=file]").set_input_files(files);
              EXPECT_EQ(co_await page.evaluate("() => document.getElementById('f').files[0].name"), "clip 1.mp4");

              std::string png = co_await page.screenshot();
              EXPECT_GT(png.size(), 24u);
              if (png.size() <= 24) co_return;
              EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
              auto be32 = [&](size_t at) {
                return (unsigned(uint8_t(png[at])) << 24) | (unsigned(uint8_t(png[at + 1])) << 16) |
                       (unsigned(uint8_t(png[at + 2])) << 8) | unsigned(uint8_t(png[at + 3]));
              };
              Json size = co_await page.evaluate("() => [innerWidth, innerHeight]");
              EXPECT_EQ(be32(16), size[0].get<unsigned>());
              EXPECT_EQ(be32(20), size[1].get<unsigned>());
            });
}

TEST(CdpPage, EvaluateWaitsAndNavigation) {
  const char* html = R"HTML(<!doctype html><body>
<script>setTimeout(() => { window.ready = 'yes'; }, 200);</script></body>)HTML";
  with_page(html, [](Page& page, testing::TempDir& dir) -> awaitable<void> {
    Json arg;
    arg["n"] = 2;
    EXPECT_EQ(co_await page.evaluate("async (a) => { await new Promise(r => setTimeout(r, 10)); return a.n * 21; }", arg), 42);
    EXPECT_EQ(co_await page.evaluate("() => undefined"), Json());
    EXPECT_EQ(co_await page.wait_for_function("() => window.ready", nullptr, 3000), "yes");
    try {
      co_await page.evaluate("() => { throw new Error('boom'); }");
      ADD_FAILURE() << "a throwing script succeeded";
    } catch (const JavaScriptError& e) {
      EXPECT_NE(std::string(e.what()).find("boom"), std::string::npos);
    }

    co_await page.evaluate("() => { setTimeout(() => { location.hash = 'done'; }, 100); }");
    std::string url = co_await page.wait_for_url([](const std::string& u) { return u.ends_with("#done"); }, "#done", 3000);
    EXPECT_TRUE(url.ends_with("page.html#done")) << url;

    auto second = dir.write("second.html", "<title>second</title>");
    co_await page.goto_url("file://" + second.string());
    co_await page.wait_for_network_idle(5000);
    EXPECT_EQ(page.url(), "file://" + second.string());
    EXPECT_EQ(co_await page.evaluate("() => document.title"), "second");

    try {
      co_await page.goto_url("http://127.0.0.1:1/", 10000);
      ADD_FAILURE() << "navigation to a closed port succeeded";
    } catch (const NavigationError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("net::ERR_", 0), 0u) << e.what();
    }
  });
}

TEST(CdpPage, OperationsOnAClosedPageFailWithTargetClosed) {
  with_page("<p>x</p>", [](Page& page, testing::TempDir&) -> awaitable<void> {
    co_await page.close();
    EXPECT_TRUE(page.is_closed());
    bool failed = false;
    try {
      co_await page.screenshot();
    } catch (const TargetClosedError&) {
      failed = true;
    }
    EXPECT_TRUE(failed);
  });
}

awaitable<int> click_many(Page page, int times) {
  for (int i = 0; i < times; ++i) {
    co_await page.locator("#b").click();
    co_await page.insert_text("");
  }
  Json n = co_await page.evaluate("() => window.clicks || 0");
  co_return n.get<int>();
}

awaitable<bool> attach_and_detach() {
  Browser browser = co_await Browser::connect(testing::SharedChromium::get().http_url());
  bool was_connected = browser.connected();
  co_await browser.detach();
  co_return was_connected;
}

TEST(CdpBrowser, TwoPagesDrivenAtTheSameTimeAndDetachLeavesTheBrowserRunning) {
  testing::TempDir dir("zentrel-cdp");
  auto file = dir.write("page.html", kButtonPage);
  auto run = [&]() -> awaitable<std::pair<int, int>> {
    Browser browser = co_await Browser::connect(testing::SharedChromium::get().http_url());
    auto contexts = co_await browser.contexts();
    EXPECT_TRUE(contexts.front().is_default);
    Page a = co_await browser.new_page(contexts.front());
    Page b = co_await browser.new_page(contexts.front());
    co_await a.goto_url("file://" + file.string());
    co_await b.goto_url("file://" + file.string());
    auto ex = co_await asio::this_coro::executor;
    auto fa = asio::co_spawn(ex, click_many(a, 5), asio::use_future);
    auto fb = asio::co_spawn(ex, click_many(b, 7), asio::use_future);
    while (fa.wait_for(0s) != std::future_status::ready || fb.wait_for(0s) != std::future_status::ready) {
      co_await sleep_ms(20);
    }
    std::pair<int, int> r{fa.get(), fb.get()};
    co_await a.close();
    co_await b.close();
    co_await browser.detach();
    EXPECT_FALSE(browser.connected());
    co_return r;
  };
  EXPECT_EQ(testing::run_on_loop(run()), std::make_pair(5, 7));
  EXPECT_TRUE(testing::SharedChromium::get().running());
  // The browser takes another client after we detached.
  EXPECT_TRUE(testing::run_on_loop(attach_and_detach()));
}

}  // namespace
}  // namespace zentrel::cdp
