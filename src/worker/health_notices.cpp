/*
 * Polls the health state and posts a desktop notice when publishing stops, when it resumes and
 * when accounts newly go on hold. watch_health takes a snapshot each round and hands it to
 * HealthNotices, which remembers what was announced and returns at most one notice; post_notice
 * then runs the notification command. A failed post is logged but not retried, because the
 * remembered state has already moved on.
 */
#include "worker/health_notices.h"

#include <utility>
#include <vector>

#include "base/child_process.h"
#include "base/desktop.h"
#include "base/log.h"
#include "base/text.h"

namespace zentrel::worker {
namespace {

const log::UnitLogger logger{"health_notices"};

constexpr const char* NOTICE_TITLE = "Zentrel";

}  // namespace

std::string records_problem_text(const RecordsProblem& problem) {
  const std::string free =
      problem.free_mb ? "剩余 " + std::to_string(*problem.free_mb) + " MB" : "剩余空间未知";
  const std::string batch = problem.batch.empty() ? "" : "批次 " + problem.batch;
  if (problem.disk_full) return "磁盘空间不足，发布已暂停（" + free + (batch.empty() ? "" : "，" + batch) + "）";
  return (batch.empty() ? "批次" : batch + " 的") + "记录无法写入，发布已暂停（" + problem.error + "）";
}

// The first match wins: a stopped worker hides an unreachable HubStudio, which hides a records
// problem. A worker that has not started yet does not count as stopped.
std::optional<std::string> why_nothing_publishes(const HealthState& state) {
  if (state.worker_embedded && !state.worker_running && state.worker_reason != WORKER_NOT_STARTED)
    return "发布已停止（" + state.worker_reason + "）";
  if (!state.hub_reachable) return "无法连接 HubStudio，发布已暂停（" + state.hub_error + "）";
  if (state.records) return records_problem_text(*state.records);
  return std::nullopt;
}

std::optional<Notice> HealthNotices::observe(const HealthState& state) {
  const std::optional<std::string> why = why_nothing_publishes(state);
  // A new reason while still stopped gives no notice. Holds that arrive together with a stop or a
  // resume are left uncounted here, so a later round announces them.
  if (why.has_value() == stopped_) {
    if (state.holds_put <= holds_noticed_) return std::nullopt;
    // With 5 holds put and 3 noticed, fresh is 2 and only the number is told; a single fresh hold
    // is named.
    const std::int64_t fresh = state.holds_put - holds_noticed_;
    holds_noticed_ = state.holds_put;
    const std::string who = fresh == 1 ? "账号 " + state.last_held_account : std::to_string(fresh) + " 个账号";
    return Notice{NOTICE_TITLE, who + " 已暂停发布，需要人工处理：请在控制台查看并解除暂停"};
  }
  stopped_ = why.has_value();
  if (why) return Notice{NOTICE_TITLE, *why};
  return Notice{NOTICE_TITLE, "发布已恢复"};
}

boost::asio::awaitable<bool> post_notice(Notice notice, std::string program, std::chrono::milliseconds timeout) {
  std::vector<std::string> argv = base::notification_command(notice.title, notice.message, program);
  base::ProcessResult r;
  try {
    r = co_await base::run_process(argv, timeout);
  } catch (const base::ProcessError& e) {
    logger()->info("desktop notice not posted: {}", e.what());
    co_return false;
  }
  if (r.timed_out) {
    logger()->warn("desktop notice: {} did not end within {} ms", argv[0], timeout.count());
    co_return false;
  }
  if (!r.status.ok()) {
    logger()->warn("desktop notice: {} ended with {}: {}", argv[0], r.status.describe(), base::trim(r.err));
    co_return false;
  }
  co_return true;
}

boost::asio::awaitable<void> watch_health(std::function<HealthState()> snapshot, shell::NotificationSettings settings,
                                          base::Seams seams, double interval_seconds, std::function<bool()> ended) {
  if (!settings.enabled) co_return;
  HealthNotices notices;
  for (;;) {
    // Asked before the snapshot, so a stop noted just before the end still gets its notice in this
    // last round.
    const bool last = ended && ended();
    if (auto notice = notices.observe(snapshot())) {
      logger()->info("desktop notice: {}", notice->message);
      co_await post_notice(std::move(*notice), settings.program);
    }
    if (last) co_return;
    co_await seams.sleep_for(interval_seconds);
  }
}

}  // namespace zentrel::worker
