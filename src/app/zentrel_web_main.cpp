// The web application on its own, on the configured web.host and web.port (the worker embedded
// unless ZENTREL_DEV is "1").
#include <iostream>
#include <stdexcept>
#include <string>

#include "base/log.h"
#include "shell/config.h"
#include "web/app.h"

namespace shell = zentrel::shell;

int main() {
  zentrel::log::set_level(spdlog::level::info);
  std::string host;
  int64_t port = 0;
  try {
    const auto& cfg = shell::load_config();
    host = shell::read_string(cfg, "web.host");
    port = shell::read_int(cfg, "web.port");
  } catch (const std::exception& e) {
    std::cerr << "zentrel-web: " << e.what() << "\n";
    return 1;
  }
  try {
    zentrel::web::serve(host, static_cast<unsigned short>(port));
  } catch (const std::exception& e) {
    std::cerr << "HttpServer crashed: " << e.what() << std::endl;
    return 3;
  }
  return 0;
}
