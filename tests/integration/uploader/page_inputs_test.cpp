// Page steps that fill the upload page's inputs and read its answers, on the upload page stand-in
// in the real headless Chromium that the flow tests share: the caption under disguised user
// agents, the product search when the picker is slow or unreachable, page texts cut at emoji, and
// the dialogs, music and success checks on a page without the newest selector support.
#include <functional>

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "cdp/browser.h"
#include "cdp/errors.h"
#include "cdp/page_state.h"
#include "flow_rig.h"
#include "support/loop.h"
#include "uploader/failure_texts.h"

namespace zentrel::testing {
namespace {

using boost::asio::awaitable;
using nlohmann::json;

const char* const MAC_UA =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Safari/537.36";
const char* const WINDOWS_UA =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Safari/537.36";

class PageInputs : public FlowRig {
 protected:
  using Body = std::function<awaitable<void>(cdp::Page&)>;

  // Runs `body` on the upload page playing `scenario` in a browser context of its own, with the
  // video already chosen (the form showing); `user_agent`, when given, is what the page sees.
  void on_form(const std::string& scenario, const std::string& user_agent, Body body) {
    await_on(*io_, form_session(chromium_->http_url(), server_->upload_url() + "&zsim=" +
                                   boost::urls::encode(scenario, boost::urls::unreserved_chars),
                               user_agent, video_.string(), std::move(body)));
  }

  static awaitable<void> form_session(std::string cdp_url, std::string url, std::string user_agent,
                                      std::string video, Body body) {
    cdp::Browser browser = co_await cdp::Browser::connect(cdp_url);
    auto context = co_await browser.new_context();
    cdp::Page page = co_await browser.new_page(context);
    std::exception_ptr failure;
    try {
      if (!user_agent.empty()) {
        cdp::Json ua;
        ua["userAgent"] = user_agent;
        co_await page.state()->call("Emulation.setUserAgentOverride", ua);
      }
      co_await page.goto_url(url);
      std::vector<std::string> files{video};
      co_await page.locator("input[type=\"file\"]").first().set_input_files(files);
      co_await page.locator("[data-e2e=\"caption_container\"] [contenteditable]").first().wait_for(
          cdp::ElementState::visible, 10000);
      co_await body(page);
    } catch (...) {
      failure = std::current_exception();
    }
    co_await page.close();
    co_await browser.detach();
    if (failure) std::rethrow_exception(failure);
  }

  static awaitable<std::string> editor_text(cdp::Page& page) {
    auto t = co_await page.evaluate("() => document.getElementById('caption-editor').textContent");
    co_return t.is_string() ? t.get<std::string>() : std::string();
  }
};

// The page pre-fills the file name; whatever chord this system uses and whatever the browser's
// user agent claims, the caption replaces that text instead of following it.
TEST_F(PageInputs, CaptionReplacesThePrefilledTextUnderAnyUserAgent) {
  struct Case {
    const char* what;
    const char* user_agent;
    const char* chord;
    bool chord_selects;
  };
  const Case cases[] = {
      {"Linux system, Mac user agent", MAC_UA, "Control+A", false},
      {"Mac system, Windows user agent", WINDOWS_UA, "Meta+A", false},
      {"Mac system, Mac user agent", MAC_UA, "Meta+A", true},
      {"Linux system, own user agent", "", "Control+A", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    logs_ = std::make_unique<LogCapture>();
    auto up = make_uploader("lang=en");
    StudioUploaderTestPeer peer(*up);
    peer.set_select_all_chord(c.chord);
    on_form("lang=en;prefill=1", c.user_agent, [&](cdp::Page& page) -> awaitable<void> {
      EXPECT_EQ(co_await editor_text(page), "clip_0001");
      co_await peer.fill_caption(page, "Hola mundo #fyp");
      EXPECT_EQ(co_await editor_text(page), "Hola mundo #fyp");
    });
    EXPECT_FALSE(logs_->contains("caption mismatch"));
    EXPECT_EQ(logs_->contains("select-all chord left the content unselected"), !c.chord_selects);
  }
}

// Only a picker that answered and was walked to its last page may call a product missing; a slow
// search is waited for, and a search that could not run is an ordinary error, retried later.
TEST_F(PageInputs, ProductIsMissingOnlyWhenThePickerAnsweredOnEveryPage) {
  struct Case {
    const char* scenario;
    const char* kind;  // "ok", "PublishError" or "ProductNotFound"
    const char* text;  // in the failure message
  };
  const Case cases[] = {
      {"search_ms=8000", "ok", ""},
      {"search_ms=20000", "PublishError", "picker showed neither rows nor its empty-result marker within 15s"},
      {"product_page=3;turn_fail=1", "PublishError", "picker search stopped before the last page: turning to page 2 failed"},
      {"search_disabled=1", "PublishError", "search box could not be filled"},
      {"product_missing=1", "ProductNotFound", "not found in picker"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    auto up = make_uploader("lang=en");
    StudioUploaderTestPeer peer(*up);
    std::string kind = "ok", message;
    json product;
    on_form(std::string("lang=en;") + c.scenario, "", [&](cdp::Page& page) -> awaitable<void> {
      try {
        co_await peer.attach_product(page, "1729384756102938");
      } catch (const uploader::PublishError& e) {
        kind = e.kind();
        message = e.what();
      }
      product = co_await page.evaluate("() => document.querySelector('.anchor-tag-label span')?.textContent ?? null");
    });
    EXPECT_EQ(kind, c.kind) << message;
    EXPECT_NE(message.find(c.text), std::string::npos) << message;
    if (kind != "ProductNotFound") EXPECT_EQ(message.find("not found in picker"), std::string::npos) << message;
    EXPECT_EQ(product.is_string(), kind == "ok");
  }
}

// A favourites tab that never switches shows no items; the failure says so, which is what sorts it
// as a stuck tab rather than a sound missing from the favourites.
TEST_F(PageInputs, FavouritesTabThatNeverSwitchesReportsZeroItemsScanned) {
  auto up = make_uploader("lang=en");
  StudioUploaderTestPeer peer(*up);
  std::string message;
  base::FailureCategory category = base::FailureCategory::none;
  on_form("lang=en;tab_stuck=1", "", [&](cdp::Page& page) -> awaitable<void> {
    try {
      co_await peer.select_music(page, "Summer");
    } catch (const uploader::PublishError& e) {
      message = e.what();
      category = e.category();
    }
  });
  EXPECT_EQ(message, uploader::failure_wording::music_tab_unstable(0).text);
  EXPECT_EQ(category, base::FailureCategory::music_tab_stuck);
  EXPECT_NE(message.find("Favoritos"), std::string::npos);
  EXPECT_NE(message.find("(scanned 0 items)"), std::string::npos);
}

// Success is a notice that says so, not any element whose attributes mention it: with a tip
// labelled "success" on the page from the start, the attempt still waits for the real outcome.
TEST_F(PageInputs, AnUnrelatedSuccessAttributeIsNoSignOfAPost) {
  struct Case {
    const char* scenario;
    const char* url_part;  // of the result's address
  };
  const Case cases[] = {
      {"decoy_success=1;success_after_ms=4000", "/tiktokstudio/content?post_id="},
      {"decoy_success=1;success_after_ms=4000;success=toast", "/tiktokstudio/upload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    logs_ = std::make_unique<LogCapture>();
    auto up = make_uploader("lang=en");
    StudioUploaderTestPeer peer(*up);
    std::optional<uploader::PublishResult> result;
    const auto posted_before = server_->posts().size();
    on_form(std::string("lang=en;") + c.scenario, "", [&](cdp::Page& page) -> awaitable<void> {
      result = co_await peer.post(page);
    });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, "ok");
    EXPECT_NE(result->url.find(c.url_part), std::string::npos) << result->url;
    EXPECT_FALSE(logs_->contains("Tips for success"));
    EXPECT_EQ(server_->posts().size(), posted_before + 1);
  }
}

// On a browser kernel that refuses ":has()", titled dialogs are still found (the product picker's
// dialogs) and a blocking dialog is still dismissed.
TEST_F(PageInputs, DialogsAreFoundWithoutTheBrowsersHasSelector) {
  for (const char* kernel : {"no_has=1", "no_has=0"}) {
    SCOPED_TRACE(kernel);
    auto up = make_uploader("lang=en");
    StudioUploaderTestPeer peer(*up);
    on_form(std::string("lang=en;stuck_discard=1;") + kernel, "", [&](cdp::Page& page) -> awaitable<void> {
      EXPECT_EQ(co_await page.evaluate("() => { try { document.querySelector('div:has(p)'); return true; } "
                                       "catch (e) { return false; } }"),
                std::string(kernel) == "no_has=0");
      EXPECT_TRUE(co_await uploader::detail::_dismiss_any_blocking_dialog(page));
      EXPECT_EQ(co_await page.locator("[role=\"dialog\"]").count(), 0);
      EXPECT_FALSE(co_await uploader::detail::_dismiss_any_blocking_dialog(page));
      co_await peer.attach_product(page, "1729384756102938");
      EXPECT_EQ(co_await page.evaluate("() => document.querySelector('.anchor-tag-label span')?.textContent ?? null"),
                "Gel limpiador facial edición 2");
    });
  }
}

// Page texts are cut at whole characters: a row preview cut at an emoji and a link name cut at a
// character outside the basic plane come back readable, and the product is attached.
TEST_F(PageInputs, ProductNamesWithEmojiAtTheCutPoints) {
  auto up = make_uploader("lang=en");
  StudioUploaderTestPeer peer(*up);
  json chip;
  on_form("lang=en;emoji_names=1", "", [&](cdp::Page& page) -> awaitable<void> {
    co_await peer.attach_product(page, "1729384756102938");
    chip = co_await page.evaluate("() => document.querySelector('.anchor-tag-label span')?.textContent ?? null");
    // A script that still cuts through a pair fails loudly, naming itself, instead of reading as null.
    std::string failure;
    try {
      co_await page.evaluate("() => ({ preview: '\\uD83D' })", nullptr, "HALF_EMOJI_JS");
    } catch (const cdp::Error& e) {
      failure = e.what();
    }
    EXPECT_NE(failure.find("HALF_EMOJI_JS"), std::string::npos) << failure;
  });
  EXPECT_EQ(chip, "Serum facial hidratante extra");
  auto matched = logs_->matching("product row matched: Serum facial hidratante extra\xF0\xA0\x80\x80 aaa");
  ASSERT_EQ(matched.size(), 1u);
  EXPECT_NE(matched.front().find("\xF0\x9F\x98\x80"), std::string::npos);  // the emoji, whole
  EXPECT_TRUE(logs_->contains("product name sanitized:"));
}

}  // namespace
}  // namespace zentrel::testing
