// Desktop notices from the worker's health: the stand-in notification tool (sim/notify-standin,
// which appends its arguments to a file) receives one notice when publishing stops and one when it goes on,
// none while a state holds, none when notifications are off.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "base/desktop.h"
#include "support/fake_time.h"
#include "support/loop.h"
#include "support/temp_dir.h"
#include "worker/health_notices.h"

namespace zentrel::worker {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

struct ScriptEnded {};

HealthState running() {
  HealthState s;
  s.worker_running = true;
  s.worker_reason.clear();
  return s;
}

HealthState worker_stopped(const std::string& reason) {
  HealthState s;
  s.worker_reason = reason;
  return s;
}

HealthState hub_unreachable(const std::string& error) {
  HealthState s = running();
  s.hub_reachable = false;
  s.hub_error = error;
  return s;
}

HealthState records_unwritable(bool disk_full, std::optional<std::int64_t> free_mb) {
  HealthState s = running();
  s.records = RecordsProblem{"Clips_20250310_120001", "write job.json: No space left on device", disk_full, free_mb};
  return s;
}

class HealthNoticesTest : public ::testing::Test {
 protected:
  HealthNoticesTest() : log_env_("ZENTREL_NOTICES_LOG", (dir_ / "notices").string()) {}

  // The notices the stand-in received, one per line, without the time it wrote first.
  std::vector<std::string> notices() const {
    std::vector<std::string> lines;
    if (!fs::exists(dir_ / "notices")) return lines;
    std::string text = testing::read_file(dir_ / "notices");
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(text.substr(start + TIME_WIDTH, end - start - TIME_WIDTH));
    return lines;
  }

  // The stand-in's line for a notice: the arguments the system's tool gets (Linux: "--", the title and
  // the message; macOS: "-e" and one AppleScript statement), joined by blanks.
  std::string posted(const std::string& message) const {
    auto argv = base::notification_command("Zentrel", message, tool_.string());
    std::string line;
    for (size_t i = 1; i < argv.size(); ++i) line += (i > 1 ? " " : "") + argv[i];
    return line;
  }

  // Runs the watcher over the snapshots in order; it ends when they run out.
  void watch(std::vector<HealthState> script, bool enabled) {
    size_t next = 0;
    auto snapshot = [&]() -> HealthState {
      if (next == script.size()) throw ScriptEnded{};
      return script[next++];
    };
    shell::NotificationSettings settings{enabled, tool_.string()};
    boost::asio::io_context io;
    if (enabled) {
      EXPECT_THROW(testing::await_on(io, watch_health(snapshot, settings, time_.seams())), ScriptEnded);
    } else {
      testing::await_on(io, watch_health(snapshot, settings, time_.seams()));
      EXPECT_EQ(next, 0u) << "a disabled watcher looks at nothing";
    }
  }

  static constexpr size_t TIME_WIDTH = sizeof("2025-01-01 00:00:00 ") - 1;
  testing::TempDir dir_;
  testing::ScopedEnv log_env_;
  const fs::path tool_ = fs::path(std::getenv("ZENTREL_SOURCE_DIR")) / "sim" / "notify-standin";
  testing::FakeTime time_;
};

TEST_F(HealthNoticesTest, OneNoticePerChangeNoneWhileTheStateHolds) {
  watch({HealthState{}, running(), running(), hub_unreachable("connection refused"),
         hub_unreachable("timed out"), running(), worker_stopped("session expired"),
         worker_stopped("session expired"), running(), records_unwritable(true, 0), records_unwritable(true, 0),
         running()},
        true);
  const std::string stop_hub = posted("无法连接 HubStudio，发布已暂停（connection refused）");
  const std::string resumed = posted("发布已恢复");
  const std::string stop_session = posted("发布已停止（session expired）");
  const std::string disk_full = posted("磁盘空间不足，发布已暂停（剩余 0 MB，批次 Clips_20250310_120001）");
  EXPECT_EQ(notices(), (std::vector<std::string>{stop_hub, resumed, stop_session, resumed, disk_full, resumed}));
  // Every snapshot is followed by a pause: the watcher never spins.
  EXPECT_EQ(time_.sleeper.requests(), std::vector<milliseconds>(12, milliseconds(2000)));
}

// An account put on hold is told once, by name; several between two looks are told as a count; a
// stop of publishing in the same look is told first and the hold at the next look.
TEST_F(HealthNoticesTest, AccountsPutOnHoldAreToldOnce) {
  const auto held = [](HealthState s, std::int64_t count, const std::string& last) {
    s.holds_put = count;
    s.last_held_account = last;
    return s;
  };
  watch({running(), held(running(), 1, "tienda（#41）"), held(running(), 1, "tienda（#41）"),
         held(running(), 3, "otra（#43）"), held(hub_unreachable("refused"), 4, "#44"), held(running(), 4, "#44"),
         held(running(), 4, "#44"), held(running(), 4, "#44")},
        true);
  EXPECT_EQ(notices(), (std::vector<std::string>{
                           posted("账号 tienda（#41） 已暂停发布，需要人工处理：请在控制台查看并解除暂停"),
                           posted("2 个账号 已暂停发布，需要人工处理：请在控制台查看并解除暂停"),
                           posted("无法连接 HubStudio，发布已暂停（refused）"),
                           posted("发布已恢复"),
                           posted("账号 #44 已暂停发布，需要人工处理：请在控制台查看并解除暂停"),
                       }));
}

// The standalone worker's watch ends with its dispatcher: the state it ended in is still noticed.
TEST_F(HealthNoticesTest, AWatchThatEndsWithTheWorkerStillNoticesItsLastState) {
  const std::vector<HealthState> script{running(), running(), worker_stopped("session expired")};
  size_t next = 0;
  auto snapshot = [&]() -> HealthState { return script[std::min(next++, script.size() - 1)]; };
  boost::asio::io_context io;
  testing::await_on(io, watch_health(snapshot, shell::NotificationSettings{true, tool_.string()}, time_.seams(), 2.0,
                                     [&] { return next >= 2; }));
  EXPECT_EQ(next, 3u) << "one snapshot after the end";
  EXPECT_EQ(notices(), std::vector<std::string>{posted("发布已停止（session expired）")});
}

TEST_F(HealthNoticesTest, NothingWhenNotificationsAreOff) {
  watch({running(), worker_stopped("session expired"), running()}, false);
  EXPECT_TRUE(notices().empty());
}

TEST(HealthNoticesRules, WhatCountsAsNothingPublishing) {
  struct Case {
    const char* what;
    HealthState state;
    bool stopped;
  };
  HealthState separate;
  separate.worker_embedded = false;
  const Case cases[] = {
      {"worker not started yet", HealthState{}, false},
      {"worker running", running(), false},
      {"worker in a process of its own", separate, false},
      {"not signed in at start", worker_stopped("not signed in"), true},
      {"dispatcher failed", worker_stopped("dispatcher failed: disk full"), true},
      {"HubStudio unreachable while running", hub_unreachable("refused"), true},
      {"records cannot be written", records_unwritable(false, 900), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(why_nothing_publishes(c.state).has_value(), c.stopped) << c.what;
  }
}

TEST(HealthNoticesRules, RecordsThatCannotBeWrittenAreNamedWithTheFreeSpace) {
  EXPECT_EQ(why_nothing_publishes(records_unwritable(true, 3)),
            "磁盘空间不足，发布已暂停（剩余 3 MB，批次 Clips_20250310_120001）");
  EXPECT_EQ(why_nothing_publishes(records_unwritable(true, std::nullopt)),
            "磁盘空间不足，发布已暂停（剩余空间未知，批次 Clips_20250310_120001）");
  EXPECT_EQ(why_nothing_publishes(records_unwritable(false, 900)),
            "批次 Clips_20250310_120001 的记录无法写入，发布已暂停（write job.json: No space left on device）");
  HealthState unclaimed = records_unwritable(true, 2);
  unclaimed.records->batch.clear();  // the account's next batch could not be claimed
  EXPECT_EQ(why_nothing_publishes(unclaimed), "磁盘空间不足，发布已暂停（剩余 2 MB）");
}

TEST(HealthNoticesTool, FailuresAreReportedNotThrown) {
  testing::TempDir dir;
  fs::path failing = dir.write("fails", "#!/bin/sh\necho refused >&2\nexit 3\n");
  fs::path hanging = dir.write("hangs", "#!/bin/sh\nsleep 30\n");
  ::chmod(failing.c_str(), 0755);
  ::chmod(hanging.c_str(), 0755);
  boost::asio::io_context io;
  const Notice n{"Zentrel", "发布已恢复"};
  EXPECT_FALSE(testing::await_on(io, post_notice(n, failing.string())));
  EXPECT_FALSE(testing::await_on(io, post_notice(n, (dir / "missing").string())));
  EXPECT_FALSE(testing::await_on(io, post_notice(n, hanging.string(), milliseconds(200))));
}

}  // namespace
}  // namespace zentrel::worker
