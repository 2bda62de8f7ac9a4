// The web application on its own, on the configured web.host and web.port (the worker embedded
// unless ZENTREL_DEV is "1").
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/log.h"
#include "shell/data_root_lock.h"
#include "shell/locations.h"
#include "shell/settings.h"
#include "web/app.h"

namespace shell = zentrel::shell;

int main() {
  zentrel::log::set_level(spdlog::level::info);
  shell::WebSettings web;
  try {
    web = shell::read_web_settings(shell::load_config());
  } catch (const std::exception& e) {
    std::cerr << "zentrel-web: " << e.what() << "\n";
    return 1;
  }
  // The embedded worker needs the data root to itself.
  std::optional<shell::DataRootLock> data_root_lock;
  const char* dev = std::getenv("ZENTREL_DEV");
  if (dev == nullptr || std::string(dev) != "1") {
    try {
      data_root_lock = shell::DataRootLock::take(shell::user_data_root(), std::chrono::milliseconds(0));
    } catch (const std::exception& e) {
      std::cerr << "zentrel-web: " << e.what() << "\n";
      return 1;
    }
    if (!data_root_lock) {
      std::cerr << shell::data_root_taken_message(shell::user_data_root()) << "\n";
      return 1;
    }
  }
  try {
    zentrel::web::serve(web.host, static_cast<unsigned short>(web.port));
  } catch (const std::exception& e) {
    std::cerr << "HttpServer crashed: " << e.what() << std::endl;
    return 3;
  }
  return 0;
}
