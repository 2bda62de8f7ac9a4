// The launcher: the program's single entry when it runs as an application. Answers the version
// flag, prepares its folders and output, takes its port (ending an older instance of itself that
// still holds it), opens the dashboard in the browser and serves it with the embedded worker.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include "shell/config.h"
#include "shell/data_root_lock.h"
#include "shell/launcher.h"
#include "shell/locations.h"
#include "shell/settings.h"
#include "web/app.h"

namespace shell = zentrel::shell;

namespace {
// How long an older instance may take to stop its worker (its own limit is 30 s), with a margin.
constexpr std::chrono::milliseconds WORKER_WIND_DOWN{40000};
}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    std::cout << shell::app_version() << "\n";
    return 0;
  }

  int port = 0;
  try {
    shell::data_dir();
    std::filesystem::path logs = shell::log_dir();
    if (shell::mode() == shell::Mode::packaged && shell::redirect_output_to_logfile(logs / "app.log"))
      shell::log_to_rotating_file(logs / "app.log", shell::read_logging_settings(shell::load_config()));
    port = shell::port_from_environment();
  } catch (const std::exception& e) {
    std::cerr << "zentrel: " << e.what() << "\n";
    return 1;
  }

  const bool took_over = shell::port_in_use(port);
  if (took_over && !shell::reclaim_port(port)) {
    shell::show_dialog(shell::port_taken_message(port));
    return 1;
  }

  // The embedded worker needs the data root to itself. An older instance that gave up the port
  // winds its worker down for up to WORKER_WIND_DOWN first: nothing is swept or reset before it has
  // ended.
  std::optional<shell::DataRootLock> data_root_lock;
  const char* dev = std::getenv("ZENTREL_DEV");
  if (dev == nullptr || std::string(dev) != "1") {
    const std::filesystem::path data_root = shell::user_data_root();
    try {
      data_root_lock = shell::DataRootLock::take(data_root, took_over ? WORKER_WIND_DOWN : std::chrono::milliseconds(0));
    } catch (const std::exception& e) {
      std::cerr << "zentrel: " << e.what() << "\n";
      return 1;
    }
    if (!data_root_lock) {
      shell::show_dialog(shell::data_root_taken_message(data_root));
      return 1;
    }
  }

  const char* no_browser = std::getenv("ZENTREL_NO_BROWSER");
  if (no_browser == nullptr || std::string(no_browser) != "1")
    shell::open_browser_delayed("http://127.0.0.1:" + std::to_string(port), std::chrono::milliseconds(2500));

  try {
    zentrel::web::serve("127.0.0.1", static_cast<unsigned short>(port));
  } catch (const std::exception& e) {
    std::cerr << "HttpServer crashed: " << e.what() << std::endl;
    return 3;
  }
  return 0;
}
