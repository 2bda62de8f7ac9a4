// Publish attempts against upload pages that misbehave the way the live page does, in a browser
// window of the size operators use (1280×900).
#include <functional>

#include <boost/asio/co_spawn.hpp>

#include "flow_rig.h"

namespace zentrel::testing {
namespace {

using nlohmann::json;

class PageScenarios : public FlowRig {
 protected:
  static void SetUpTestSuite() {
    sim::ChromiumOptions options;
    options.extra_flags = {"--window-size=1280,900"};
    chromium_ = sim::ChromiumProcess::launch(options);
  }

  // Runs the attempts side by side on the test's loop (the long waits of the steps overlap) and
  // returns their outcomes in the order given.
  std::vector<Outcome> publish_together(std::vector<std::unique_ptr<uploader::StudioUploader>>& ups,
                                        std::optional<std::string> product_id,
                                        std::optional<base::LocalTime> schedule_at) {
    std::vector<Outcome> outs(ups.size());
    std::size_t done = 0;
    for (std::size_t i = 0; i < ups.size(); ++i) {
      boost::asio::co_spawn(*io_, ups[i]->publish(video_, "Hola #fyp", product_id, schedule_at),
                            [&outs, &done, i](std::exception_ptr e, uploader::PublishResult r) {
                              auto& out = outs[i];
                              if (!e) {
                                out.kind = "ok";
                                out.result = r;
                              } else {
                                try {
                                  std::rethrow_exception(e);
                                } catch (const uploader::PublishError& x) {
                                  out.kind = "PublishError";
                                  out.message = x.what();
                                } catch (const std::exception& x) {
                                  out.kind = "other";
                                  out.message = x.what();
                                }
                              }
                              ++done;
                            });
    }
    while (done < ups.size() && io_->run_one() > 0) {
    }
    return outs;
  }
};

std::string date_text(base::LocalTime t) { return date::format("%Y-%m-%d", date::floor<date::days>(t)); }

// Width and height of a PNG file, from its header.
std::pair<int, int> png_size(const std::filesystem::path& file) {
  const std::string png = read_file(file);
  auto be32 = [&png](std::size_t at) {
    return (static_cast<unsigned char>(png.at(at)) << 24) | (static_cast<unsigned char>(png.at(at + 1)) << 16) |
           (static_cast<unsigned char>(png.at(at + 2)) << 8) | static_cast<unsigned char>(png.at(at + 3));
  };
  return {be32(16), be32(20)};
}

// The picker sits mid-window on a long page: the wanted hour is hidden inside the picker's own
// scrolling list while still inside the window, and is reached by scrolling the list itself.
TEST_F(PageScenarios, TimePickerMidPageInATallWindow) {
  auto up = make_uploader("long_page=1");
  const auto when = local_at(0, 1, 7, 25);
  auto out = publish(*up, "Hola #fyp", std::nullopt, when);
  ASSERT_EQ(out.kind, "ok") << out.message;
  auto post = last_post();
  EXPECT_EQ(post["schedule"]["date"], date_text(when));
  EXPECT_EQ(post["schedule"]["time"], "07:25");
  EXPECT_TRUE(logs_->contains("time picked: 07:25 (wanted 07:25)"));
  // The visible area of the 1280×900 window, which keeps the picker well inside it.
  const auto [width, height] = png_size(shots_dir() / "sched_01b_time_picker.png");
  EXPECT_EQ(width, 1280);
  EXPECT_GE(height, 800);
}

// A script (not the server) sends the page to the sign-in page while the upload still runs, and
// later while the form is filled: either way the attempt ends as a sign-in failure, promptly, and
// nothing is posted.
TEST_F(PageScenarios, ScriptRedirectToSignInMidFlowIsLoginRequired) {
  const std::string login = server_->base_url() + "/login?redirect_url=%2Ftiktokstudio%2Fupload&lang=es";
  for (const char* when : {"script_login_ms=200", "script_login_ms=3500"}) {
    SCOPED_TRACE(when);
    auto up = make_uploader(std::string("upload_ms=3000;") + when, false, when);
    settings(*up).music.enabled = true;
    settings(*up).music.name = "Summer";
    auto out = publish(*up, "Hola #fyp", "777", local_at(0, 1, 10, 30));
    EXPECT_EQ(out.kind, "LoginRequired") << out.message;
    EXPECT_EQ(out.message, "login page detected at " + login);
    EXPECT_FALSE(up->post_clicked());
  }
  EXPECT_TRUE(server_->posts().empty());
}

// A "Post now" confirmation after the Post click is answered once: one post, one click on Post.
TEST_F(PageScenarios, PostNowConfirmationIsAnsweredOnce) {
  for (const char* lang : {"en", "es"}) {
    SCOPED_TRACE(lang);
    const std::string shots = std::string("post_now_") + lang;
    auto up = make_uploader(std::string("post_dialogs=post_now;lang=") + lang, false, shots);
    auto out = publish(*up);
    ASSERT_EQ(out.kind, "ok") << out.message;
    EXPECT_NE(out.result->url.find("/tiktokstudio/content?post_id="), std::string::npos);
    EXPECT_EQ(server_->posts_of_file("clip_0001.mp4"), 1);
    EXPECT_EQ(last_post()["post_clicks"], 1);
    server_ = std::make_unique<sim::UploadPageServer>(io_->get_executor());  // a fresh count per language
    server_->start();
  }
}

// A guided tour opens over the page with the advanced settings and takes every click until its own
// button closes it: the blocked Post click clears it, and the next click posts once.
TEST_F(PageScenarios, GuidedTourBlockingPostIsClearedThenPostedOnce) {
  auto up = make_uploader("lang=en;tour=1");
  auto out = publish(*up);
  ASSERT_EQ(out.kind, "ok") << out.message;
  EXPECT_EQ(server_->posts().size(), 1u);
  EXPECT_EQ(last_post()["post_clicks"], 1);
  EXPECT_TRUE(logs_->contains("post click attempt 1: "));
  EXPECT_TRUE(logs_->contains("post-click attempt 1 blocked by a dialog — dismissed via structural fallback, retrying"));
  EXPECT_TRUE(has_shot("06_post_click_2"));
}

// The page reloads while the settings are set and comes back with the video ready to post but
// without caption or schedule: nothing is submitted, and the failure is an ordinary, retried one.
TEST_F(PageScenarios, ReloadDuringTheSettingsSubmitsNothing) {
  for (const bool draft : {false, true}) {
    SCOPED_TRACE(draft ? "draft" : "post");
    const std::string shots = draft ? "draft" : "post";
    auto up = make_uploader("reload_in_settings=1", draft, shots);
    auto out = publish(*up, "Hola #fyp", std::nullopt, local_at(0, 1, 10, 30));
    EXPECT_EQ(out.kind, "PublishError");
    EXPECT_EQ(out.message, "upload page reloaded while the form was filled — caption and settings lost, not submitted");
    EXPECT_FALSE(up->post_clicked());
  }
  EXPECT_TRUE(server_->posts().empty());
}

// A continue-to-post question that shows up while the outcome is awaited is left alone: the post
// went out already and confirming would send it again.
TEST_F(PageScenarios, ContinueToPostDuringTheWaitIsNotConfirmed) {
  auto up = make_uploader("lang=en;late_continue=1;success_after_ms=10000");
  auto out = publish(*up);
  ASSERT_EQ(out.kind, "ok") << out.message;
  EXPECT_EQ(server_->posts().size(), 1u);
  EXPECT_FALSE(logs_->contains("'Continue to post?' dialog"));
}

// Quirks the steps get through: each attempt is posted and the quirk's trace is in the log.
TEST_F(PageScenarios, QuirksThatStillPost) {
  struct Case {
    std::string scenario;
    std::function<void(shell::UploaderSettings&)> adjust;
    std::optional<std::string> product;
    bool schedule = false;  // scheduled for tomorrow 09:40
    std::string field;
    json value;
    std::vector<std::string> logged;
  };
  auto none = [](shell::UploaderSettings&) {};
  const std::vector<Case> cases = {
      // The discard question an earlier attempt left open is answered with its primary button.
      {"stuck_discard=1", none, {}, false, "kind", "post", {"closing stuck Discard-confirm modal"}},
      // Two privacy options while the third is wanted: the dropdown is closed, the default stays.
      {"privacy_options=2", [](shell::UploaderSettings& s) { s.privacy = "Private"; }, {}, false, "privacy", 0,
       {"privacy: only 2 options, wanted idx 2; closing dropdown"}},
      // The content check is on and wanted off; it is switched.
      {"content_check_state=checked", [](shell::UploaderSettings& s) { s.content_check = false; }, {}, false,
       "content_check", "unchecked", {"content_check is checked, desired=False", "content_check after click: unchecked"}},
      // A picker that closes on its first button needs no name step; the product name is the row's.
      {"step2=0", none, "4242", false, "product",
       json{{"id", "4242"}, {"name", "Gel limpiador® facial — edición 250ml!! (oferta especial)"}},
       {"picker already closed after step 1 — no step-2 needed"}},
      // A calendar that opens a month late is walked back with the previous-month arrow.
      {"cal_opens_ahead=1", none, {}, true, "schedule", nullptr, {"calendar header: "}},
      // A header in a language of no month table: the day is taken in the month shown, which is the one wanted.
      {"cal_lang=fr", none, {}, true, "schedule", nullptr, {"calendar header unparsed: month='"}},
  };
  const auto tomorrow = local_at(0, 1, 9, 40);
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    const std::string shots = "quirk" + std::to_string(i++);
    auto up = make_uploader(c.scenario, false, shots);
    c.adjust(settings(*up));
    std::optional<base::LocalTime> when;
    if (c.schedule) when = tomorrow;
    auto out = publish(*up, "Hola #fyp", c.product, when);
    ASSERT_EQ(out.kind, "ok") << out.message;
    const auto post = last_post();
    if (c.field == "schedule")
      EXPECT_EQ(post["schedule"], (json{{"date", date_text(*when)}, {"time", "09:40"}}));
    else
      EXPECT_EQ(post[c.field], c.value);
    for (const auto& line : c.logged) EXPECT_TRUE(logs_->contains(line)) << line;
  }
  // The late calendar took one click on the previous arrow: two headers read, the first a month ahead.
  const date::year_month_day want(date::floor<date::days>(tomorrow));
  const date::year_month ahead = date::year_month(want.year(), want.month()) + date::months(1);
  EXPECT_EQ(logs_->matching("calendar header: ").size(), 2u);
  EXPECT_TRUE(logs_->contains(date::format("calendar header: %Y-%m (target ", ahead) +
                              date::format("%Y-%m)", date::year_month(want.year(), want.month()))));
}

// Product and schedule steps that the page never lets finish, side by side: each ends with its own
// text and the screenshot it names.
TEST_F(PageScenarios, StepsThePageNeverLetsFinish) {
  const auto when = local_at(0, 1, 10, 30);
  const std::string want = date_text(when);
  const std::string today = date_text(local_at(0, 0, 0, 0));
  const std::string day = std::to_string(static_cast<unsigned>(date::year_month_day(date::floor<date::days>(when)).day()));
  struct Case {
    std::string scenario, message, shot;
  };
  const std::vector<Case> cases = {
      {"picker_stuck=1",
       "product 777: picker modal did not close in 60s (commit stuck — proxy slow or TikTok rejected)",
       "prod_05a_picker_stuck"},
      {"next_disabled=1", "product 777: step-1 Next button still disabled after 30s", "prod_04a_btn_still_disabled"},
      {"add_disabled=1", "product 777: step-2 Agregar button still disabled after 15s", "prod_04c_step2_btn_disabled"},
      {"no_valid_days=1",
       "schedule date " + want + ": day " + day +
           " not found among .calendar-wrapper .day.valid cells (visible: []). See sched_01a_date_picker DOM dump.",
       "sched_01a_date_picker"},
      {"date_ignored=1",
       "schedule date " + want + ": clicked day " + day + " but input still shows '" + today +
           "' after 2.5s. See sched_01a_date_picker DOM dump.",
       "sched_01a_date_picker"},
  };
  std::vector<std::unique_ptr<uploader::StudioUploader>> ups;
  for (std::size_t i = 0; i < cases.size(); ++i) ups.push_back(make_uploader(cases[i].scenario, false, "case" + std::to_string(i)));
  const auto outs = publish_together(ups, "777", when);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].scenario);
    EXPECT_EQ(outs[i].kind, "PublishError");
    EXPECT_EQ(outs[i].message, cases[i].message);
    EXPECT_TRUE(has_shot(cases[i].shot, "case" + std::to_string(i)));
  }
  EXPECT_TRUE(server_->posts().empty());
}

}  // namespace
}  // namespace zentrel::testing
