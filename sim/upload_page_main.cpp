// The upload page stand-in on its own, for the demo and for trying the page by hand:
//   zentrel-sim-upload-page [--port N] [--scenario "k=v;k=v"] [--account NAME=SCENARIO ...]
// Prints the upload page's address on its first line and serves until stopped.
#include <csignal>
#include <iostream>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "sim/upload_page_server.h"

int main(int argc, char** argv) {
  boost::asio::io_context io;
  zentrel::sim::UploadPageServer server(io.get_executor());
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      port = std::stoi(argv[++i]);
    } else if (a == "--scenario" && i + 1 < argc) {
      server.set_default_scenario(zentrel::sim::parse_scenario(argv[++i]));
    } else if (a == "--account" && i + 1 < argc) {
      std::string assignment = argv[++i];
      auto eq = assignment.find('=');
      if (eq == std::string::npos) {
        std::cerr << "--account wants NAME=SCENARIO\n";
        return 2;
      }
      server.set_account_scenario(assignment.substr(0, eq), zentrel::sim::parse_scenario(assignment.substr(eq + 1)));
    } else {
      std::cerr << "usage: zentrel-sim-upload-page [--port N] [--scenario S] [--account NAME=S]...\n";
      return 2;
    }
  }
  server.start(static_cast<std::uint16_t>(port));
  std::cout << server.upload_url() << std::endl;
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](auto, int) {
    server.stop();
    io.stop();
  });
  io.run();
  return 0;
}
