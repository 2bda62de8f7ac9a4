/*
 * Builds the settings in layers: a preset is laid over the shell's defaults, then the caller's
 * options over the preset. Fields that neither names keep the shell's default. Unset options leave
 * the preset's value, apart from sign-in, which is switched by signin_url alone.
 */
#include "sim/config_presets.h"

namespace zentrel::sim {

namespace {

shell::Settings demo() {
  shell::Settings s = shell::settings_with_defaults();
  s.paths = {"data/incoming", "data/done", "~/Videos/demo"};
  s.video_extensions = {".mp4", ".mov", ".m4v", ".webm"};
  s.hubstudio.timeout_seconds = 60;
  s.hubstudio.preserve_focus = false;
  s.tiktok.caption_template = "#fyp #tiktokshop";
  s.tiktok.privacy = "public";
  s.tiktok.content_check = true;
  s.tiktok.music.enabled = false;
  s.tiktok.music.favorites = {"Demo Song A", "Demo Song B"};
  s.tiktok.schedule = {true, {25, 35}, {25, 35}};
  s.worker.poll_interval_seconds = 3;
  s.worker.max_concurrent_accounts = 2;
  s.worker.videos_per_account_concurrent = 1;
  s.retry = {2, {5, 10}};
  s.schedule.inter_video_delay_seconds = {2, 4};
  s.auth.watchdog_interval_seconds = 300;
  // The default web block must be present here, since max_connections is read from it before the
  // block is replaced.
  s.web = shell::WebSettings{"127.0.0.1", 8787, s.web->max_connections};
  return s;
}

shell::Settings dashboard() {
  shell::Settings s = shell::settings_with_defaults();
  s.paths = {"data/incoming", "data/done", "~"};
  s.video_extensions = {".mp4"};
  s.hubstudio.base_url = "http://127.0.0.1:9";
  s.tiktok.upload_url = "http://127.0.0.1:9/upload";
  s.tiktok.caption_template = "#e2e";
  s.worker.poll_interval_seconds = 5;
  s.retry = {1, {1, 1}};
  s.schedule.inter_video_delay_seconds = {1, 1};
  s.auth.enabled = false;
  s.web.reset();
  return s;
}

}  // namespace

shell::Settings preset_settings(ConfigPreset preset, const ConfigOptions& o) {
  shell::Settings s = preset == ConfigPreset::demo ? demo() : dashboard();
  if (o.hubstudio_url) s.hubstudio.base_url = *o.hubstudio_url;
  if (o.upload_url) s.tiktok.upload_url = *o.upload_url;
  // Written for both presets, so the demo without a signin_url has sign-in off as well.
  s.auth.enabled = o.signin_url.has_value();
  if (o.signin_url) {
    s.auth.base_url = o.signin_url;
    s.auth.fallback_url = o.signin_url;
  }
  if (o.log_upload_url) s.log_upload.url = o.log_upload_url;
  if (o.default_scan) s.paths.default_scan = *o.default_scan;
  // The list replaces the preset's: a single .mp4 leaves the demo with .mp4 alone, not with five
  // entries.
  if (!o.extensions.empty()) s.video_extensions = o.extensions;
  if (o.caption) s.tiktok.caption_template = *o.caption;
  if (o.schedule) s.tiktok.schedule.enabled = *o.schedule;
  if (o.notify_program) s.notifications.program = *o.notify_program;
  if (o.hub_check_seconds) s.worker.hub_check_interval_seconds = *o.hub_check_seconds;
  if (o.port) {
    // The dashboard preset has dropped its web block, so giving a port brings back the default one
    // before host and port are set.
    if (!s.web) s.web = shell::settings_with_defaults().web;
    s.web->host = "127.0.0.1";
    s.web->port = *o.port;
  }
  return s;
}

}  // namespace zentrel::sim
