#pragma once
// A private program root for one test: a temporary folder holding config/publish.yaml and VERSION,
// named by ZENTREL_ROOT, with its own HOME and XDG folders. The shell's caches are forgotten on the
// way in and out, so each test sees its own configuration. Header-only: link zentrel_shell.
#include <filesystem>
#include <optional>
#include <string>

#include "shell/config.h"
#include "support/temp_dir.h"

namespace zentrel::testing {

// The delivered configuration's shape, with the areas under the test root.
inline std::string default_config_yaml() {
  return R"(paths:
  incoming: data/incoming
  done: data/done
  default_scan: "~/Desktop"
video_extensions: [".mp4", ".mov", ".m4v", ".webm"]
hubstudio:
  base_url: "http://127.0.0.1:6873"
tiktok:
  upload_url: "http://127.0.0.1:9/upload"
  caption_template: "#fyp"
  schedule:
    enabled: true
    interval_minutes: [25, 35]
    first_offset_minutes: [25, 35]
worker:
  poll_interval_seconds: 5
retry:
  max_attempts: 3
  cooldown_seconds: [120, 180]
schedule:
  inter_video_delay_seconds: [20, 40]
auth:
  enabled: false
web:
  host: 127.0.0.1
  port: 8787
)";
}

class TestRoot {
 public:
  explicit TestRoot(const std::string& yaml = default_config_yaml(),
                    const std::optional<std::string>& version = std::string("1.0.0\n"))
      : dir_("zentrel-root"),
        root_env_("ZENTREL_ROOT", (dir_.path() / "root").string()),
        home_env_("HOME", (dir_.path() / "home").string()),
        data_env_("XDG_DATA_HOME", std::nullopt),
        state_env_("XDG_STATE_HOME", std::nullopt) {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(root() / "src");
    write_config(yaml);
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
  void write_config(const std::string& yaml) const { dir_.write("root/config/publish.yaml", yaml); }
  std::filesystem::path write(const std::filesystem::path& rel, const std::string& content) const {
    return dir_.write(rel, content);
  }

 private:
  TempDir dir_;
  ScopedEnv root_env_, home_env_, data_env_, state_env_;
};

}  // namespace zentrel::testing
