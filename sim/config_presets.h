#pragma once
// The configurations the demo and the dashboard tests run the program on, as typed settings; the
// program zentrel-sim-config writes them (through the shell's one settings writer) for the scripts
// that cannot call it themselves.
#include <optional>
#include <string>
#include <vector>

#include "shell/settings_file.h"

namespace zentrel::sim {

enum class ConfigPreset {
  demo,       // the demo on the stand-ins: sign-in on, post scheduling on, short pauses
  dashboard,  // the dashboard tests: one attempt, one-second pauses, sign-in off unless given
};

// What the caller knows at run time (the stand-ins' addresses) and what a test changes.
struct ConfigOptions {
  std::optional<std::string> hubstudio_url;
  std::optional<std::string> upload_url;
  std::optional<std::string> signin_url;  // sign-in on, against this service
  std::optional<std::string> log_upload_url;
  std::optional<std::string> default_scan;
  std::vector<std::string> extensions;  // the preset's own when empty
  std::optional<std::string> caption;
  std::optional<bool> schedule;  // post scheduling
  std::optional<std::string> notify_program;  // the desktop notices' stand-in
  std::optional<int> port;       // the web block's port
  std::optional<double> hub_check_seconds;  // how often the worker checks HubStudio
};

shell::Settings preset_settings(ConfigPreset preset, const ConfigOptions& options);

}  // namespace zentrel::sim
