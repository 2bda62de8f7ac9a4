#pragma once
// The configuration of a program root that runs on the stand-ins of sim/: HubStudio, the upload
// page and, when given, the sign-in service. What a test leaves unset is what most tests want: no
// music, no pauses, no retry cool-down, no sign-in.
#include <optional>
#include <string>

#include "shell/settings_file.h"
#include "support/test_root.h"

namespace zentrel::testing {

struct StandinConfig {
  std::string hub_url;
  std::string upload_url;
  // Sign-in enabled against this service (as base and fallback address), its watchdog every second.
  std::optional<std::string> signin_url;
  std::optional<std::string> default_scan;
  int hub_timeout_seconds = 60;
  bool content_check = true;
  bool schedule = true;  // planned 25 to 35 minutes apart
  int poll_interval_seconds = 5;
  std::optional<int> max_concurrent_accounts;
  std::optional<int> videos_per_account_concurrent;
  std::optional<int> attempt_deadline_seconds;
  int max_attempts = 2;
  bool web_block = false;  // the standalone entries need one
};

inline shell::Settings standin_settings(const StandinConfig& c) {
  shell::Settings s = default_settings();
  s.paths.default_scan = c.default_scan.value_or("");
  s.video_extensions = {".mp4"};
  s.hubstudio.base_url = c.hub_url;
  s.hubstudio.timeout_seconds = c.hub_timeout_seconds;
  s.hubstudio.preserve_focus = false;
  s.tiktok.upload_url = c.upload_url;
  s.tiktok.caption_template = "#fyp";
  s.tiktok.privacy = "public";
  s.tiktok.content_check = c.content_check;
  s.tiktok.music = {};
  s.tiktok.schedule.enabled = c.schedule;
  s.tiktok.schedule.interval_minutes = {25, 35};
  s.tiktok.schedule.first_offset_minutes = {25, 35};
  s.worker.poll_interval_seconds = c.poll_interval_seconds;
  if (c.max_concurrent_accounts) s.worker.max_concurrent_accounts = *c.max_concurrent_accounts;
  if (c.videos_per_account_concurrent) s.worker.videos_per_account_concurrent = *c.videos_per_account_concurrent;
  if (c.attempt_deadline_seconds) s.worker.attempt_deadline_seconds = *c.attempt_deadline_seconds;
  s.retry.max_attempts = c.max_attempts;
  s.retry.cooldown_seconds = {0, 0};
  s.schedule.inter_video_delay_seconds = {0, 0};
  s.auth.enabled = c.signin_url.has_value();
  if (c.signin_url) {
    s.auth.base_url = c.signin_url;
    s.auth.fallback_url = c.signin_url;
    s.auth.watchdog_interval_seconds = 1;
  }
  if (!c.web_block) s.web.reset();
  return s;
}

}  // namespace zentrel::testing
