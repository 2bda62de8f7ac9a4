#pragma once
// The configuration of a program root that runs on the stand-ins of sim/: HubStudio, the upload
// page and, when given, the sign-in service. What a test leaves unset is what most tests want: no
// music, no pauses, no retry cool-down, no sign-in.
#include <optional>
#include <string>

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

inline std::string standin_config_yaml(const StandinConfig& c) {
  const auto quoted = [](const std::string& s) { return "\"" + s + "\""; };
  const auto flag = [](bool on) { return std::string(on ? "true" : "false"); };
  std::string y = "paths:\n  incoming: data/incoming\n  done: data/done\n";
  if (c.default_scan) y += "  default_scan: " + quoted(*c.default_scan) + "\n";
  y += "video_extensions: [\".mp4\"]\n";
  y += "hubstudio:\n  base_url: " + quoted(c.hub_url) + "\n  timeout_seconds: " +
       std::to_string(c.hub_timeout_seconds) + "\n  preserve_focus: false\n";
  y += "tiktok:\n  upload_url: " + quoted(c.upload_url) +
       "\n  caption_template: \"#fyp\"\n  privacy: public\n  content_check: " + flag(c.content_check) +
       "\n  music:\n    enabled: false\n  schedule:\n    enabled: " + flag(c.schedule) + "\n";
  if (c.schedule) y += "    interval_minutes: [25, 35]\n    first_offset_minutes: [25, 35]\n";
  y += "worker:\n  poll_interval_seconds: " + std::to_string(c.poll_interval_seconds) + "\n";
  if (c.max_concurrent_accounts) y += "  max_concurrent_accounts: " + std::to_string(*c.max_concurrent_accounts) + "\n";
  if (c.videos_per_account_concurrent)
    y += "  videos_per_account_concurrent: " + std::to_string(*c.videos_per_account_concurrent) + "\n";
  if (c.attempt_deadline_seconds) y += "  attempt_deadline_seconds: " + std::to_string(*c.attempt_deadline_seconds) + "\n";
  y += "retry:\n  max_attempts: " + std::to_string(c.max_attempts) + "\n  cooldown_seconds: [0, 0]\n";
  y += "schedule:\n  inter_video_delay_seconds: [0, 0]\n";
  if (c.signin_url)
    y += "auth:\n  enabled: true\n  base_url: " + quoted(*c.signin_url) + "\n  fallback_url: " + quoted(*c.signin_url) +
         "\n  watchdog_interval_seconds: 1\n";
  else
    y += "auth:\n  enabled: false\n";
  if (c.web_block) y += "web:\n  host: 127.0.0.1\n  port: 8787\n";
  return y;
}

}  // namespace zentrel::testing
