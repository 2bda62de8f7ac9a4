// Our DevTools client against a real headless Chromium and small pages written for each test.
#include <chrono>
#include <functional>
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
#include "cdp/connection.h"
#include "cdp/errors.h"
#include "cdp/page_state.h"
#include "sim/chromium_process.h"
#include "support/browser_fixture.h"
#include "support/temp_dir.h"

namespace zentrel::cdp {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using namespace std::chrono_literals;

// The initializer of this namespace-scope variable registers the environment before main runs,
// early enough for googletest to call its SetUp ahead of the first test. Googletest takes
// ownership of the object, so it must not be deleted here.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new testing::SharedChromium);
using testing::with_page;

// Suspends only the calling coroutine, on a timer of its own executor, so other work on the same
// loop goes on during the wait. A blocking sleep would stop the loop and hold up the connection
// being tested.
awaitable<void> sleep_ms(int ms) {
  asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await t.async_wait(asio::use_awaitable);
}

// The button fills x 40 to 160 and y 40 to 80. The cover fills 0 to 300 by 0 to 200 and comes
// later in the document, so once shown it lies over the whole button. Both counters stay undefined
// until a first click, which is why the tests read them with "|| 0".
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
  // The block and release strings are pasted into one script, where b is the constant declared at
  // its start and cover is found through its element id. The last case keeps the removed button in
  // window.saved, so the same node, with its listeners, is put back later.
  const Case cases[] = {
      {"hidden", "b.style.display='none'", "b.style.display=''"},
      {"disabled", "b.disabled=true", "b.disabled=false"},
      {"covered", "cover.style.display='block'", "cover.style.display='none'"},
      {"not yet in the page", "b.remove(); window.saved=b", "document.body.prepend(window.saved)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    with_page(kButtonPage, [&](Page& page, testing::TempDir&) -> awaitable<void> {
      // The page notes when the button was released and when it was clicked, so the order is
      // checked on the page's own clock whatever the round trips cost.
      std::string setup = std::string("() => { const b = document.getElementById('b'); ") + c.block +
                          "; b.addEventListener('click', () => { window.clickedAt = performance.now(); });" +
                          " setTimeout(() => { " + c.release + "; window.releasedAt = performance.now(); }, 300); }";
      // The script returns as soon as its timer is set, so the click starts while the button is
      // still blocked. The block runs before the listener is added, but the listener belongs to
      // the node and survives hiding, disabling and removal.
      co_await page.evaluate(setup);
      ClickOptions o;
      o.timeout_ms = 5000;
      co_await page.locator("#b").click(o);
      // The second number matters for the covered case: a click sent too early would land on the
      // cover and give [0, 1].
      Json clicks = co_await page.evaluate("() => [window.clicks || 0, window.coverClicks || 0]");
      EXPECT_EQ(clicks, Json::parse("[1, 0]"));
      // Without a release the first entry would read "undefined". Without a recorded click the
      // comparison would be undefined >= number, which is false. So a missing event fails the
      // check just as a wrong order does.
      Json order = co_await page.evaluate("() => [typeof window.releasedAt, window.clickedAt >= window.releasedAt]");
      EXPECT_EQ(order, Json::parse(R"(["number", true])")) << "clicked before the button was released";
    });
  }
}

TEST(CdpClick, CoveredForTheWholeTimeOutFailsAndAForcedClickLandsOnTheCover) {
  with_page(kButtonPage, [](Page& page, testing::TempDir&) -> awaitable<void> {
    co_await page.evaluate("() => { document.getElementById('cover').style.display = 'block'; }");
    ClickOptions o;
    // The cover is not taken away in this test, so the whole 600 ms must run out. The value is
    // also expected in the error text below.
    o.timeout_ms = 600;
    try {
      co_await page.locator("#b").click(o);
      ADD_FAILURE() << "click on a covered button succeeded";
    } catch (const TimeoutError& e) {
      // The message has to carry the operation, the selector, the time-out and the reason the
      // click was held back, because a caller's log may show nothing else.
      std::string what = e.what();
      EXPECT_STREQ(e.kind(), "TimeoutError");
      EXPECT_NE(what.find("locator.click"), std::string::npos) << what;
      EXPECT_NE(what.find("#b"), std::string::npos) << what;
      EXPECT_NE(what.find("600ms"), std::string::npos) << what;
      EXPECT_NE(what.find("intercepts pointer events"), std::string::npos) << what;
    }
    // A forced click goes to the button's place without waiting for the cover to leave. The
    // browser delivers it to the topmost element there. The cover is a sibling of the button, not
    // a child, so the event does not bubble to the button and the result is [0, 1].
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
    // The position counts from the element's own top left corner. With the box at (100, 50), the
    // press belongs at (110, 70) in the page, which the mousedown handler sees as offset (10, 20).
    o.position = Position{10, 20};
    o.delay_ms = 150;
    co_await page.locator("#t").click(o);
    Json r = co_await page.evaluate("() => ({ at: window.at, held: window.held })");
    EXPECT_EQ(r["at"], Json::parse("[10, 20]"));
    // The bound is 10 ms below the requested 150, since the delay and the measurement need not use
    // the same clock.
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
    // The rules pinned here: an empty box, visibility:hidden and display:none, even on an
    // ancestor, count as not visible, while a fully transparent element still counts as visible. A
    // selector that matches nothing gives false, not an exception.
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
    // When the time runs out, this probe answers false. It does not throw as wait_for does.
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
    // The page has four li elements, two in each list, and an inner locator searches only inside
    // the outer one. Indexes start at zero in document order, so nth(2) is the first entry of the
    // second list, with data-k 3.
    EXPECT_EQ(co_await page.locator("li").count(), 4);
    EXPECT_EQ(co_await page.locator("#b").locator("li").count(), 2);
    EXPECT_EQ(co_await page.locator("li").nth(2).get_attribute("data-k"), "3");
    // The last entry has no data-k attribute. A missing attribute must read as nullopt, which
    // keeps it distinct from one that is present but empty.
    EXPECT_EQ(co_await page.locator("li").last().get_attribute("data-k"), std::nullopt);
    EXPECT_EQ(co_await page.locator("#a").locator("li").first().text_content(), " one ");
    // Disabled is inherited: the span carries no attribute itself but sits in an aria-disabled li,
    // and the input is disabled through its fieldset.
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
    // An element that does not exist satisfies the hidden state, so this returns normally, while
    // waiting for attached on the same selector timed out just above.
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
    // The click puts the focus into the editor. The key press and the inserted text name no
    // element and go to whatever has the focus, so this step has to come first.
    co_await page.locator("#ed").click();
    co_await page.press("Control+A");
    co_await page.insert_text("new 字幕 #tag");
    EXPECT_EQ(co_await page.locator("#ed").text_content(), "new 字幕 #tag");
    // The whole string must arrive as one edit. Typing it character by character would raise the
    // input event many times, and the selected old text must not cost an event of its own either.
    EXPECT_EQ(co_await page.evaluate("() => window.inputs"), 1);
    // These two presses need only complete without an error. They come after the checks on the
    // editor because Enter can change its content.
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
              // The input has display:none, so setting files must not wait for the element to
              // become visible as a click would.
              co_await page.locator("input[type=file]").set_input_files(files);
              EXPECT_EQ(co_await page.evaluate("() => document.getElementById('f').files[0].name"), "clip 1.mp4");

              std::string png = co_await page.screenshot();
              EXPECT_GT(png.size(), 24u);
              // Googletest's ASSERT macros contain a plain return, which a coroutine does not
              // allow. The check is therefore an EXPECT followed by co_return, and the byte reads
              // below, which go up to index 23, stay inside the string.
              if (png.size() <= 24) co_return;
              EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
              // Reads four bytes, highest first, as PNG stores its numbers. Each char goes through
              // uint8_t first, because a signed char of 0x80 or more would otherwise spread its
              // sign bit over the upper bytes.
              auto be32 = [&](size_t at) {
                return (unsigned(uint8_t(png[at])) << 24) | (unsigned(uint8_t(png[at + 1])) << 16) |
                       (unsigned(uint8_t(png[at + 2])) << 8) | unsigned(uint8_t(png[at + 3]));
              };
              Json size = co_await page.evaluate("() => [innerWidth, innerHeight]");
              // In a PNG the 8 byte signature is followed by the 4 byte length and 4 byte type of
              // the header chunk, so the width starts at 8 + 4 + 4 = 16 and the height at 20.
              // Comparing them with the inner window size expects one image pixel per CSS pixel.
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
    // The function returns a promise, so evaluate has to wait for it to settle and hand back its
    // value: 2 * 21 = 42.
    EXPECT_EQ(co_await page.evaluate("async (a) => { await new Promise(r => setTimeout(r, 10)); return a.n * 21; }", arg), 42);
    // JSON has no undefined, so such a result reads back as null, which is what a default
    // constructed Json holds.
    EXPECT_EQ(co_await page.evaluate("() => undefined"), Json());
    // The page sets the variable only after 200 ms. The wait ends at the first truthy value and
    // returns that value, not just true.
    EXPECT_EQ(co_await page.wait_for_function("() => window.ready", nullptr, 3000), "yes");
    try {
      co_await page.evaluate("() => { throw new Error('boom'); }");
      ADD_FAILURE() << "a throwing script succeeded";
    } catch (const JavaScriptError& e) {
      EXPECT_NE(std::string(e.what()).find("boom"), std::string::npos);
    }

    // Changing the hash moves the address without loading a new document, so wait_for_url has to
    // notice navigations inside the same document too.
    co_await page.evaluate("() => { setTimeout(() => { location.hash = 'done'; }, 100); }");
    std::function<bool(const std::string&)> done = [](const std::string& u) { return u.ends_with("#done"); };
    std::string url = co_await page.wait_for_url(std::move(done), "#done", 3000);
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
      // A search backwards that may only match at position 0 tests for a prefix: the message must
      // begin with Chromium's own network error code.
      EXPECT_EQ(std::string(e.what()).rfind("net::ERR_", 0), 0u) << e.what();
    }
  });
}

TEST(CdpPage, OperationsOnAClosedPageFailWithTargetClosed) {
  with_page("<p>x</p>", [](Page& page, testing::TempDir&) -> awaitable<void> {
    // The Page object outlives the tab it drives. Later calls through it must fail with
    // TargetClosedError, and an exception of another type would leave the handler below and fail
    // the test.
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

// Every call on a page whose renderer never comes back fails with the page's deadline and names
// the protocol method that went unanswered.
TEST(CdpDeadlines, AFrozenRendererFailsEachCallWithATimeOutNamingTheMethod) {
  with_page(kButtonPage, [](Page& page, testing::TempDir&) -> awaitable<void> {
    // The calls in the loop pass no time-out of their own, so this page-wide value is the one that
    // must appear in their errors.
    page.set_default_timeout_ms(1000);
    // The endless loop starts 50 ms later so that this evaluate still gets its answer. The sleep
    // of 200 ms then makes sure the renderer is stuck before the first measured call.
    co_await page.evaluate("() => { setTimeout(() => { for (;;) {} }, 50); }");
    co_await sleep_ms(200);
    const char* const methods[] = {"Runtime.evaluate", "Input.dispatchKeyEvent", "Input.insertText"};
    for (const char* method : methods) {
      SCOPED_TRACE(method);
      const std::string m = method;
      auto start = std::chrono::steady_clock::now();
      try {
        if (m == "Runtime.evaluate") {
          co_await page.evaluate("() => 1");
        } else if (m == "Input.dispatchKeyEvent") {
          co_await page.press("a");
        } else {
          co_await page.insert_text("x");
        }
        ADD_FAILURE() << "a call on a frozen page succeeded";
      } catch (const TimeoutError& e) {
        std::string what = e.what();
        EXPECT_NE(what.find(method), std::string::npos) << what;
        EXPECT_NE(what.find("1000ms"), std::string::npos) << what;
      }
      // One deadline is 1 s. The wider bound of 5 s allows for a slow machine yet still catches a
      // call that hangs.
      EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    }
  });
}

// alert and confirm stop the page's script until they are answered, so window.after is set only
// once both have been dealt with. The beforeunload handler asks to stay on each attempt to leave.
const char* const kDialogPage = R"HTML(<!doctype html><body style="margin:0">
<button id="b" style="position:absolute;left:20px;top:20px;width:120px;height:40px"
  onclick="alert('saved'); window.answer = confirm('really?'); window.after = 1">Go</button>
<script>window.addEventListener('beforeunload', e => { e.preventDefault(); e.returnValue = 'stay?'; });</script>
</body>)HTML";

// Dialogs opened in the middle of an operation are answered at once, so nothing waits on them.
TEST(CdpDialogs, AreAnsweredAsTheyOpenAndReportedToTheCaller) {
  with_page(kDialogPage, [](Page& page, testing::TempDir& dir) -> awaitable<void> {
    std::vector<std::string> seen;
    // The callback writes into a local of this coroutine, whose frame lives through the clicks and
    // the navigation below that open the dialogs.
    page.on_dialog([&seen](const JavaScriptDialog& d) { seen.push_back(d.type); });
    ClickOptions o;
    o.timeout_ms = 5000;
    auto start = std::chrono::steady_clock::now();
    co_await page.locator("#b").click(o);
    Json r = co_await page.evaluate("() => [window.after, window.answer]");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    // The 1 shows that the handler ran to its end, and false is what confirm returns when it is
    // dismissed.
    EXPECT_EQ(r, Json::parse("[1, false]"));
    EXPECT_GE(page.dialogs().size(), 2u);
    if (page.dialogs().size() < 2) co_return;
    EXPECT_EQ(page.dialogs()[0].type, "alert");
    EXPECT_EQ(page.dialogs()[0].message, "saved");
    EXPECT_FALSE(page.dialogs()[0].accepted);
    EXPECT_EQ(page.dialogs()[1].type, "confirm");

    // Leaving a page that asks to stay is accepted: the navigation goes through.
    auto next = dir.write("next.html", "<title>next</title>");
    // Chromium shows a beforeunload dialog only on a page the user has interacted with. The click
    // above counts as that, so this navigation has to come after it.
    co_await page.goto_url("file://" + next.string(), 5000);
    EXPECT_EQ(co_await page.evaluate("() => document.title"), "next");
    EXPECT_EQ(page.dialogs().size(), 3u);
    if (page.dialogs().size() != 3) co_return;
    EXPECT_EQ(page.dialogs()[2].type, "beforeunload");
    EXPECT_TRUE(page.dialogs()[2].accepted);
    EXPECT_EQ(seen, (std::vector<std::string>{"alert", "confirm", "beforeunload"}));
  });
}

// Asks over the browser's own session, not the page's, so the answer can still be had after the
// page's renderer has died.
awaitable<bool> target_exists(Page& page) {
  Json targets = co_await page.state()->conn->browser_session()->call("Target.getTargets");
  for (const auto& t : targets["targetInfos"]) {
    if (t.value("targetId", std::string()) == page.state()->target_id) co_return true;
  }
  co_return false;
}

// A crashed renderer fails the waiting call and every later one with a text of its own, and its
// tab is closed rather than left behind.
TEST(CdpCrash, ACrashedPageFailsWithPageCrashedAndLeavesNoTab) {
  with_page(kButtonPage, [](Page& page, testing::TempDir&) -> awaitable<void> {
    EXPECT_TRUE(co_await target_exists(page));
    // Rethrows the stored exception to sort it by type. PageCrashedError has to be caught before
    // std::exception, or the general handler could take it first.
    auto expect_crashed = [](std::exception_ptr e) {
      try {
        std::rethrow_exception(e);
      } catch (const PageCrashedError& c) {
        EXPECT_STREQ(c.what(), "page crashed");
      } catch (const std::exception& other) {
        ADD_FAILURE() << "expected \"page crashed\", got: " << other.what();
      }
    };
    std::exception_ptr pending;
    try {
      // The renderer dies while handling this call, so no answer is expected. The call has to end
      // through the crash notice, and running into the 5 s limit instead would give a different
      // error and fail expect_crashed.
      co_await page.state()->call("Page.crash", Json::object(), 5000ms);
    } catch (...) {
      pending = std::current_exception();
    }
    EXPECT_TRUE(pending) << "Page.crash was answered";
    if (pending) expect_crashed(pending);
    std::exception_ptr later;
    try {
      co_await page.evaluate("() => 1");
    } catch (...) {
      later = std::current_exception();
    }
    EXPECT_TRUE(later) << "a crashed page evaluated a script";
    if (later) expect_crashed(later);
    bool gone = false;
    // The tab is closed separately from the failing calls, so it may still be listed for a moment.
    // Up to 50 looks with 100 ms between them give it about 5 s.
    for (int i = 0; i < 50 && !gone; ++i) {
      gone = !(co_await target_exists(page));
      if (!gone) co_await sleep_ms(100);
    }
    EXPECT_TRUE(gone) << "the crashed tab is still open";
  });
}

// A message that cannot be handled leaves the table of waiting calls in doubt: the connection
// shuts down, so a waiting call fails at once instead of at its deadline.
TEST(CdpConnection, AMessageThatCannotBeHandledFailsTheWaitingCallsAtOnce) {
  asio::io_context io;
  // No browser is involved: the test plays the other side by handing messages to receive itself.
  auto conn = Connection::unconnected(io.get_executor());
  std::exception_ptr failure;
  bool ended = false;
  asio::co_spawn(io, conn->call("Runtime.evaluate", Json::object(), "", 30s), [&](std::exception_ptr e, Json) {
    failure = e;
    ended = true;
  });
  // Runs only what is ready, without blocking. That takes the call up to the point where it waits
  // for its answer, so there is a waiting call for the bad message to fail.
  io.poll();
  ASSERT_FALSE(ended) << "the call did not wait for its answer";
  EXPECT_TRUE(conn->receive(R"({"method": "Page.frameNavigated", "params": {}})"));  // an odd event is skipped
  // An id of 1.5 can match no waiting call, so it is unclear whose answer this was. receive
  // returns false for it, whereas the event above was skipped and the connection stayed usable.
  EXPECT_FALSE(conn->receive(R"({"id": 1.5, "result": {}})"));
  // The call's own deadline is 30 s, so if it has ended within these 5 s, the shutdown ended it
  // and not its timer.
  io.run_for(5s);  // far below the call's own deadline
  ASSERT_TRUE(ended);
  EXPECT_TRUE(conn->closed());
  EXPECT_THROW(std::rethrow_exception(failure), TargetClosedError);
  // Once closed, the connection refuses even a well-formed answer.
  EXPECT_FALSE(conn->receive(R"({"id": 1, "result": {}})"));
}

TEST(CdpPage, AResultThatCannotBeReadIsAnErrorNamingTheScript) {
  with_page("<p>x</p>", [](Page& page, testing::TempDir&) -> awaitable<void> {
    // Both scripts return a string with half of a surrogate pair, which has no valid UTF-8 form.
    // The first cuts the two-unit emoji after its first unit, the second writes a low half alone.
    // The doubled backslashes leave the escapes for JavaScript to read.
    const std::pair<const char*, const char*> cases[] = {
        {"cut through an emoji", "() => '\\u{1F600}x'.slice(0, 1)"},
        {"", "() => ({ name: 'a\\uDE00' }) // a lone low surrogate"},
    };
    for (const auto& [name, script] : cases) {
      SCOPED_TRACE(script);
      try {
        Json v = co_await page.evaluate(script, nullptr, name);
        ADD_FAILURE() << "read back as " << v.dump();
      } catch (const Error& e) {
        std::string what = e.what();
        // A script given a name must be reported under it. Otherwise the error has to quote the
        // script itself, recognised here by the comment at its end.
        std::string expected = *name ? name : "a lone low surrogate";
        EXPECT_NE(what.find(expected), std::string::npos) << what;
      }
    }
  });
}

TEST(CdpClick, ATimeOutWhileTheButtonIsHeldReleasesIt) {
  const char* html = R"HTML(<!doctype html><body style="margin:0">
<div id="t" style="position:absolute;left:10px;top:10px;width:100px;height:100px"></div>
<script>window.downs = 0; window.ups = 0;
addEventListener('mousedown', () => window.downs++); addEventListener('mouseup', () => window.ups++);</script>
</body>)HTML";
  with_page(html, [](Page& page, testing::TempDir&) -> awaitable<void> {
    ClickOptions o;
    // The deadline of 500 ms falls inside the 3000 ms hold, so the click fails after the press and
    // before the planned release.
    o.timeout_ms = 500;
    o.delay_ms = 3000;
    try {
      co_await page.locator("#t").click(o);
      ADD_FAILURE() << "a click held past its time-out succeeded";
    } catch (const TimeoutError&) {
    }
    // The release may reach the page after the exception reaches the caller, so it gets a moment.
    // Equal counts of 1 show that the button was not left down, which would turn later mouse moves
    // into drags.
    co_await sleep_ms(300);
    EXPECT_EQ(co_await page.evaluate("() => [window.downs, window.ups]"), Json::parse("[1, 1]"));
  });
}

// An entry hidden inside its list's own scroll area (the list itself well inside the window) is
// scrolled into the list's view before the click; the time picker of the upload page is such a list.
TEST(CdpClick, ScrollsInsideScrollContainersBeforeClicking) {
  // Forty rows of 30 px make 1200 px of content in a list 150 px high, so five rows show at a
  // time. The body is 3000 px high so that the window could scroll too, which gives the final
  // scrollY check its meaning.
  const char* html = R"HTML(<!doctype html><body style="margin:0;height:3000px">
<div style="height:40px">header</div>
<div id="list" style="height:150px;width:200px;overflow-y:auto;border:1px solid #888">
</div>
<script>
  const list = document.getElementById('list');
  for (let i = 0; i < 40; i++) {
    const d = document.createElement('div');
    d.className = 'opt'; d.textContent = String(i).padStart(2, '0'); d.style.height = '30px';
    d.onclick = () => { window.picked = i; };
    list.appendChild(d);
  }
</script></body>)HTML";
  with_page(html, [](Page& page, testing::TempDir&) -> awaitable<void> {
    // Row 14 starts at 420 px and row 39 at 1170 px, both below the first view. Row 2 starts at 60
    // px and comes last, so the list has to scroll back up as well.
    for (int i : {14, 39, 2}) {
      ClickOptions o;
      o.timeout_ms = 3000;
      co_await page.locator(".opt").nth(i).click(o);
      EXPECT_EQ(co_await page.evaluate("() => window.picked"), i);
    }
    EXPECT_EQ(co_await page.evaluate("() => scrollY"), 0) << "the window scrolled instead of the list";
  });
}

// The helper library is installed once per document; a new document, or a page script that
// removes it, gets it again on the next use.
TEST(CdpLocator, WorksAcrossNewDocumentsAndARemovedHelperLibrary) {
  with_page(kButtonPage, [](Page& page, testing::TempDir& dir) -> awaitable<void> {
    EXPECT_EQ(co_await page.locator("button").count(), 1);
    // Clears the symbol-keyed properties of the global object without knowing which one holds the
    // library. The next count works only if the client notices the loss and installs it again.
    co_await page.evaluate("() => { for (const s of Object.getOwnPropertySymbols(globalThis)) delete globalThis[s]; }");
    EXPECT_EQ(co_await page.locator("button").count(), 1);
    auto next = dir.write("list.html", "<ul><li>a</li><li>b</li><li>c</li></ul>");
    co_await page.goto_url("file://" + next.string());
    EXPECT_EQ(co_await page.locator("li").count(), 3);
    EXPECT_EQ(co_await page.locator("li").nth(1).text_content(), "b");
  });
}

// The page is taken by value, so the coroutine's frame keeps its own handle while it runs detached
// from the caller. A reference would depend on the caller's object staying alive.
awaitable<int> click_many(Page page, int times) {
  for (int i = 0; i < times; ++i) {
    co_await page.locator("#b").click();
    co_await page.insert_text("");
  }
  Json n = co_await page.evaluate("() => window.clicks || 0");
  co_return n.get<int>();
}

// Reads the state before detaching, since a detached browser reports that it is not connected.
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
    // Both coroutines run on the executor of this one, so their calls interleave over the same
    // connection, and an answer handed to the wrong page would show in the counts.
    auto fa = asio::co_spawn(ex, click_many(a, 5), asio::use_future);
    auto fb = asio::co_spawn(ex, click_many(b, 7), asio::use_future);
    // Calling get at once would block the loop's thread, on which the two coroutines still have to
    // run, and neither would finish. Checking without waiting and sleeping in between leaves the
    // loop free.
    while (fa.wait_for(0s) != std::future_status::ready || fb.wait_for(0s) != std::future_status::ready) {
      co_await sleep_ms(20);
    }
    // Both futures are ready here, so get does not block. It also rethrows whatever a coroutine
    // failed with.
    std::pair<int, int> r{fa.get(), fb.get()};
    co_await a.close();
    co_await b.close();
    co_await browser.detach();
    EXPECT_FALSE(browser.connected());
    co_return r;
  };
  // The click counts differ on purpose: clicks going to the wrong page could not give 5 and 7.
  EXPECT_EQ(testing::run_on_loop(run()), std::make_pair(5, 7));
  EXPECT_TRUE(testing::SharedChromium::get().running());
  // The browser takes another client after we detached.
  EXPECT_TRUE(testing::run_on_loop(attach_and_detach()));
}

}  // namespace
}  // namespace zentrel::cdp
