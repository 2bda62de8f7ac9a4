#pragma once
// The whole configuration as one typed value, block by block as config/publish.yaml holds it, and
// the file written from it. Programs made for development (the demo, the dashboard tests' set-up)
// and the tests describe the configuration they run on as such a value; this is the one place that
// turns it into the file the program reads.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/config.h"
#include "shell/notification_settings.h"
#include "shell/settings.h"

namespace zentrel::shell {

// paths.*, as written: the areas are relative to the user data root unless absolute.
struct PathsSettings {
  std::string incoming;
  std::string done;
  std::string default_scan;
};

struct Settings {
  PathsSettings paths;
  std::vector<std::string> video_extensions;
  HubSettings hubstudio;
  UploaderSettings tiktok;
  WorkerSettings worker;
  RetrySettings retry;
  ScheduleSettings schedule;
  AuthSettings auth;
  LoggingSettings logging;
  LogUploadSettings log_upload;
  NotificationSettings notifications;
  std::optional<WebSettings> web;  // only the standalone web server requires it
};

// Every key at its default from the key table; the keys without one hold empty values for the caller
// to fill in (the areas, the video suffixes, the HubStudio and upload addresses, the caption, the
// poll interval, the attempts and the pause ranges, the web address).
Settings settings_with_defaults();

// Every block of the configuration through the typed readers (defaults from the key table); an
// absent web block stays absent.
Settings read_settings(const ConfigView& cfg);

// The configuration file for the settings. Optional values that are absent are left out, so that
// the reader's own default applies (the built-in sign-in and upload addresses, no music name); so
// are an empty list of music favourites, whose default follows the music name, and an empty
// notification program (the system's own).
std::string settings_yaml(const Settings& settings);

// Writes settings_yaml to the file atomically, making its folder.
void write_settings_file(const std::filesystem::path& file, const Settings& settings);

}  // namespace zentrel::shell
