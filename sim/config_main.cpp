// zentrel-sim-config: writes the configuration file of a program root for the demo or the dashboard
// tests from the typed settings of sim/config_presets.h.
//   --preset demo|dashboard  --out FILE
//   --hubstudio URL  --upload-page URL  --signin URL  --log-upload URL  --default-scan DIR
//   --extension .mp4 (repeatable)  --caption TEXT  --schedule on|off  --notify-program PATH  --port N
//   --hub-check SECONDS
#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "shell/settings_file.h"
#include "sim/config_presets.h"

namespace {

int usage(const std::string& why) {
  std::cerr << "zentrel-sim-config: " << why << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using zentrel::sim::ConfigPreset;
  std::optional<ConfigPreset> preset;
  std::string out;
  zentrel::sim::ConfigOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return usage("missing value after " + a);
    const std::string v = argv[++i];
    if (a == "--preset") {
      if (v == "demo") preset = ConfigPreset::demo;
      else if (v == "dashboard") preset = ConfigPreset::dashboard;
      else return usage("unknown preset " + v);
    } else if (a == "--out") out = v;
    else if (a == "--hubstudio") o.hubstudio_url = v;
    else if (a == "--upload-page") o.upload_url = v;
    else if (a == "--signin") o.signin_url = v;
    else if (a == "--log-upload") o.log_upload_url = v;
    else if (a == "--default-scan") o.default_scan = v;
    else if (a == "--extension") o.extensions.push_back(v);
    else if (a == "--caption") o.caption = v;
    else if (a == "--notify-program") o.notify_program = v;
    else if (a == "--schedule") {
      if (v != "on" && v != "off") return usage("--schedule takes on or off");
      o.schedule = v == "on";
    } else if (a == "--port") {
      try {
        o.port = std::stoi(v);
      } catch (const std::exception&) {
        return usage("--port takes a number: " + v);
      }
    } else if (a == "--hub-check") {
      try {
        o.hub_check_seconds = std::stod(v);
      } catch (const std::exception&) {
        return usage("--hub-check takes a number of seconds: " + v);
      }
    } else {
      return usage("unknown option " + a);
    }
  }
  if (!preset) return usage("--preset demo|dashboard is required");
  if (out.empty()) return usage("--out FILE is required");
  try {
    zentrel::shell::write_settings_file(out, zentrel::sim::preset_settings(*preset, o));
  } catch (const std::exception& e) {
    std::cerr << "zentrel-sim-config: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
