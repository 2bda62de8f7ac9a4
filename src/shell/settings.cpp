/*
 * Turns the configuration tree into typed structs, one reader per block, each filling a fresh
 * struct key by key. The first key that fails throws, so a caller gets a complete struct or none.
 * On top of the typed readers, the code here checks the range of int settings and the names of
 * failure categories, resolves the store's folders against the user data root and lower-cases
 * video suffixes. The music name may be absent when read; required_music_name raises the error at
 * the point where the name is needed.
 */
#include "shell/settings.h"

#include <limits>

#include "base/failure_category.h"
#include "base/text.h"

namespace zentrel::shell {

namespace {

// A whole-number setting kept in an int: a value beyond int's range is refused instead of being
// cut down to its low bits (max_attempts 4294967297 read as 1).
int read_int_setting(const ConfigView& cfg, std::string_view key) {
  const int64_t v = read_int(cfg, key);
  // The comparison is made on the 64-bit value, before the cast: 2147483647 passes, while
  // 2147483648 throws instead of wrapping to a negative number.
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    throw ConfigKeyError(std::string(key), "configuration key " + std::string(key) + ": expected a whole number from -2147483648 to 2147483647");
  return static_cast<int>(v);
}

}  // namespace

HubSettings read_hub_settings(const ConfigView& cfg) {
  HubSettings s;
  s.base_url = read_string(cfg, "hubstudio.base_url");
  s.timeout_seconds = read_number(cfg, "hubstudio.timeout_seconds");
  s.preserve_focus = read_bool(cfg, "hubstudio.preserve_focus");
  s.focus_restore_delay_seconds = read_number(cfg, "hubstudio.focus_restore_delay_seconds");
  return s;
}

PostScheduleSettings read_post_schedule_settings(const ConfigView& cfg) {
  PostScheduleSettings s;
  s.enabled = read_bool(cfg, "tiktok.schedule.enabled");
  s.interval_minutes = read_range(cfg, "tiktok.schedule.interval_minutes");
  s.first_offset_minutes = read_range(cfg, "tiktok.schedule.first_offset_minutes");
  s.space_across_batches = read_bool(cfg, "tiktok.schedule.space_across_batches");
  return s;
}

UploaderSettings read_uploader_settings(const ConfigView& cfg) {
  UploaderSettings s;
  s.upload_url = read_string(cfg, "tiktok.upload_url");
  s.caption_template = read_string(cfg, "tiktok.caption_template");
  s.privacy = read_string(cfg, "tiktok.privacy");
  s.ai_disclosure = read_bool(cfg, "tiktok.ai_disclosure");
  // Three states are kept: true, false and not configured. settings_yaml relies on the third to
  // leave the key out.
  s.commercial_content = read_optional_bool(cfg, "tiktok.commercial_content");
  s.content_check = read_bool(cfg, "tiktok.content_check");
  s.music.enabled = read_bool(cfg, "tiktok.music.enabled");
  s.music.name = read_optional_string(cfg, "tiktok.music.name");
  s.music.favorites = read_string_list(cfg, "tiktok.music.favorites");
  s.schedule = read_post_schedule_settings(cfg);
  return s;
}

WorkerSettings read_worker_settings(const ConfigView& cfg) {
  WorkerSettings s;
  s.poll_interval_seconds = read_number(cfg, "worker.poll_interval_seconds");
  s.max_concurrent_accounts = read_int_setting(cfg, "worker.max_concurrent_accounts");
  s.videos_per_account_concurrent = read_int_setting(cfg, "worker.videos_per_account_concurrent");
  s.attempt_deadline_seconds = read_number(cfg, "worker.attempt_deadline_seconds");
  s.hub_outage_max_wait_seconds = read_number(cfg, "worker.hub_outage_max_wait_seconds");
  s.hub_check_interval_seconds = read_number(cfg, "worker.hub_check_interval_seconds");
  s.max_posts_per_account_per_day = read_int_setting(cfg, "worker.max_posts_per_account_per_day");
  s.hold_categories = read_string_list(cfg, "worker.hold_categories");
  // Names are checked while the configuration is read, so a misspelt category stops the reading
  // with an error that quotes it. One unknown name rejects the whole block; an empty list passes.
  for (const auto& name : s.hold_categories) {
    if (!base::parse_failure_category(name))
      throw ConfigKeyError("worker.hold_categories",
                           "configuration key worker.hold_categories: unknown failure category \"" + name + "\"");
  }
  return s;
}

RetrySettings read_retry_settings(const ConfigView& cfg) {
  RetrySettings s;
  s.max_attempts = read_int_setting(cfg, "retry.max_attempts");
  s.cooldown_seconds = read_range(cfg, "retry.cooldown_seconds");
  return s;
}

ScheduleSettings read_schedule_settings(const ConfigView& cfg) {
  ScheduleSettings s;
  s.inter_video_delay_seconds = read_range(cfg, "schedule.inter_video_delay_seconds");
  return s;
}

AuthSettings read_auth_settings(const ConfigView& cfg) {
  AuthSettings s;
  s.enabled = read_bool(cfg, "auth.enabled");
  s.app_name = read_string(cfg, "auth.app_name");
  s.base_url = read_optional_string(cfg, "auth.base_url");
  s.fallback_url = read_optional_string(cfg, "auth.fallback_url");
  s.watchdog_interval_seconds = read_int_setting(cfg, "auth.watchdog_interval_seconds");
  return s;
}

WebSettings read_web_settings(const ConfigView& cfg) {
  WebSettings s;
  s.host = read_string(cfg, "web.host");
  s.port = read_int_setting(cfg, "web.port");
  s.max_connections = read_int_setting(cfg, "web.max_connections");
  return s;
}

LoggingSettings read_logging_settings(const ConfigView& cfg) {
  LoggingSettings s;
  // Both values stay 64-bit and bypass read_int_setting, so a log limit above 2147483647 bytes is
  // accepted.
  s.max_bytes = read_int(cfg, "logging.max_bytes");
  s.backup_count = read_int(cfg, "logging.backup_count");
  return s;
}

LogUploadSettings read_log_upload_settings(const ConfigView& cfg) {
  LogUploadSettings s;
  s.url = read_optional_string(cfg, "log_upload.url");
  return s;
}

DashboardSettings read_dashboard_settings(const ConfigView& cfg) {
  DashboardSettings s;
  s.default_scan = read_string(cfg, "paths.default_scan");
  return s;
}

StoreSettings read_store_settings(const ConfigView& cfg) {
  // An absolute path is taken as it stands; a relative one is joined to the user data root, so
  // "incoming" under /srv/z becomes /srv/z/incoming. The root is asked for just in the relative
  // case, and in packaged mode asking for it also creates the data folder.
  auto area = [&](std::string_view key) {
    std::filesystem::path configured = read_string(cfg, key);
    return configured.is_absolute() ? configured : user_data_root() / configured;
  };
  StoreSettings s;
  s.incoming = area("paths.incoming");
  s.done = area("paths.done");
  // The set merges spellings that differ in case: ".MP4" and ".mp4" become one entry. A file's
  // suffix must therefore be lower-cased before it is looked up here.
  for (const auto& ext : read_string_list(cfg, "video_extensions")) s.video_extensions.insert(base::lower_ascii(ext));
  return s;
}

// The returned reference points into the caller's MusicSettings, so that object must outlive its
// use. The enabled flag is not looked at: calling this for a disabled music step without a name
// throws as well.
const std::string& required_music_name(const MusicSettings& music) {
  if (!music.name) throw ConfigKeyError("tiktok.music.name", "missing configuration key: tiktok.music.name");
  return *music.name;
}

}  // namespace zentrel::shell
