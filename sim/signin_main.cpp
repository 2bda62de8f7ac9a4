// zentrel-sim-signin: the sign-in service and log receiver stand-in for the demo.
//   --port N (8790)  --user NAME  --password TEXT  --uploads DIR (received bundles)
#include <csignal>
#include <iostream>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "sim/signin_sim.h"

// Sets up the sign-in simulator from the environment and the command line, then serves until a
// signal arrives. ZENTREL_DEMO_PASSWORD is read before the arguments, so a --password option
// overrides it. Options come in pairs, and a last argument without a value ends the program with
// code 2 before its name is looked at.
int main(int argc, char** argv) {
  zentrel::sim::SigninSimOptions o;
  o.port = 8790;
  o.upload_dir = "sim-uploads";
  if (const char* p = std::getenv("ZENTREL_DEMO_PASSWORD"); p && *p) o.password = p;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) {
      std::cerr << "zentrel-sim-signin: missing value after " << a << "\n";
      return 2;
    }
    std::string v = argv[++i];
    if (a == "--port") o.port = static_cast<unsigned short>(std::stoi(v));
    else if (a == "--user") o.username = v;
    else if (a == "--password") o.password = v;
    else if (a == "--uploads") o.upload_dir = v;
    else {
      std::cerr << "zentrel-sim-signin: unknown option " << a << "\n";
      return 2;
    }
  }
  boost::asio::io_context io;
  zentrel::sim::SigninSim sim(io.get_executor(), o);
  sim.start();
  std::cout << "sign-in stand-in on " << sim.base_url() << " (user " << o.username << ")" << std::endl;
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  // The handler refers to locals of main, which stay alive because io.run() below holds main until
  // the loop ends.
  signals.async_wait([&](auto, int) {
    sim.stop();
    io.stop();
  });
  io.run();
  return 0;
}
