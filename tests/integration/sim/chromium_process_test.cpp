/*
 * Launches a real Chromium, checks that it listens on its port, and requires stop() to remove the
 * profile directory and end the whole process group; a binary path that does not exist has to make
 * launch() throw.
 */
#include "sim/chromium_process.h"

#include <signal.h>

#include <cerrno>
#include <filesystem>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "support/processes.h"

using zentrel::sim::ChromiumProcess;

TEST(ChromiumProcess, StartsListensAndStopsWithItsWholeGroup) {
  auto chromium = ChromiumProcess::launch();
  ASSERT_GT(chromium->port(), 0);
  // The pid doubles as the group id. It and the profile path are taken before stop(), for the
  // checks made afterwards.
  pid_t pgid = chromium->pid();
  auto profile = chromium->profile_dir();
  EXPECT_TRUE(std::filesystem::exists(profile / "DevToolsActivePort"));

  boost::asio::io_context io;
  boost::asio::ip::tcp::socket sock(io);
  boost::system::error_code ec;
  sock.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(chromium->port())}, ec);
  EXPECT_FALSE(ec) << ec.message();
  sock.close();

  chromium->stop();
  EXPECT_FALSE(chromium->running());
  EXPECT_FALSE(std::filesystem::exists(profile));
  EXPECT_TRUE(zentrel::testing::group_ends(pgid));  // no process of its group is left
}

TEST(ChromiumProcess, MissingBinaryFailsClearly) {
  zentrel::sim::ChromiumOptions o;
  o.binary = "/nonexistent/chromium";
  EXPECT_ANY_THROW(ChromiumProcess::launch(o));
}
