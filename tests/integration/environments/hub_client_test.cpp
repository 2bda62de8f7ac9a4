#include "environments/hub_client.h"

#include <chrono>
#include <filesystem>
#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "base/log.h"

#include "environments/macos_focus.h"
#include "net/errors.h"
#include "net/http_client.h"
#include "sim/hubstudio_sim.h"
#include "support/log_capture.h"
#include "support/loop.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/test_root.h"

namespace asio = boost::asio;
using namespace zentrel::environments;
using zentrel::sim::HubStudioSim;
using zentrel::testing::await_on;

namespace {

const char* kStart = "/api/v1/browser/start";
const char* kList = "/api/v1/env/list";

// One stand-in (and at most one browser) for the whole program: browsers are expensive.
class HubClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    io_ = new asio::io_context;
    sim_ = new HubStudioSim(io_->get_executor());
    sim_->start();
  }
  static void TearDownTestSuite() {
    delete sim_;
    delete io_;
  }
  void SetUp() override {
    sim_->clear_failures();
    sim_->set_omit_debugging_port(false);
    sim_->set_code_as_text(false);
    sim_->set_omit_code(false);
    sim_->set_delay(std::chrono::milliseconds(0));
    sim_->set_http_status(200);
    sim_->generate_environments(3);
  }
  // The configured hubstudio block, pointed at the given address.
  static zentrel::shell::HubSettings settings(std::string base_url, std::optional<double> timeout = std::nullopt) {
    // Starts from the loaded configuration and replaces only the address and, if given, the
    // time-out, so the other settings come from the test's own root.
    auto s = zentrel::shell::read_hub_settings(zentrel::shell::load_config());
    s.base_url = std::move(base_url);
    if (timeout) s.timeout_seconds = *timeout;
    return s;
  }
  // A new client each time, so one made after a configuration reload has the new settings.
  HubStudioClient client(std::string suffix = "") { return HubStudioClient(settings(sim_->base_url() + suffix), zentrel::base::real_seams()); }
  template <typename T>
  T run(asio::awaitable<T> work) {
    return await_on(*io_, std::move(work));
  }

  zentrel::testing::TestRoot root_;
  static asio::io_context* io_;
  static HubStudioSim* sim_;
};

asio::io_context* HubClientTest::io_ = nullptr;
HubStudioSim* HubClientTest::sim_ = nullptr;

// Wraps a value that is already there as an awaitable, the form the snapshot hook must return.
asio::awaitable<std::optional<FocusSnapshot>> ready(std::optional<FocusSnapshot> snapshot) { co_return snapshot; }

}  // namespace

TEST_F(HubClientTest, ListPagesThroughAllEnvironments) {
  struct Case {
    int count;
    std::size_t requests;
    std::size_t returned;
  };
  // With 200 per page, 450 environments take pages of 200, 200 and 50, and the short page ends the
  // listing. Exactly 200 takes a second request, because a full page cannot show that it was the
  // last. 10500 stops at 50 pages, hence 10000 returned.
  for (const Case& c : {Case{0, 1, 0}, Case{450, 3, 450}, Case{200, 2, 200}, Case{10500, 50, 10000}}) {
    sim_->generate_environments(c.count);
    auto before = sim_->calls_to(kList);
    auto hub = client();
    auto envs = run(hub.list_envs());
    EXPECT_EQ(envs.size(), c.returned) << c.count;
    EXPECT_EQ(sim_->calls_to(kList) - before, c.requests) << c.count;
    // Codes run upwards from 1000, so 450 environments end at 1449. A skipped or repeated page
    // would shift the last code.
    if (!envs.empty()) EXPECT_EQ(envs.back()["containerCode"], 1000 + static_cast<long long>(c.returned) - 1);
  }
  // The last call belongs to the capped case: it asked for page 50, and no page 51 followed.
  const auto& last = sim_->calls().back();
  EXPECT_EQ(last["body"], Json::parse(R"({"current":50,"size":200})"));
}

TEST_F(HubClientTest, SuccessOnlyWhenCodeIsZero) {
  // A zero sent as text counts as success just as the number does, while an absent code is an
  // error and is shown as "None".
  sim_->set_code_as_text(true);
  auto hub = client();
  EXPECT_EQ(run(hub.list_envs()).size(), 3u);

  sim_->set_code_as_text(false);
  sim_->set_omit_code(true);
  try {
    run(hub._post(kList));
    FAIL() << "absent code accepted";
  } catch (const HubStudioError& e) {
    EXPECT_EQ(std::string(e.what()), "/api/v1/env/list code=None msg=Success");
  }
  sim_->set_omit_code(false);

  // Text outside ASCII has to come through unchanged, since the hub's message is the part that
  // tells the user what is wrong.
  const std::string msg = "Chrome[118] 内核不存在，请先下载";
  sim_->fail(kStart, 1, msg);
  try {
    run(hub.start_browser(1001));
    FAIL() << "code 1 accepted";
  } catch (const HubStudioError& e) {
    EXPECT_EQ(std::string(e.what()), "/api/v1/browser/start code=1 msg=" + msg);
  }
  sim_->fail(kStart, "-10013", "busy");
  EXPECT_THROW(run(hub.start_browser(1001)), HubStudioError);

  // An HTTP failure has its own exception type, so callers can tell it from an answer in which the
  // hub itself refused.
  sim_->set_http_status(500);
  EXPECT_THROW(run(hub.list_envs()), zentrel::net::HttpStatusError);
}

TEST_F(HubClientTest, AddressesAndContainerCodes) {
  // Trailing slashes are removed from the configured address; otherwise the joined request paths
  // would start with several.
  auto hub = client("///");
  EXPECT_EQ(hub.base_url(), sim_->base_url());
  // The text " 42" is accepted despite its leading space and goes out as the JSON number 42, not
  // as text.
  run(hub.stop_browser(HubStudioClient::container_code_int(Json(" 42"))));
  const auto& call = sim_->calls().back();
  EXPECT_EQ(call["path"], "/api/v1/browser/stop");
  EXPECT_EQ(call["body"].dump(), R"({"containerCode":42})");

  EXPECT_EQ(HubStudioClient::container_code_int(Json(1001)), 1001);
  // A partly numeric text, an empty one, null and a fraction are refused instead of being rounded
  // or cut short. The last value has twenty digits and is above 9223372036854775807, the largest
  // signed 64-bit number.
  for (const Json& bad : {Json("4x2"), Json(""), Json(nullptr), Json(1.5), Json("12345678901234567890")})
    EXPECT_THROW(HubStudioClient::container_code_int(bad), std::invalid_argument) << bad.dump();
}

TEST_F(HubClientTest, TimeOutAndUnreachableHubStudio) {
  // The answer takes 1.5 s and the client waits 0.2 s, so it must give up first. A hub that is
  // slow and one that cannot be reached raise different types.
  sim_->set_delay(std::chrono::milliseconds(1500));
  HubStudioClient slow(settings(sim_->base_url(), 0.2), zentrel::base::real_seams());
  EXPECT_THROW(run(slow.list_envs()), zentrel::net::TimeoutError);
  sim_->set_delay(std::chrono::milliseconds(0));

  HubStudioClient nowhere(settings("http://127.0.0.1:9", 2), zentrel::base::real_seams());
  EXPECT_THROW(run(nowhere.list_envs()), zentrel::net::ConnectError);
}

TEST_F(HubClientTest, StartedBrowserAnswersOnItsDevToolsPortAndStops) {
  auto hub = client();
  Json data = run(hub.start_browser(1001));
  std::string url = HubStudioClient::cdp_url(data);
  // This pointer is valid only while the browser runs. The process id is therefore copied before
  // the stop, so that the end of the whole process group can still be checked.
  auto* browser = sim_->browser(1001);
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(browser->port()));

  zentrel::net::HttpClient http;
  Json version = run(http.get_json(url + "/json/version"));
  EXPECT_TRUE(version.contains("webSocketDebuggerUrl")) << version.dump();

  // A repeated start answers the same port and starts nothing new.
  pid_t pid = browser->pid();
  Json again = run(hub.start_browser(1001));
  EXPECT_EQ(HubStudioClient::cdp_url(again), url);
  EXPECT_EQ(sim_->running_browsers(), 1u);

  run(hub.stop_browser(1001));
  EXPECT_EQ(sim_->browser(1001), nullptr);
  EXPECT_TRUE(zentrel::testing::group_ends(pid));
}

TEST_F(HubClientTest, CdpUrlNeedsAUsablePort) {
  // The port may come as a number or as text; both give the same form of address. Zero, empty,
  // null and absent all count as no port, and the error quotes the answer as received.
  EXPECT_EQ(HubStudioClient::cdp_url(Json::parse(R"({"debuggingPort":9222})")), "http://127.0.0.1:9222");
  EXPECT_EQ(HubStudioClient::cdp_url(Json::parse(R"({"debuggingPort":"9333"})")), "http://127.0.0.1:9333");
  for (const char* bad : {R"({"debuggingPort":0})", R"({"debuggingPort":""})", R"({"debuggingPort":null})", R"({})"}) {
    try {
      HubStudioClient::cdp_url(Json::parse(bad));
      FAIL() << bad;
    } catch (const HubStudioError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("no debuggingPort in response: ") + bad);
    }
  }
  sim_->set_omit_debugging_port(true);
  sim_->fail(kStart, 0, "ok");  // answers without starting a browser
  auto hub = client();
  EXPECT_THROW(HubStudioClient::cdp_url(run(hub.start_browser(5))), HubStudioError);
}

TEST_F(HubClientTest, FocusIsRestoredOnlyAfterASuccessfulStart) {
  // The hooks write to these locals by reference, so they are declared ahead of the hooks and the
  // clients that use them.
  int snapshots = 0;
  std::vector<double> restores;
  // Start requests the stand-in had seen when the snapshot was taken and when the restore began.
  std::vector<std::size_t> starts_at_snapshot, starts_at_restore;
  FocusHooks hooks;
  hooks.snapshot = [&] {
    ++snapshots;
    starts_at_snapshot.push_back(sim_->calls_to(kStart));
    return ready(FocusSnapshot{"Notes", 77, "com.example.notes"});
  };
  // A plain function and not a coroutine: the notes are made the moment the hook is called, and
  // the real restore is handed back to be awaited.
  hooks.restore = [&](std::optional<FocusSnapshot> s, double delay, zentrel::base::Seams seams) -> asio::awaitable<bool> {
    restores.push_back(delay);
    starts_at_restore.push_back(sim_->calls_to(kStart));
    return restore_frontmost(std::move(s), delay, seams);
  };
  // A refused start still takes its snapshot, as that has to happen before the outcome is known,
  // but it must not lead to a restore.
  sim_->fail(kStart, 2, "refused");
  auto hub = client();
  hub.set_focus_hooks(hooks);
  EXPECT_THROW(run(hub.start_browser(9)), HubStudioError);
  EXPECT_EQ(snapshots, 1);
  EXPECT_TRUE(restores.empty());

  sim_->fail(kStart, 0, "ok");
  run(hub.start_browser(9));
  // `poll` runs what is ready without waiting, so the test does not sit through the 0.8 s delay of
  // the restore.
  io_->poll();  // lets the detached restore task begin
  ASSERT_EQ(restores.size(), 1u);
  EXPECT_DOUBLE_EQ(restores[0], 0.8);
  // Each snapshot was complete before its start request went out; the restore came after it.
  ASSERT_EQ(starts_at_snapshot.size(), 2u);
  // If the first snapshot saw n start requests, the refused start makes it n+1 at the second
  // snapshot, and the successful one n+2 when the restore begins.
  EXPECT_EQ(starts_at_snapshot[1], starts_at_snapshot[0] + 1);
  EXPECT_EQ(starts_at_restore, (std::vector<std::size_t>{starts_at_snapshot[1] + 1}));

  // The setting is read when a client is made, so the configuration is written and reloaded before
  // the new client. The hooks are still given to it, which shows that the setting alone keeps them
  // from being called.
  auto settings = zentrel::testing::default_settings();
  settings.hubstudio.preserve_focus = false;
  root_.write_config(settings);
  zentrel::shell::reload_config();
  auto no_focus = client();
  ASSERT_FALSE(no_focus.preserve_focus());
  no_focus.set_focus_hooks(hooks);
  run(no_focus.start_browser(9));
  EXPECT_EQ(snapshots, 2);  // only the two starts above took one
  EXPECT_EQ(restores.size(), 1u);
}

TEST(MacosFocus, DoesNothingOffMacosAndParsesSnapshotsStrictly) {
  zentrel::testing::LogCapture logs;
  asio::io_context io;
  // Skipped on macOS, where these calls would act on the real desktop. Elsewhere they must give
  // nothing and also log nothing.
  if (!is_supported()) {
    EXPECT_FALSE(await_on(io, snapshot_frontmost()).has_value());
    EXPECT_FALSE(await_on(io, restore_frontmost(FocusSnapshot{"Notes", 1, "com.example.notes"}, 0, zentrel::base::real_seams())));
    EXPECT_TRUE(logs.lines().empty());
  }
  // An empty bundle id is refused on every platform, as there is no application to activate.
  EXPECT_FALSE(await_on(io, detail::_restore_via_bundle(FocusSnapshot{"Notes", 1, ""})));

  auto ok = detail::parse_snapshot_output("Google Chrome|4242|com.google.Chrome");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->name, "Google Chrome");
  EXPECT_EQ(ok->pid, 4242);
  EXPECT_EQ(ok->bundle_id, "com.google.Chrome");
  // The bundle id may be empty, but its separator must be there.
  EXPECT_TRUE(detail::parse_snapshot_output("Finder|1|").has_value());
  // In turn: four fields, a process id with a letter in it, only two fields, and an empty process
  // id.
  for (const char* bad : {"A|B|1|x", "Finder|12a|com.apple.finder", "Finder|1", "Finder||x"})
    EXPECT_FALSE(detail::parse_snapshot_output(bad).has_value()) << bad;

  EXPECT_EQ(detail::activation_script("com.example.app"), R"(tell application id "com.example.app" to activate)");
  // A quote becomes \" and a backslash becomes \\, so the id stays inside the script's string.
  // Unescaped, the first quote would end the string and the rest would run as script.
  EXPECT_EQ(detail::activation_script(R"(x" to quit & "\)"), R"(tell application id "x\" to quit & \"\\" to activate)");
}

namespace {

// Stands in for osascript: notes its "-e" script, then waits (at most 5 s) for the file "go" that
// only the test's loop makes, so it can answer only while the loop keeps running. With a file
// "refuse" it fails as osascript does without permission.
const char* kOsascriptStandIn = R"(#!/bin/sh
dir=$(dirname "$0")
printf '%s %s\n' "$1" "$2" >> "$dir/scripts"
if [ -e "$dir/refuse" ]; then echo 'not allowed' >&2; exit 1; fi
n=0
while [ ! -e "$dir/go" ]; do
  n=$((n + 1)); if [ $n -gt 100 ]; then exit 9; fi
  sleep 0.05
done
case "$2" in
  "tell application id"*) ;;
  *) echo '  Notes|42|com.example.notes  ' ;;
esac
)";

// Makes the file "go" after `delay`, waited on the loop.
asio::awaitable<void> make_go_after(std::filesystem::path go, std::chrono::milliseconds delay) {
  // The delay hangs on the loop itself: if the loop is blocked, the timer cannot fire and the file
  // is never made.
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  std::ofstream(go) << "go\n";
}

}  // namespace

TEST(MacosFocus, OsascriptRunsWhileTheLoopGoesOn) {
  zentrel::testing::LogCapture logs;
  // Failed snapshots are logged at debug level, so the level is lowered for the checks below and
  // put back at the end, as it applies to the whole program.
  zentrel::log::set_level(spdlog::level::debug);
  zentrel::testing::TempDir dir("zentrel-osascript");
  const auto program = dir.write("osascript", kOsascriptStandIn);
  // Owner rights include execution, without which the script could not be started as a program.
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  FocusTool tool;
  tool.program = program.string();
  // Switches the tool on whatever the platform, so the test also runs where osascript does not
  // exist.
  tool.enabled = true;
  asio::io_context io;

  // The stand-in answers only once the loop has made "go", so a snapshot that blocked the loop
  // would run into its time-out and give nothing.
  asio::co_spawn(io, make_go_after(dir / "go", std::chrono::milliseconds(200)), asio::detached);
  auto snapshot = await_on(io, snapshot_frontmost(tool));
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->name, "Notes");
  // The script prints spaces around its answer, so this also shows that the output is trimmed
  // before it is split.
  EXPECT_EQ(snapshot->pid, 42);
  EXPECT_EQ(snapshot->bundle_id, "com.example.notes");

  // The file "go" is still there, so the script answers at once. For an activation it prints
  // nothing, and its exit status 0 alone counts as success.
  EXPECT_TRUE(await_on(io, restore_frontmost(snapshot, 0.05, zentrel::base::real_seams(), tool)));
  EXPECT_TRUE(logs.contains("INFO macos_focus focus restored to Notes (pid=42)"));
  const std::string scripts = zentrel::testing::read_file(dir / "scripts");
  // The snapshot script spans several lines and is noted in full, so only its first line is
  // compared.
  EXPECT_EQ(scripts.substr(0, scripts.find('\n')), "-e tell application \"System Events\"");
  EXPECT_NE(scripts.find("-e tell application id \"com.example.notes\" to activate\n"), std::string::npos);

  // An osascript that does not end in time is abandoned; one refused permission answers nothing.
  std::filesystem::remove(dir / "go");
  // Without "go" the script would wait 100 times 0.05 s, about 5 s, so the 300 ms limit is reached
  // first.
  tool.timeout = std::chrono::milliseconds(300);
  EXPECT_FALSE(await_on(io, snapshot_frontmost(tool)).has_value());
  EXPECT_TRUE(logs.contains("DEBUG macos_focus focus snapshot: osascript failed: timed out after 0.3 seconds"));
  // The script looks for this file before it starts waiting, so it fails at once with status 1
  // although "go" is missing.
  dir.write("refuse", "");
  EXPECT_FALSE(await_on(io, snapshot_frontmost(tool)).has_value());
  EXPECT_TRUE(logs.contains("DEBUG macos_focus focus snapshot: osascript returned 1: not allowed"));
  // A failed restore is a warning, while a failed snapshot is only a debug line; both give an
  // empty or false result instead of throwing.
  EXPECT_FALSE(await_on(io, restore_frontmost(snapshot, 0, zentrel::base::real_seams(), tool)));
  EXPECT_TRUE(logs.contains("WARNING macos_focus focus restore to Notes failed (bundle=com.example.notes)"));
  zentrel::log::set_level(spdlog::level::info);
}
