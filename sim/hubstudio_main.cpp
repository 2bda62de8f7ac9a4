// zentrel-sim-hubstudio: the HubStudio stand-in for the demo.
//   --port N (6873)  --envs FILE (a JSON list of environment records)  --count N (generated records)
//   --start-url URL (page each browser opens)  --chromium-flag FLAG (repeatable)
#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "sim/hubstudio_sim.h"

// Reads the options, fills the simulator with given or generated records, then runs the event loop
// on this thread until SIGINT or SIGTERM. A bad option or an unreadable record list returns 2
// before the server is started.
int main(int argc, char** argv) {
  zentrel::sim::HubStudioSimOptions o;
  o.port = 6873;
  int count = 3;
  std::string envs_file;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Moves i on to the value, so the loop's own ++i then reaches the next option. A throw here
    // lands in the same handler as a number that std::stoi rejects.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error("missing value after " + a);
      return argv[++i];
    };
    try {
      if (a == "--port") o.port = static_cast<unsigned short>(std::stoi(value()));
      else if (a == "--envs") envs_file = value();
      else if (a == "--count") count = std::stoi(value());
      else if (a == "--start-url") o.chromium.start_url = value();
      else if (a == "--chromium-flag") o.chromium.extra_flags.push_back(value());
      else throw std::runtime_error("unknown option " + a);
    } catch (const std::exception& e) {
      std::cerr << "zentrel-sim-hubstudio: " << e.what() << "\n";
      return 2;
    }
  }
  if (!envs_file.empty()) {
    std::ifstream in(envs_file);
    std::stringstream ss;
    ss << in.rdbuf();
    try {
      // A file that cannot be opened leaves the text empty, which the parser rejects, so that case
      // ends in the handler below too.
      for (auto& env : zentrel::sim::Json::parse(ss.str())) o.environments.push_back(env);
    } catch (const std::exception& e) {
      std::cerr << "zentrel-sim-hubstudio: cannot read " << envs_file << ": " << e.what() << "\n";
      return 2;
    }
  }
  // Declared before sim and signals, which use its executor, so that it is destroyed after them.
  boost::asio::io_context io;
  zentrel::sim::HubStudioSim sim(io.get_executor(), o);
  if (envs_file.empty()) sim.generate_environments(count);
  sim.start();
  std::cout << "HubStudio stand-in on " << sim.base_url() << std::endl;
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](auto, int) {
    // The browsers are stopped before io.stop() lets run() return.
    sim.stop();
    io.stop();
  });
  io.run();
  return 0;
}
