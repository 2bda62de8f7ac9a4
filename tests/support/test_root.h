#pragma once
// A private program root for one test: a temporary folder holding config/publish.yaml (written from
// typed settings) and VERSION, named by ZENTREL_ROOT, with its own HOME and XDG folders. The shell's
// caches are forgotten on the way in and out, so each test sees its own configuration. Header-only:
// link zentrel_shell.
#include <filesystem>
#include <optional>
#include <string>

#include "shell/config.h"
#include "shell/settings_file.h"
#include "support/temp_dir.h"

namespace zentrel::testing {

// The delivered configuration's shape, with the areas under the test root; every key it does not
// name keeps its default from the configuration's key table.
inline shell::Settings default_settings() {
  shell::Settings s = shell::settings_with_defaults();
  s.paths = {"data/incoming", "data/done", "~/Desktop"};
  s.video_extensions = {".mp4", ".mov", ".m4v", ".webm"};
  s.hubstudio.base_url = "http://127.0.0.1:6873";
  s.tiktok.upload_url = "http://127.0.0.1:9/upload";
  s.tiktok.caption_template = "#fyp";
  s.tiktok.schedule.enabled = true;
  s.worker.poll_interval_seconds = 5;
  // On fake time a timed check would run on every turn of the loop; the test of the check sets it.
  s.worker.hub_check_interval_seconds = 0;
  s.retry = {3, {120, 180}};
  s.schedule.inter_video_delay_seconds = {20, 40};
  s.auth.enabled = false;
  s.web = shell::WebSettings{"127.0.0.1", 8787, s.web->max_connections};
  return s;
}

// The text of a configuration file as it stands, for the tests of the configuration reader itself;
// every other test describes its configuration as shell::Settings.
struct ConfigText {
  std::string yaml;
};

class TestRoot {
 public:
  explicit TestRoot(const shell::Settings& settings = default_settings(),
                    const std::optional<std::string>& version = std::string("1.0.0\n"))
      : TestRoot(ConfigText{shell::settings_yaml(settings)}, version) {}
  explicit TestRoot(const ConfigText& config, const std::optional<std::string>& version = std::string("1.0.0\n"))
      : dir_("zentrel-root"),
        root_env_("ZENTREL_ROOT", (dir_.path() / "root").string()),
        home_env_("HOME", (dir_.path() / "home").string()),
        data_env_("XDG_DATA_HOME", std::nullopt),
        state_env_("XDG_STATE_HOME", std::nullopt) {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(root() / "src");
    write_config_text(config.yaml);
    if (version) dir_.write("root/VERSION", *version);
    shell::reset_caches();
  }
  ~TestRoot() { shell::reset_caches(); }
  TestRoot(const TestRoot&) = delete;
  TestRoot& operator=(const TestRoot&) = delete;

  std::filesystem::path root() const { return dir_.path() / "root"; }
  std::filesystem::path home() const { return dir_.path() / "home"; }
  // A scratch folder beside root and home (for source folders of videos, say).
  std::filesystem::path scratch() const { return dir_.path(); }
  // Replaces config/publish.yaml; the cached configuration is not touched (use reload_config).
  void write_config(const shell::Settings& settings) const { write_config_text(shell::settings_yaml(settings)); }
  void write_config_text(const std::string& yaml) const { dir_.write("root/config/publish.yaml", yaml); }
  std::filesystem::path write(const std::filesystem::path& rel, const std::string& content) const {
    return dir_.write(rel, content);
  }

 private:
  TempDir dir_;
  ScopedEnv root_env_, home_env_, data_env_, state_env_;
};

}  // namespace zentrel::testing
