// The launcher binary as the operator starts it: version flag, port ownership, exit statuses and
// the embedded worker's start/stop lines.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/child_process.h"
#include "shell/launcher.h"
#include "support/http_fetch.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/test_root.h"

namespace zentrel {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::TempDir;

// A listening socket held by this (test) process, whose name does not contain the program's.
class ForeignListener {
 public:
  // The port stays 0 in the zeroed address, so the kernel picks a free one and getsockname reads
  // back which. Listening is enough to hold the port; connections are not accepted.
  ForeignListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  // Closing gives the port up, so the object has to outlive the launcher run it is meant to
  // obstruct.
  ~ForeignListener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class LauncherTest : public ::testing::Test {
 protected:
  LauncherTest() {
    fs::create_directories(root_.root() / "src");
    fs::path src = fs::path(std::getenv("ZENTREL_SOURCE_DIR")) / "src";
    // Links to the source tree's own pages, so the launcher serves the current ones. The src
    // folder must exist first, since making a link does not create its parents.
    fs::create_directory_symlink(src / "templates", root_.root() / "src" / "templates");
    fs::create_directory_symlink(src / "static", root_.root() / "src" / "static");
  }

  base::SpawnOptions options(int port, bool dev = true) const {
    base::SpawnOptions o;
    o.env = {{"HOME", root_.home().string()},
             {"ZENTREL_ROOT", root_.root().string()},
             {"ZENTREL_PORT", std::to_string(port)},
             {"ZENTREL_NO_BROWSER", "1"}};
    if (dev) o.env["ZENTREL_DEV"] = "1";
    // The child inherits the test's environment apart from these changes. With both variables
    // gone, the locations they would name cannot lead outside the HOME given above.
    o.unset_env = {"XDG_DATA_HOME", "XDG_STATE_HOME"};
    // Leaving the variable out of env is not enough when the test run itself has ZENTREL_DEV set;
    // it has to be removed from the child as well.
    if (!dev) o.unset_env.push_back("ZENTREL_DEV");
    return o;
  }

  base::ChildProcess start(int port, const fs::path& output, bool dev = true) const {
    auto o = options(port, dev);
    // A file can be read while the program is still running, and it keeps the output of two
    // instances apart.
    o.output_file = output;
    return base::ChildProcess::spawn({testing::program_binary().string()}, o);
  }

  static bool serves(int port) {
    try {
      return testing::http_get("http://127.0.0.1:" + std::to_string(port) + "/api/version").status == 200;
    } catch (const std::exception&) {
      // A failed fetch counts as "not yet", so that eventually() can poll this while the server is
      // starting.
      return false;
    }
  }

  testing::TestRoot root_{testing::default_settings(), std::string("9.8.7\n")};
};

TEST_F(LauncherTest, VersionFlagPrintsVersionAndTouchesNothing) {
  auto r = base::run_process_blocking({testing::program_binary().string(), "-V", "ignored"}, milliseconds(10000), options(1));
  EXPECT_EQ(r.exit_code(), 0);
  EXPECT_EQ(r.out, "9.8.7\n");
  r = base::run_process_blocking({testing::program_binary().string(), "--version"}, milliseconds(10000), options(1));
  EXPECT_EQ(r.out, "9.8.7\n");
  // Checked after both runs, so it covers -V and --version alike.
  EXPECT_TRUE(fs::is_empty(root_.home())) << "the version flag must not create folders";
}

TEST_F(LauncherTest, PortHeldByAnotherProgramEndsWithStatusOneAndLeavesItAlone) {
  ForeignListener other;
  auto r = base::run_process_blocking({testing::program_binary().string()}, milliseconds(20000), options(other.port()));
  EXPECT_EQ(r.exit_code(), 1);
  EXPECT_NE(r.err.find(shell::port_taken_message(other.port())), std::string::npos) << r.err;
  // The listener is still in scope here, so a port no longer in use would mean that the launcher
  // had ended its holder.
  EXPECT_TRUE(shell::port_in_use(other.port())) << "the other program keeps its port";
}

TEST_F(LauncherTest, MalformedPortVariableEndsWithStatusOne) {
  auto o = options(1);
  // Replaces the valid value from options(). The text starts with digits, so a reader that stopped
  // at the first other character would accept it as 87; the launcher has to refuse the whole
  // value.
  o.env["ZENTREL_PORT"] = "87x7";
  auto r = base::run_process_blocking({testing::program_binary().string()}, milliseconds(10000), o);
  EXPECT_EQ(r.exit_code(), 1);
  EXPECT_NE(r.err.find("ZENTREL_PORT"), std::string::npos) << r.err;
}

TEST_F(LauncherTest, OlderInstanceOnThePortIsEndedAndTheNewOneServes) {
  int port = testing::free_loopback_port();
  auto older = start(port, root_.scratch() / "older.log");
  // The older instance must be serving before the newer one starts, or the newer one could find
  // the port free and there would be nothing to end.
  ASSERT_TRUE(testing::eventually([&] { return serves(port); }, milliseconds(10000))) << testing::read_file(root_.scratch() / "older.log");

  auto newer = start(port, root_.scratch() / "newer.log");
  // Waited for before the next poll: while the older instance is alive, a good answer could come
  // from it, so only after its exit does serves() speak for the newer one.
  auto older_status = older.wait_for(milliseconds(8000));
  ASSERT_TRUE(older_status) << "the older instance was not ended";
  EXPECT_EQ(older_status->code, 0) << "SIGTERM stops the server normally";
  ASSERT_TRUE(testing::eventually([&] { return serves(port); }, milliseconds(8000)))
      << testing::read_file(root_.scratch() / "newer.log");
  EXPECT_TRUE(newer.running());

  newer.terminate();
  auto st = newer.wait_for(milliseconds(8000));
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 0);
}

TEST_F(LauncherTest, WorkerIsEmbeddedUnlessDevModeAndStopsWithTheServer) {
  struct Case {
    bool dev;
    const char* start_line;
    const char* stop_line;
  };
  const Case cases[] = {
      {true, "lifespan: ZENTREL_DEV=1, worker NOT embedded", nullptr},
      {false, "lifespan: embedded worker task started", "lifespan: embedded worker stopped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start_line);
    // A fresh port for each case keeps the second run clear of the first.
    int port = testing::free_loopback_port();
    fs::path out = root_.scratch() / (c.dev ? "dev.log" : "embedded.log");
    auto child = start(port, out, c.dev);
    ASSERT_TRUE(testing::eventually([&] { return serves(port); }, milliseconds(10000))) << testing::read_file(out);
    // Read once without polling, so the start line has to be in the file by the time the server
    // answers.
    EXPECT_NE(testing::read_file(out).find(c.start_line), std::string::npos) << testing::read_file(out);
    child.terminate();
    auto st = child.wait_for(milliseconds(8000));
    ASSERT_TRUE(st);
    EXPECT_EQ(st->code, 0) << testing::read_file(out);
    // Looked for after the exit, when the output is complete. The dev case has no worker and
    // therefore no stop line.
    if (c.stop_line) {
      EXPECT_NE(testing::read_file(out).find(c.stop_line), std::string::npos) << testing::read_file(out);
    }
  }
}

}  // namespace
}  // namespace zentrel
