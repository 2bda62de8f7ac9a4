#pragma once
// Desktop notices for an operator who is not looking at the dashboard: one when publishing stops
// (the worker stopped or cannot start, the session expired, HubStudio cannot be reached, records
// cannot be written) and one when it goes on again, none while the state holds; and one when an
// account goes on hold. They go through the system's notification
// tool (base/desktop.h) run as a child process on the loop: bounded and best effort.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/seams.h"
#include "shell/notification_settings.h"
#include "worker/health.h"

namespace zentrel::worker {

struct Notice {
  std::string title;
  std::string message;
  bool operator==(const Notice&) const = default;
};

// The operator's words for a batch whose records cannot be written: "磁盘空间不足" and the free space
// when the disk is full.
std::string records_problem_text(const RecordsProblem& problem);

// Why nothing is being published in this state (the operator's words); none while publishing can go
// on. A worker that has not started yet, or runs as a process of its own, stops nothing here.
std::optional<std::string> why_nothing_publishes(const HealthState& state);

// Turns health snapshots, in the order they were taken, into notices.
class HealthNotices {
 public:
  // The notice when "nothing publishes" began or ended since the previous snapshot; else the one
  // when accounts went on hold since the last such notice (an account held overnight waits for the
  // operator); none otherwise (the first snapshot is compared with publishing going on).
  std::optional<Notice> observe(const HealthState& state);

 private:
  bool stopped_ = false;
  std::int64_t holds_noticed_ = 0;
};

// Runs the notification tool (`program` in place of the system's when set) for at most `timeout`;
// whether it ended well. Failures are logged, never thrown.
boost::asio::awaitable<bool> post_notice(Notice notice, std::string program,
                                         std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// Takes a snapshot every `interval_seconds` and posts each notice, one after another, until cancelled
// or, when `ended` is given, until it answers true: the snapshot taken then is still noticed (a
// worker that stopped on its own says why). Returns at once when notifications are off.
boost::asio::awaitable<void> watch_health(std::function<HealthState()> snapshot, shell::NotificationSettings settings,
                                          base::Seams seams, double interval_seconds = 2.0,
                                          std::function<bool()> ended = {});

}  // namespace zentrel::worker
