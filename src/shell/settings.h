#pragma once
// The configuration as typed values: one struct per block of config/publish.yaml. Each is read
// from a configuration tree by its read_* function through the key table of config.cpp, which
// holds every key's type and default; the structs themselves carry no defaults. Only the points
// that assemble the program read the configuration; everything below them is handed these.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/config.h"

namespace zentrel::shell {

// hubstudio.*
struct HubSettings {
  std::string base_url;
  double timeout_seconds = 0;
  bool preserve_focus = false;
  double focus_restore_delay_seconds = 0;
};

// tiktok.music.*
struct MusicSettings {
  bool enabled = false;
  std::optional<std::string> name;
  std::vector<std::string> favorites;
};

// tiktok.schedule.*: spacing of the scheduled posting times of a new batch.
struct PostScheduleSettings {
  bool enabled = false;
  Range interval_minutes;
  Range first_offset_minutes;
  // A new batch's times keep interval_minutes.low away from the account's times planned before.
  bool space_across_batches = true;
};

// tiktok.*: what the uploader fills in on the upload page. Each attempt works on its own copy.
struct UploaderSettings {
  std::string upload_url;
  std::string caption_template;
  std::string privacy;
  bool ai_disclosure = false;
  std::optional<bool> commercial_content;
  bool content_check = false;
  MusicSettings music;
  PostScheduleSettings schedule;
};

// worker.*
struct WorkerSettings {
  double poll_interval_seconds = 0;
  int max_concurrent_accounts = 0;
  int videos_per_account_concurrent = 0;
  double attempt_deadline_seconds = 0;     // a whole publish attempt, whatever its page does
  double hub_outage_max_wait_seconds = 0;  // the longest pause while HubStudio cannot be reached
  double hub_check_interval_seconds = 0;  // how often HubStudio's reachability is checked; 0: never
  // Failure categories (their names) that put an account on hold; empty: no holds.
  std::vector<std::string> hold_categories;
  // Posts an account may make in one schedule-zone day; 0: no cap.
  int max_posts_per_account_per_day = 0;
};

// retry.*
struct RetrySettings {
  int max_attempts = 0;
  Range cooldown_seconds;
};

// schedule.*: the pause between two videos of a batch.
struct ScheduleSettings {
  Range inter_video_delay_seconds;
};

// auth.*; the addresses are empty when not configured (the sign-in client has built-in ones).
struct AuthSettings {
  bool enabled = false;
  std::string app_name;
  std::optional<std::string> base_url;
  std::optional<std::string> fallback_url;
  int watchdog_interval_seconds = 0;
};

// web.*
struct WebSettings {
  std::string host;
  int port = 0;
  int max_connections = 0;
};

// logging.*: the rotation of the application log.
struct LoggingSettings {
  int64_t max_bytes = 0;
  int64_t backup_count = 0;
};

// log_upload.*; the address is empty when not configured (the sign-in layer has a built-in one).
struct LogUploadSettings {
  std::optional<std::string> url;
};

// paths.default_scan: where the dashboard's folder navigator starts (empty for the working folder).
struct DashboardSettings {
  std::string default_scan;
};

// paths.incoming and paths.done (joined to the user data root unless absolute) and video_extensions:
// where the batch store keeps its two areas and which files count as videos.
struct StoreSettings {
  std::filesystem::path incoming;
  std::filesystem::path done;
  std::set<std::string> video_extensions;  // lower-cased suffixes (".mp4")
};

// Readers; a missing required key or a value of the wrong kind fails with ConfigKeyError, as the
// typed readers of config.h do.
HubSettings read_hub_settings(const ConfigView& cfg);
UploaderSettings read_uploader_settings(const ConfigView& cfg);
PostScheduleSettings read_post_schedule_settings(const ConfigView& cfg);
WorkerSettings read_worker_settings(const ConfigView& cfg);
RetrySettings read_retry_settings(const ConfigView& cfg);
ScheduleSettings read_schedule_settings(const ConfigView& cfg);
AuthSettings read_auth_settings(const ConfigView& cfg);
WebSettings read_web_settings(const ConfigView& cfg);
LoggingSettings read_logging_settings(const ConfigView& cfg);
LogUploadSettings read_log_upload_settings(const ConfigView& cfg);
DashboardSettings read_dashboard_settings(const ConfigView& cfg);
StoreSettings read_store_settings(const ConfigView& cfg);

// The music name an enabled music step needs: the configured one, or ConfigKeyError naming
// tiktok.music.name.
const std::string& required_music_name(const MusicSettings& music);

}  // namespace zentrel::shell
