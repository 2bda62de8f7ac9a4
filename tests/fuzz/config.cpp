#include <string>

#include <yaml-cpp/exceptions.h>

#include "fuzz_targets.h"
#include "shell/config.h"
#include "shell/settings.h"

namespace zentrel::fuzz {

// The configuration reader accepts YAML or fails with YAML::Exception (turned into ConfigError by
// its caller); the typed readers accept a tree or fail with ConfigError naming the key.
void config(std::string_view data) {
  shell::Json tree;
  try {
    tree = shell::yaml_to_json(std::string(data));
  } catch (const YAML::Exception&) {
    return;
  }
  if (!tree.is_object()) return;
  const shell::ConfigView cfg(tree);
  auto attempt = [](auto read) {
    try {
      read();
    } catch (const shell::ConfigError&) {
    }
  };
  attempt([&] { shell::read_hub_settings(cfg); });
  attempt([&] { shell::read_uploader_settings(cfg); });
  attempt([&] { shell::read_post_schedule_settings(cfg); });
  // A typed setting holds exactly what the key holds, or the key is refused.
  attempt([&] {
    auto worker = shell::read_worker_settings(cfg);
    FUZZ_CHECK(worker.max_concurrent_accounts == shell::read_int(cfg, "worker.max_concurrent_accounts"));
    FUZZ_CHECK(worker.videos_per_account_concurrent ==
               shell::read_int(cfg, "worker.videos_per_account_concurrent"));
  });
  attempt([&] {
    auto retry = shell::read_retry_settings(cfg);
    FUZZ_CHECK(retry.max_attempts == shell::read_int(cfg, "retry.max_attempts"));
  });
  attempt([&] { shell::read_schedule_settings(cfg); });
  attempt([&] { shell::read_auth_settings(cfg); });
  attempt([&] { FUZZ_CHECK(shell::read_web_settings(cfg).port == shell::read_int(cfg, "web.port")); });
  attempt([&] {
    auto music = shell::read_uploader_settings(cfg).music;
    if (music.enabled) shell::required_music_name(music);
  });
}

}  // namespace zentrel::fuzz
