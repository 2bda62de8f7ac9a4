#pragma once
// A private program root with its own configuration, real batch folders, the fake clock, sleeper and
// random source, captured log lines, scripted uploaders and the HubStudio stand-in (one per test
// program, launching real headless Chromium).
#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/async_semaphore.h"
#include "base/interruption.h"
#include "batch_store/job.h"
#include "batch_store/queue.h"
#include "shell/settings.h"
#include "worker/batch_processor.h"
#include "scripted_uploads.h"
#include "support/fake_time.h"
#include "support/log_capture.h"
#include "support/test_root.h"

namespace zentrel::testing {

// The short names every worker test uses.
namespace fs = std::filesystem;
namespace bs = zentrel::batch_store;
using bs::JobStatus;
using bs::VideoStatus;
using K = Outcome::Kind;

struct WorkerConfig {
  int max_attempts = 3;
  shell::Range cooldown{30, 60};
  shell::Range inter_video{20, 40};
  int videos_concurrent = 1;
  int max_accounts = 5;
  int poll_seconds = 5;
  bool music_enabled = false;
  std::string music_name;
  bool auth = false;
  std::string auth_url;  // the sign-in stand-in, when auth is on
  int watchdog_interval = 300;
  int attempt_deadline = 1200;
  int daily_cap = 0;  // worker.max_posts_per_account_per_day
  std::optional<std::string> hub_url;  // the stand-in's address unless set
};

struct VideoSpec {
  std::string filename;
  batch_store::VideoStatus status = batch_store::VideoStatus::pending;
  bool file_present = true;
  std::optional<std::string> scheduled_at;
};

struct BatchOptions {
  bool linked = true;  // a folder beside the source folder with a link in incoming, else a real folder
  bool skip_music = false;
  std::optional<std::string> music_name;
  bool content_check = true;
  batch_store::JobStatus status = batch_store::JobStatus::pending;
};

// The HubStudio stand-in's address for the whole test program, started on first use.
std::string hub_base_url();
// Makes the stand-in's next browser start fail with HubStudio's message.
void hub_fail_next_start(const std::string& msg);
// Browsers the stand-in has started and not yet stopped.
size_t hub_running_browsers();

class WorkerTest : public ::testing::Test {
 protected:
  WorkerTest();
  void TearDown() override;
  void configure(const WorkerConfig& cfg);

  // A batch named "<stem>_20250310_1200<nn>" whose videos hold small files; returns its entry in the
  // incoming folder. Entries made later have later own modification times.
  std::filesystem::path make_batch(const std::string& stem, int64_t container_code, const std::vector<VideoSpec>& videos,
                                   const BatchOptions& opts = {});

  // The batch folder behind an entry (the link's target, or the folder itself).
  std::filesystem::path folder_of(const std::string& batch_name) const;
  batch_store::Job job_of(const std::string& batch_name) const;
  std::filesystem::path incoming() const;
  std::filesystem::path done() const;
  std::vector<std::string> entries(const std::filesystem::path& area) const;

  // Runs the coroutine on a fresh event loop until it ends; its failure, if any.
  std::exception_ptr run(boost::asio::awaitable<void> work);

  // What batch processing and the account loops run with: this root's folders, a ledger at its
  // path, the fake seams, the scripted uploads, the settings configured now and the test's health
  // record.
  worker::BatchContext batch_context();
  // One account's loop as the dispatcher runs it, with the permits to itself unless it is given
  // permits shared with other loops.
  boost::asio::awaitable<void> account_loop(int64_t container_code, base::Interruption stop = {},
                                            std::shared_ptr<base::AsyncSemaphore> permits = nullptr);
  batch_store::Store store();
  shell::WorkerSettings worker_settings() const;

  // The posting ledger's events of one video in the order they were committed, read from the
  // database file by a reader of its own.
  std::vector<std::string> ledger_events(const std::string& batch_id, const std::string& filename) const;

  // The pauses the sleeper was asked for, in whole seconds.
  std::vector<int64_t> pauses() const;

  TestRoot root_;
  FakeTime time_;
  LogCapture logs_;
  ScriptedUploads uploads_;
  std::shared_ptr<worker::Health> health_ = std::make_shared<worker::Health>();

 private:
  int batches_made_ = 0;
};

}  // namespace zentrel::testing
