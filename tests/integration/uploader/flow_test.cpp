// Publish attempts against the upload page stand-in in a real headless Chromium.
#include <boost/asio/co_spawn.hpp>

#include "flow_rig.h"
#include "support/loop.h"
#include "support/temp_dir.h"
#include "uploader/flow_scripts.h"
#include "base/race.h"
#include "cdp/browser.h"
#include "cdp/connection.h"
#include "cdp/errors.h"

namespace zentrel::testing {
namespace {

using nlohmann::json;

int count_lines(const LogCapture& logs, const std::string& text) { return static_cast<int>(logs.matching(text).size()); }

std::string date_text(base::LocalTime t) { return date::format("%Y-%m-%d", date::floor<date::days>(t)); }

// Turns on product, music, schedule, privacy and commercial content in a single attempt, then
// checks it from three sides: the post the server received, the files left on disk and the log.
TEST_F(FlowRig, PublishesWithEveryStepAndLeavesDiagnostics) {
  auto up = make_uploader("lang=en;product_page=3;draft_popup=1");
  settings(*up).music.enabled = true;
  // The lookup has to trim the name and ignore case, since this must select "Summer Vibes".
  settings(*up).music.name = "  SUMMER vibes ";
  settings(*up).commercial_content = false;
  settings(*up).privacy = "Private";
  // Day 15 of the month after next, so the calendar has to page forward twice. Its header is
  // therefore logged three times: for the current month, the next one and the target.
  const auto when = local_at(2, 0, 10, 35);
  auto out = publish(*up, "  Hola mundo #fyp  ", "1729384756102938", when);
  ASSERT_EQ(out.kind, "ok") << out.message;
  EXPECT_EQ(out.result->status, "ok");
  EXPECT_NE(out.result->url.find("/tiktokstudio/content?post_id="), std::string::npos);

  auto post = last_post();
  EXPECT_EQ(post["kind"], "post");
  EXPECT_EQ(post["caption"].get<std::string>().find("Hola mundo #fyp") != std::string::npos, true);
  EXPECT_EQ(post["file"]["name"], "clip_0001.mp4");
  EXPECT_EQ(post["product"]["id"], "1729384756102938");
  EXPECT_EQ(post["product"]["name"], "Gel limpiador facial edición 2");  // cleaned, 30 characters
  EXPECT_EQ(post["music"], "Summer Vibes");
  EXPECT_EQ(post["schedule"]["date"], date_text(when));
  EXPECT_EQ(post["schedule"]["time"], "10:35");
  EXPECT_EQ(post["privacy"], 2);
  // The page starts with this box checked, so "unchecked" shows that the uploader turned it off.
  // The AI disclosure setting is not touched by this test, and no log line about its state may
  // appear.
  EXPECT_EQ(post["commercial"], "unchecked");
  EXPECT_EQ(post["aigc"], "unchecked");
  EXPECT_EQ(post["content_check"], "checked");
  EXPECT_EQ(post["exported"], false);  // the other primary button of the editor was never clicked

  for (const char* label : {"01_loaded", "02_file_set", "03_upload_complete", "04_caption", "prod_01_modal_open",
                            "prod_02_picker_open", "prod_03_searched", "prod_04_row_selected",
                            "prod_04b_step2_name_confirm", "prod_05_attached", "04b_product_attached",
                            "music_01_editor_opened", "music_02_favoritos", "music_03_added", "04c_music_selected",
                            "sched_01_programacion", "sched_01a_date_picker", "sched_01b_time_picker", "sched_02_set",
                            "04d_schedule_set", "05_options", "06_post_click_1", "07_post_success"})
    EXPECT_TRUE(has_shot(label)) << label;
  // For these steps has_dom wants both the .json and the .html file, besides the screenshot.
  for (const char* label : {"01_loaded", "03_upload_complete", "prod_02_picker_open", "prod_04b_step2_name_confirm",
                            "prod_05_attached", "04b_product_attached", "music_01_editor_opened", "music_02_favoritos",
                            "music_03_added", "04c_music_selected", "sched_01a_date_picker", "05_options",
                            "06_post_click_1"})
    EXPECT_TRUE(has_dom(label)) << label;

  EXPECT_TRUE(logs_->contains("confirmed discard"));
  // The product is on page 3 of 4. Pages 1 and 2 each log one move onward; such a line for page 3
  // would mean that the search ran past the match.
  EXPECT_TRUE(logs_->contains("product_id not on page 1 of 4 — paginating"));
  EXPECT_TRUE(logs_->contains("product_id not on page 2 of 4 — paginating"));
  EXPECT_FALSE(logs_->contains("product_id not on page 3 of 4"));
  // The English header, capitalised, is read; two months ahead takes two clicks on the next arrow.
  EXPECT_EQ(count_lines(*logs_, "calendar header: "), 3);
  EXPECT_TRUE(logs_->contains("calendar date set to " + date_text(when) + " (verified)"));
  EXPECT_TRUE(logs_->contains("commercial content is checked, desired=False"));
  EXPECT_FALSE(logs_->contains("AI disclosure is"));
  EXPECT_TRUE(logs_->contains("privacy -> Private (idx 2)"));
  // The two texts differ only in their outer spaces, which must not be reported as a mismatch.
  EXPECT_TRUE(logs_->contains("caption intended='  Hola mundo #fyp  ' actual='Hola mundo #fyp'"));
  EXPECT_FALSE(logs_->contains("caption mismatch"));
  EXPECT_TRUE(logs_->contains("attach check [pre_submit_guard] pass (product='Gel limpiador facial edición 2')"));
}

// A dialog the page opens mid-flow is answered at once and leaves a screenshot of its own.
TEST_F(FlowRig, AnAlertAfterTheFileIsSetDoesNotStallThePublish) {
  // An open alert blocks the page's scripts, so until it is answered no later step could read or
  // change the page.
  auto up = make_uploader("lang=en;alert_after_file=1;alert_text=Upload notice");
  auto out = publish(*up);
  ASSERT_EQ(out.kind, "ok") << out.message;
  EXPECT_EQ(last_post()["kind"], "post");
  EXPECT_TRUE(has_shot("js_dialog_1_alert"));
  EXPECT_TRUE(logs_->contains("JavaScript alert dialog dismissed: \"Upload notice\""));
}

// Tabs of the browser at `cdp_url` whose address starts with `prefix`.
boost::asio::awaitable<int> tabs_at(std::string cdp_url, std::string prefix) {
  // Both parameters are taken by value, so they live in the coroutine frame and stay valid while
  // it is suspended.
  auto conn = co_await cdp::Connection::open(cdp_url);
  cdp::Json targets = co_await conn->browser_session()->call("Target.getTargets");
  int n = 0;
  for (const auto& t : targets["targetInfos"]) {
    // The browser also lists targets that are not tabs, such as workers, hence the test on the
    // type. rfind with position 0 matches only at the start of the address.
    if (t.value("type", "") == "page" && t.value("url", "").rfind(prefix, 0) == 0) ++n;
  }
  co_await conn->close();
  co_return n;
}

// An attempt cut off from outside (the worker's attempt deadline) on a page whose renderer froze
// still closes its tab on the way out: frozen tabs do not pile up in the account's browser.
TEST_F(FlowRig, AnAttemptCutOffByADeadlineStillClosesItsFrozenTab) {
  auto up = make_uploader("lang=en;freeze_after_file=1");
  base::TimeoutFn on_timeout = [] { return std::make_exception_ptr(cdp::TimeoutError("attempt deadline")); };
  // The uploader is called directly because FlowRig::publish() would catch the exception and turn
  // it into an Outcome, leaving nothing for EXPECT_THROW to see.
  auto attempt = up->publish(video_, "Hola #fyp", std::nullopt, std::nullopt);
  EXPECT_THROW(await_on(*io_, base::with_timeout(std::move(attempt), std::chrono::seconds(10), on_timeout)),
               cdp::TimeoutError);
  // The count is taken over a connection of its own, so it shows what the browser still holds
  // rather than what the uploader believes it closed.
  EXPECT_EQ(await_on(*io_, tabs_at(chromium_->http_url(), server_->upload_url())), 0);
}

TEST_F(FlowRig, DraftModeAppliesEverySettingAndReturnsDraft) {
  // A slow upload whose status shows a check icon beside the progress: still uploading.
  auto up = make_uploader("upload_ms=5000;check_during_progress=1", /*draft=*/true);
  settings(*up).ai_disclosure = true;
  settings(*up).music.enabled = true;
  settings(*up).music.name = "noche";
  // Tomorrow at 09:05: hour and minute are both below ten, so the time set on the page has to keep
  // its leading zeros.
  const auto when = local_at(0, 1, 9, 5);
  auto out = publish(*up, "Borrador #fyp", "42", when);
  ASSERT_EQ(out.kind, "ok") << out.message;
  EXPECT_EQ(out.result->status, "draft");
  auto post = last_post();
  EXPECT_EQ(post["kind"], "draft");
  EXPECT_EQ(post["product"]["id"], "42");
  EXPECT_EQ(post["music"], "Noche de Verano");
  EXPECT_EQ(post["schedule"]["date"], date_text(when));
  EXPECT_EQ(post["schedule"]["time"], "09:05");
  EXPECT_EQ(post["aigc"], "checked");       // turned on, its confirmation answered
  EXPECT_EQ(post["commercial"], "checked");  // absent: left as the page has it
  // A draft must be saved without a single click on Post. The missing 06_post_click_1 screenshot
  // below checks the same from the uploader's side.
  EXPECT_EQ(post["post_clicks"], 0);
  EXPECT_TRUE(logs_->contains("AI disclosure confirmation dialog — clicking primary"));
  EXPECT_FALSE(logs_->contains("commercial content is"));
  EXPECT_TRUE(logs_->contains("calendar header: "));  // the Spanish header is read
  EXPECT_FALSE(logs_->contains("calendar header unparsed"));
  EXPECT_TRUE(has_shot("06_save_draft_clicked"));
  EXPECT_TRUE(has_shot("07_draft_saved"));
  EXPECT_FALSE(has_shot("06_post_click_1"));
  // The dump has to show the finished status and no progress such as "12 MB / 40 MB". Since the
  // page shows a check icon during the progress too, an uploader that went by the icon alone would
  // take this dump too early.
  auto html = read_file(shots_dir() / "_dom" / "03_upload_complete.html");
  EXPECT_NE(html.find("Subido"), std::string::npos);
  EXPECT_EQ(html.find(" MB / "), std::string::npos);
}

// One attempt that has to fail: its scenario and optional steps, then the expected kind, the exact
// message and the screenshot label. The name also serves as the screenshot directory. A false dom
// means that no DOM dump is checked, not that there must be none.
struct FailureCase {
  std::string name, scenario;
  std::optional<std::string> product;
  std::optional<std::string> music;
  bool schedule = false;
  std::string kind, message, shot;
  bool dom = false;
};

// Each row is a whole attempt whose message must match to the letter. Where post_dialogs names two
// dialogs they come up one after the other: with "ai_label,restricted" the first is answered and
// the second ends the attempt, which is why that screenshot ends in _2. The wait_dialog rows fail
// later, while the result of the post is awaited, and their labels begin with 07.
TEST_F(FlowRig, FailurePathsEndWithTheirTexts) {
  const std::string base = server_->base_url();
  // The minute matters for the last row. With minutes offered in fives, 32 cannot be picked and
  // the input ends up at 10:35, so reading the value back has to stop the attempt instead of
  // posting at the wrong time.
  const auto tomorrow_1032 = local_at(0, 1, 10, 32);
  std::vector<FailureCase> cases = {
      {"login", "login=1", {}, {}, false, "LoginRequired",
       "login page detected at " + base + "/login?redirect_url=%2Ftiktokstudio%2Fupload&lang=es", "01_loaded", true},
      {"product_missing", "product_missing=1;product_page=3", "555", {}, false, "ProductNotFound",
       "product 555 not found in picker (scanned all pages) — check that this product_id belongs to the account's "
       "TikTok Shop store",
       "prod_04_not_found"},
      {"sound_missing", "favorites=Summer Vibes|!Chill Beat", {}, "chill", false, "PublishError",
       "music: 'chill' not found in Favoritos (scanned 2 items)", "music_02_favoritos", true},
      {"restricted_after_click_2", "lang=en;post_dialogs=ai_label,restricted", {}, {}, false, "ContentRestricted",
       "TikTok flagged the video (low-quality / duplicate / QR / policy). Title shown in dialog: 'Content may be "
       "restricted'",
       "06c_content_restricted_2", true},
      {"unknown_after_click_1", "lang=en;post_dialogs=unknown", {}, {}, false, "PublishError",
       "unknown dialog blocking post (attempt 1). Dialog heading: \"Something's off\". See 06d_unknown_dialog_1.png + "
       ".html in the batch _shots dir.",
       "06d_unknown_dialog_1", true},
      {"restricted_while_waiting", "wait_dialog=restricted", {}, {}, false, "ContentRestricted",
       "TikTok flagged the video (low-quality / duplicate / QR / policy). Title shown in dialog: 'Es posible que el "
       "contenido tenga restricciones'",
       "07_content_restricted", true},
      {"unknown_while_waiting", "wait_dialog=unknown_noheading", {}, {}, false, "PublishError",
       "unknown dialog blocking post-result wait. Dialog heading: '(no heading)'. See 07_unknown_dialog.png + .html "
       "in _shots dir.",
       "07_unknown_dialog", true},
      {"minute_32_in_fives", "minute_step=5", {}, {}, true, "PublishError",
       "schedule time verify failed: TikTok input shows '10:35', wanted '10:32'.", "sched_01b_time_picker"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A directory for each row keeps a screenshot of an earlier row from satisfying the checks of
    // a later one. The server and the log, in contrast, are shared by all rows.
    auto up = make_uploader(c.scenario, false, c.name);
    if (c.music) {
      settings(*up).music.enabled = true;
      settings(*up).music.name = *c.music;
    }
    auto out = publish(*up, "Hola #fyp", c.product, c.schedule ? std::optional(tomorrow_1032) : std::nullopt);
    EXPECT_EQ(out.kind, c.kind) << out.message;
    EXPECT_EQ(out.message, c.message);
    EXPECT_TRUE(has_shot(c.shot, c.name)) << c.shot;
    if (c.dom) EXPECT_TRUE(has_dom(c.shot, c.name)) << c.shot;
  }
  EXPECT_TRUE(logs_->contains("time picked: 10:35 (wanted 10:32)"));
  // The login page ends the attempt at its first screenshot, before anything is posted.
  EXPECT_FALSE(has_shot("06_post_click_1", "login"));
}

// The tab counts as open once tab, panel and items have held together for 600 ms. Each attempt has
// 6 s for that, and there are three attempts. A tab that reverts once costs one attempt and
// settles on the second; an empty list never satisfies the items part and uses up all three.
TEST_F(FlowRig, FavouritesTabThatRevertsOrNeverSettles) {
  auto reverting = make_uploader("tab_revert=1;favorites=Summer Vibes", false, "revert");
  settings(*reverting).music.enabled = true;
  settings(*reverting).music.name = "";  // an empty name takes the first favourite
  auto ok = publish(*reverting);
  ASSERT_EQ(ok.kind, "ok") << ok.message;
  EXPECT_EQ(last_post()["music"], "Summer Vibes");
  EXPECT_TRUE(logs_->contains("music: Favoritos stable on attempt 2 (tab+panel+items consecutive for 600ms)"));

  auto empty = make_uploader("favorites=", false, "empty");
  settings(*empty).music.enabled = true;
  // The name plays no part in this failure: with no items the attempt ends before the lookup, so
  // the message differs from the "not found in Favoritos" one of a list that did load.
  settings(*empty).music.name = "Summer";
  auto out = publish(*empty);
  EXPECT_EQ(out.kind, "PublishError");
  EXPECT_EQ(out.message,
            "music: Favoritos tab never reached stable state after 3 attempts. Last state had tab / panel / items that "
            "didn't stabilize for 600ms — suggests React reverts the tab switch. See music_02_favoritos DOM for "
            "evidence. (scanned 0 items)");
  EXPECT_EQ(count_lines(*logs_, "did not reach stable state in 6s"), 4);  // one for the reverting tab, three here
}

// The chip is checked twice, after attaching and again just before submitting, and each check
// polls for up to 15 s. A late chip passes because of the polling, a missing one fails the first
// check, and a vanishing one passes the first and fails the second. The tag in square brackets in
// the message tells which check failed.
TEST_F(FlowRig, ProductChipLateMissingOrGoneBeforeSubmit) {
  auto late = make_uploader("chip=late", false, "late");
  EXPECT_EQ(publish(*late, "x", "777").kind, "ok");

  auto missing = make_uploader("chip=missing", false, "missing");
  auto out = publish(*missing, "x", "777");
  EXPECT_EQ(out.kind, "PublishError");
  EXPECT_EQ(out.message,
            "product 777: .anchor-tag chip missing from anchor_container at [after_attach_commit] after 15s poll — see "
            "DOM dump in log for actual page state");
  EXPECT_TRUE(has_shot("prod_06_not_visible", "missing"));
  EXPECT_TRUE(logs_->contains("attach check [after_attach_commit] FAIL url="));

  // Only the second check can catch this case; without it the video would go out with no product
  // attached.
  auto vanish = make_uploader("chip=vanish", false, "vanish");
  out = publish(*vanish, "x", "777");
  EXPECT_EQ(out.message,
            "product 777: .anchor-tag chip missing from anchor_container at [pre_submit_guard] after 15s poll — see DOM "
            "dump in log for actual page state");
  EXPECT_TRUE(has_shot("05b_product_missing_before_submit", "vanish"));
}

// These dialogs have to be confirmed and must not end the attempt. The number at the end of a
// label is the round in which the dialog came up: in "ai_label,review" the review is second, so
// its label ends in _2. A dialog met while waiting for the result has no number.
TEST_F(FlowRig, ConfirmedPostDialogsAndToastSuccess) {
  struct Case {
    std::string scenario, shot;
    bool toast;
  } cases[] = {
      {"lang=en;post_dialogs=continue", "06b_continue_confirmed_1", false},
      {"post_dialogs=ai_label,review", "06f_pre_publish_review_2", false},
      {"wait_dialog=review;success=toast", "07_pre_publish_review_confirmed", true},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    const std::string shots = "case" + std::to_string(i++);
    auto up = make_uploader(c.scenario, false, shots);
    auto out = publish(*up);
    ASSERT_EQ(out.kind, "ok") << out.message;
    EXPECT_TRUE(has_shot(c.shot, shots));
    const auto url = out.result->url;
    // The comparison works both ways. After a toast the page has not moved, so the returned
    // address is still the upload page; without one, the address must be a different page.
    EXPECT_EQ(url.find("tiktokstudio/upload") != std::string::npos, c.toast) << url;
    EXPECT_EQ(has_shot("07_post_success_toast", shots), c.toast);
  }
  EXPECT_TRUE(logs_->contains("AI-label dialog (title="));
}

// A successful post leaves the page while the dialog check after the click still runs: that is
// read as navigation, the address is looked at again, and the hook before the click ran once.
TEST_F(FlowRig, PageLeavingDuringTheDialogCheckIsASuccessWithOnePost) {
  auto up = make_uploader("success=nav_on_check");
  int hook_calls = 0;
  up->set_before_post_click([&hook_calls]() -> boost::asio::awaitable<void> {
    ++hook_calls;
    // The co_return makes this lambda a coroutine, as its return type requires, although it awaits
    // nothing.
    co_return;
  });
  auto out = publish(*up);
  ASSERT_EQ(out.kind, "ok") << out.message;
  EXPECT_NE(out.result->url.find("/tiktokstudio/content?post_id="), std::string::npos) << out.result->url;
  // A second post or a second hook call would mean that the navigation was taken for a failed
  // click and Post was clicked again.
  EXPECT_EQ(server_->posts().size(), 1u);
  EXPECT_EQ(hook_calls, 1);
  EXPECT_TRUE(up->post_clicked());
  EXPECT_TRUE(logs_->contains("the page navigated while its dialogs were read"));
}

// A hook that fails stops the click: nothing reaches the page.
TEST_F(FlowRig, AFailingHookBeforeThePostClickMeansNoClick) {
  auto up = make_uploader("");
  up->set_before_post_click([]() -> boost::asio::awaitable<void> {
    throw std::runtime_error("ledger unwritable");
    // Never reached, but needed: without it the lambda would be a plain function that throws when
    // called, not a coroutine that throws when awaited.
    co_return;
  });
  auto out = publish(*up);
  // The hook's own text has to come through unchanged, with no wording of the uploader around it.
  EXPECT_EQ(out.message, "ledger unwritable");
  EXPECT_TRUE(server_->posts().empty());
  EXPECT_FALSE(up->post_clicked());
}

// The one slow test: the waiting phase runs its full 180 s.
TEST_F(FlowRig, NoSuccessSignFailsAfter180s) {
  auto up = make_uploader("success=none");
  // Taken before the upload begins, so the measured time covers more than the waiting phase and
  // can only be held to a lower bound.
  const auto started = std::chrono::steady_clock::now();
  auto out = publish(*up);
  EXPECT_EQ(out.kind, "PublishError");
  EXPECT_EQ(out.message, "no post-success hint within 180s");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(180));
  // On this path the screenshot and the DOM dump carry different labels.
  EXPECT_TRUE(has_shot("07_post_result_unclear"));
  EXPECT_TRUE(has_dom("07_post_timeout"));
}

// Both attempts run on one loop and take turns at their awaits. Each has its own caption, product,
// date and time, so a value that crossed from one tab to the other would show up in the posts.
TEST_F(FlowRig, TwoVideosInTwoPagesOfOneBrowserAtOnce) {
  auto a = make_uploader("", false, "a");
  auto b = make_uploader("product_page=2", false, "b");
  const auto ta = local_at(0, 2, 11, 5), tb = local_at(0, 3, 12, 40);
  Outcome oa, ob;
  int done = 0;
  auto run = [&](uploader::StudioUploader& up, std::string caption, std::string product, base::LocalTime t,
                 Outcome& out) {
    // This only queues the attempt and returns. The handler fills out and done through references,
    // which stay valid because this function does not go on to its checks until both attempts have
    // ended.
    boost::asio::co_spawn(*io_, up.publish(video_, caption, product, t),
                          [&out, &done](std::exception_ptr e, uploader::PublishResult r) {
                            if (e) {
                              try {
                                // An exception_ptr cannot be read directly; rethrowing it is the
                                // way to get at the message.
                                std::rethrow_exception(e);
                              } catch (const std::exception& x) {
                                out.kind = "failed";
                                out.message = x.what();
                              }
                            } else {
                              out.kind = "ok";
                              out.result = r;
                            }
                            // Counted after success and failure alike, otherwise a failed attempt
                            // would keep the loop below waiting.
                            ++done;
                          });
  };
  run(*a, "primero", "111", ta, oa);
  run(*b, "segundo", "222", tb, ob);
  // Handlers are run one at a time until both attempts are done, because run() would not return
  // while the server still has work pending on the same loop. run_one() gives 0 when the loop is
  // stopped or out of work, which ends the wait even if an attempt never reported.
  while (done < 2 && io_->run_one() > 0) {
  }
  ASSERT_EQ(oa.kind, "ok") << oa.message;
  ASSERT_EQ(ob.kind, "ok") << ob.message;
  auto posts = server_->posts();
  ASSERT_EQ(posts.size(), 2u);
  for (const auto& p : posts) {
    // Posts arrive in the order the attempts finish, so each is recognised by its caption. If both
    // carried the same caption, one of them would fail the product check.
    const bool first = p["caption"] == "primero";
    EXPECT_EQ(p["product"]["id"], first ? "111" : "222");
    EXPECT_EQ(p["schedule"]["date"], date_text(first ? ta : tb));
    EXPECT_EQ(p["schedule"]["time"], first ? "11:05" : "12:40");
  }
}

// The completion test of the upload status, on small pages of its own.
TEST_F(FlowRig, UploadCompletionTestReadsTheStatus) {
  // The rows fix the order of the rules. Amounts such as "12.5 MB / 40 MB" mean still uploading,
  // even beside a check icon and in any case or spacing, as in "1.5GB/2 gb". Without amounts, a
  // finished word or a check icon is enough. Any other text, or a finished word outside the status
  // container, is not complete.
  struct Case {
    std::string html;
    bool complete;
  } cases[] = {
      {"<div data-e2e='upload_status_container'>12.5 MB / 40 MB<span data-icon='Check'></span></div>", false},
      {"<div data-e2e='upload_status_container'>1.5GB/2 gb</div>", false},
      {"<div data-e2e='upload_status_container'>Subido</div>", true},
      {"<div data-e2e='upload_status_container'> Cargado </div>", true},
      {"<div data-e2e='upload_status_container'>Listo <i data-testid='Check'></i></div>", true},
      {"<div data-e2e='upload_status_container'> ok </div>", false},
      {"<div data-e2e='upload_status_container'>Processing</div>", false},
      {"<div>Uploaded</div>", false},
  };
  // The lambda is a temporary and its coroutine reads cases through it. That holds because
  // await_on runs the coroutine to its end before the full expression is over.
  await_on(*io_, [&]() -> boost::asio::awaitable<void> {
    auto browser = co_await cdp::Browser::connect(chromium_->http_url());
    auto contexts = co_await browser.contexts();
    auto page = co_await browser.new_page(contexts.front());
    for (const auto& c : cases) {
      // Replacing the whole body leaves nothing of the previous row for the script to find.
      co_await page.evaluate("(h) => { document.body.innerHTML = h; }", c.html);
      auto r = co_await page.evaluate(uploader::UPLOAD_COMPLETE_JS);
      // The type is tested first because get<bool>() throws on a value that is not a boolean; such
      // a result counts as not complete.
      EXPECT_EQ(r.is_boolean() && r.get<bool>(), c.complete) << c.html;
    }
    // Chromium is shared by the suite, so a tab left open here would still be there for later
    // tests.
    co_await page.close();
    co_await browser.detach();
  }());
}

}  // namespace
}  // namespace zentrel::testing
