// The web application on its own, on the configured web.host and web.port (the worker embedded
// unless ZENTREL_DEV is "1").
#include <iostream>
#include <stdexcept>
#include <string>

#include "base/log.h"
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
  try {
    zentrel::web::serve(web.host, static_cast<unsigned short>(web.port));
  } catch (const std::exception& e) {
    std::cerr << "HttpServer crashed: " << e.what() << std::endl;
    return 3;
  }
  return 0;
}
