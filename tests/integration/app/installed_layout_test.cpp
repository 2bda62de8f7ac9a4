// The program as installed by `cmake --install` into a folder of its own, started from there with
// a fresh HOME: packaged mode is recognised from the executable's place, resources come from the
// installed tree, what the program writes goes under the home folder, and its output goes to the
// application log.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/child_process.h"
#include "base/text.h"
#include "support/http_fetch.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace zentrel {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

class InstalledLayoutTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = new testing::TempDir("zentrel-install");
    auto r = base::run_process_blocking(
        {"cmake", "--install", std::getenv("ZENTREL_BINARY_DIR"), "--prefix", prefix_->path().string()},
        milliseconds(120000));
    install_output_ = r.out + r.err;
    installed_ = r.status.ok() && !r.timed_out;
  }
  static void TearDownTestSuite() {
    delete prefix_;
    prefix_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(installed_) << install_output_; }

  static fs::path program() { return prefix_->path() / "bin" / "zentrel"; }
  static fs::path share() { return prefix_->path() / "share" / "zentrel"; }

  // Runs from a folder outside any project tree, with nothing pointing at a bundle root but the
  // executable's own place.
  base::SpawnOptions options() const {
    base::SpawnOptions o;
    o.env = {{"HOME", home_.path().string()},
             {"ZENTREL_PORT", std::to_string(port_)},
             {"ZENTREL_NO_BROWSER", "1"},
             // The worker is not embedded: it would reach the configured sign-in service.
             {"ZENTREL_DEV", "1"}};
    o.unset_env = {"ZENTREL_ROOT", "XDG_DATA_HOME", "XDG_STATE_HOME"};
    o.cwd = home_.path();
    return o;
  }

  static std::string source_version() {
    return base::trim(testing::read_file(fs::path(std::getenv("ZENTREL_SOURCE_DIR")) / "VERSION"));
  }

  static inline testing::TempDir* prefix_ = nullptr;
  static inline bool installed_ = false;
  static inline std::string install_output_;
  testing::TempDir home_{"zentrel-home"};
  int port_ = testing::free_loopback_port();
};

TEST_F(InstalledLayoutTest, ResourcesLieInTheBundleRoot) {
  for (const char* rel : {"VERSION", "config/publish.yaml", "src/templates/index.html", "src/templates/login.html",
                          "src/static/app.js", "src/samples/rehearsal.mp4"}) {
    EXPECT_TRUE(fs::is_regular_file(share() / rel)) << rel;
  }
  EXPECT_TRUE(fs::is_regular_file(program()));
}

TEST_F(InstalledLayoutTest, VersionFlagReadsTheInstalledVersionAndCreatesNothing) {
  // Outside packaged mode no VERSION would be found from here, and the answer would be "0.0.0".
  auto r = base::run_process_blocking({program().string(), "--version"}, milliseconds(10000), options());
  ASSERT_EQ(r.exit_code(), 0) << r.err;
  EXPECT_EQ(r.out, source_version() + "\n");
  EXPECT_TRUE(fs::is_empty(home_.path()));
}

TEST_F(InstalledLayoutTest, ServesFromTheInstalledTreeWritesUnderHomeAndLogsToTheApplicationLog) {
  const fs::path terminal = home_.path() / "terminal.log";
  auto o = options();
  o.output_file = terminal;
  auto child = base::ChildProcess::spawn({program().string()}, o);
  const std::string base_url = "http://127.0.0.1:" + std::to_string(port_);
  auto answers = [&](const std::string& path) {
    try {
      return testing::http_get(base_url + path).status == 200;
    } catch (const std::exception&) {
      return false;
    }
  };
  const fs::path log = home_.path() / ".local" / "state" / "zentrel" / "logs" / "app.log";
  auto log_text = [&] { return fs::exists(log) ? testing::read_file(log) : std::string("(no app.log)"); };
  ASSERT_TRUE(testing::eventually([&] { return answers("/login"); }, milliseconds(15000))) << log_text();

  // The page template and the static files come from <prefix>/share/zentrel.
  EXPECT_NE(testing::http_get(base_url + "/login").body.find("<html"), std::string::npos);
  EXPECT_EQ(testing::http_get(base_url + "/static/app.js").body,
            testing::read_file(share() / "src" / "static" / "app.js"));

  // The user data root is the data folder under HOME; the installed tree stays as installed.
  EXPECT_TRUE(fs::is_directory(home_.path() / ".local" / "share" / "zentrel"));
  EXPECT_FALSE(fs::exists(share() / "data"));

  // Output went to the application log, after the banner with this process's id.
  const std::string text = log_text();
  const std::string banner_end = " pid=" + std::to_string(child.pid()) + " ====";
  EXPECT_NE(text.find("==== launcher start "), std::string::npos) << text;
  EXPECT_NE(text.find(banner_end), std::string::npos) << text;
  EXPECT_NE(text.find("lifespan: ZENTREL_DEV=1, worker NOT embedded"), std::string::npos) << text;

  child.terminate();
  auto st = child.wait_for(milliseconds(8000));
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 0) << log_text();
  const std::string on_terminal = fs::exists(terminal) ? testing::read_file(terminal) : "";
  EXPECT_EQ(on_terminal.find("lifespan:"), std::string::npos) << on_terminal;
}

}  // namespace
}  // namespace zentrel
