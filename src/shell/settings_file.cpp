/*
 * Reads the whole configuration into one Settings value and writes such a value back as YAML.
 * Small helpers each emit one key with its value in a fixed style, and settings_yaml calls them
 * block by block between matching map openings and endings. The key names here must match those
 * the readers ask for, since the file is meant to be read back through them. write_settings_file
 * puts the finished text on disk.
 */
#include "shell/settings_file.h"

#include <cmath>
#include <cstdint>

#include <yaml-cpp/yaml.h>

#include "base/atomic_file.h"

namespace zentrel::shell {

namespace {

// The quotes keep the value a string when the file is read: an unquoted true or 8080 could be
// taken for another type, and a colon or line break could alter the structure.
void text(YAML::Emitter& out, const char* key, const std::string& value) {
  out << YAML::Key << key << YAML::Value << YAML::DoubleQuoted << value;
}

void flag(YAML::Emitter& out, const char* key, bool value) {
  out << YAML::Key << key << YAML::Value << YAML::TrueFalseBool << value;
}

void whole(YAML::Emitter& out, const char* key, int64_t value) { out << YAML::Key << key << YAML::Value << value; }

// Whole seconds are written as whole numbers; fractions with enough digits to read back the same.
void number(YAML::Emitter& out, const char* key, double value) {
  out << YAML::Key << key << YAML::Value;
  // 30.0 is written as 30, while 2.5 goes to the other branch. The finite test and the 1e15 bound
  // also protect the cast, which is undefined for NaN, infinity or a value outside int64_t's
  // range.
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15)
    out << static_cast<int64_t>(value);
  else
    out << value;
}

void range(YAML::Emitter& out, const char* key, const Range& r) {
  // Written on one line with the low end first, for example [30, 90].
  out << YAML::Key << key << YAML::Value << YAML::Flow << YAML::BeginSeq << r.low << r.high << YAML::EndSeq;
}

void list(YAML::Emitter& out, const char* key, const std::vector<std::string>& values) {
  out << YAML::Key << key << YAML::Value << YAML::Flow << YAML::BeginSeq;
  for (const auto& v : values) out << YAML::DoubleQuoted << v;
  out << YAML::EndSeq;
}

// Opens a map and leaves it open: the caller must emit one EndMap for each block, or the keys that
// follow land inside this one.
void block(YAML::Emitter& out, const char* key) { out << YAML::Key << key << YAML::Value << YAML::BeginMap; }

void tiktok(YAML::Emitter& out, const UploaderSettings& s) {
  block(out, "tiktok");
  text(out, "upload_url", s.upload_url);
  text(out, "caption_template", s.caption_template);
  text(out, "privacy", s.privacy);
  flag(out, "ai_disclosure", s.ai_disclosure);
  // Writing false for an absent value would turn "not configured" into an explicit choice on the
  // next read.
  if (s.commercial_content) flag(out, "commercial_content", *s.commercial_content);
  flag(out, "content_check", s.content_check);
  block(out, "music");
  flag(out, "enabled", s.music.enabled);
  if (s.music.name) text(out, "name", *s.music.name);
  if (!s.music.favorites.empty()) list(out, "favorites", s.music.favorites);
  out << YAML::EndMap;
  block(out, "schedule");
  flag(out, "enabled", s.schedule.enabled);
  range(out, "interval_minutes", s.schedule.interval_minutes);
  range(out, "first_offset_minutes", s.schedule.first_offset_minutes);
  flag(out, "space_across_batches", s.schedule.space_across_batches);
  out << YAML::EndMap;
  out << YAML::EndMap;
}

}  // namespace

// The defaults pass through the same readers as a real file, so the same type and range checks
// apply to them.
Settings settings_with_defaults() { return read_settings(defaults_tree()); }

Settings read_settings(const ConfigView& cfg) {
  Settings s;
  // The paths are read as plain strings and not through read_store_settings, which would join them
  // to the user data root. Written back, those joined paths would tie the file to one machine's
  // folders.
  s.paths.incoming = read_string(cfg, "paths.incoming");
  s.paths.done = read_string(cfg, "paths.done");
  s.paths.default_scan = read_dashboard_settings(cfg).default_scan;
  s.video_extensions = read_string_list(cfg, "video_extensions");
  s.hubstudio = read_hub_settings(cfg);
  s.tiktok = read_uploader_settings(cfg);
  s.worker = read_worker_settings(cfg);
  s.retry = read_retry_settings(cfg);
  s.schedule = read_schedule_settings(cfg);
  s.auth = read_auth_settings(cfg);
  s.logging = read_logging_settings(cfg);
  s.log_upload = read_log_upload_settings(cfg);
  s.notifications = read_notification_settings(cfg);
  // The block's presence is tested first because read_web_settings reads its keys unconditionally,
  // and a required one that is missing throws.
  if (cfg.node().contains("web")) s.web = read_web_settings(cfg);
  return s;
}

std::string settings_yaml(const Settings& s) {
  YAML::Emitter out;
  // With fifteen significant digits 0.1 is written as 0.1; seventeen would give
  // 0.10000000000000001.
  out.SetDoublePrecision(15);
  out << YAML::BeginMap;

  block(out, "paths");
  text(out, "incoming", s.paths.incoming);
  text(out, "done", s.paths.done);
  text(out, "default_scan", s.paths.default_scan);
  out << YAML::EndMap;
  list(out, "video_extensions", s.video_extensions);

  block(out, "hubstudio");
  text(out, "base_url", s.hubstudio.base_url);
  number(out, "timeout_seconds", s.hubstudio.timeout_seconds);
  flag(out, "preserve_focus", s.hubstudio.preserve_focus);
  number(out, "focus_restore_delay_seconds", s.hubstudio.focus_restore_delay_seconds);
  out << YAML::EndMap;

  tiktok(out, s.tiktok);

  block(out, "worker");
  number(out, "poll_interval_seconds", s.worker.poll_interval_seconds);
  whole(out, "max_concurrent_accounts", s.worker.max_concurrent_accounts);
  whole(out, "videos_per_account_concurrent", s.worker.videos_per_account_concurrent);
  number(out, "attempt_deadline_seconds", s.worker.attempt_deadline_seconds);
  number(out, "hub_outage_max_wait_seconds", s.worker.hub_outage_max_wait_seconds);
  number(out, "hub_check_interval_seconds", s.worker.hub_check_interval_seconds);
  list(out, "hold_categories", s.worker.hold_categories);
  whole(out, "max_posts_per_account_per_day", s.worker.max_posts_per_account_per_day);
  out << YAML::EndMap;

  block(out, "retry");
  whole(out, "max_attempts", s.retry.max_attempts);
  range(out, "cooldown_seconds", s.retry.cooldown_seconds);
  out << YAML::EndMap;

  block(out, "schedule");
  range(out, "inter_video_delay_seconds", s.schedule.inter_video_delay_seconds);
  out << YAML::EndMap;

  block(out, "auth");
  flag(out, "enabled", s.auth.enabled);
  text(out, "app_name", s.auth.app_name);
  if (s.auth.base_url) text(out, "base_url", *s.auth.base_url);
  if (s.auth.fallback_url) text(out, "fallback_url", *s.auth.fallback_url);
  whole(out, "watchdog_interval_seconds", s.auth.watchdog_interval_seconds);
  out << YAML::EndMap;

  block(out, "logging");
  whole(out, "max_bytes", s.logging.max_bytes);
  whole(out, "backup_count", s.logging.backup_count);
  out << YAML::EndMap;

  // The block has a single key, so without an address the block itself is left out too.
  if (s.log_upload.url) {
    block(out, "log_upload");
    text(out, "url", *s.log_upload.url);
    out << YAML::EndMap;
  }

  block(out, "notifications");
  flag(out, "enabled", s.notifications.enabled);
  if (!s.notifications.program.empty()) text(out, "program", s.notifications.program);
  out << YAML::EndMap;

  if (s.web) {
    block(out, "web");
    text(out, "host", s.web->host);
    whole(out, "port", s.web->port);
    whole(out, "max_connections", s.web->max_connections);
    out << YAML::EndMap;
  }

  out << YAML::EndMap;
  // The emitter records an error instead of throwing, so one check after the last write covers all
  // the calls above.
  if (!out.good()) throw ConfigError("the configuration could not be written: " + out.GetLastError());
  return std::string(out.c_str()) + "\n";
}

void write_settings_file(const std::filesystem::path& file, const Settings& settings) {
  // A bare file name has an empty parent path, which names no folder to create.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  // The text is complete before the writing starts, so settings that cannot be emitted throw while
  // an existing file is still untouched.
  base::write_file_atomic(file, settings_yaml(settings));
}

}  // namespace zentrel::shell
