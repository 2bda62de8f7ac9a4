/*
 * Exercises the sign-in client against a simulated service that runs on the same io_context, so
 * requests, replies and the watchdog advance only while a test drives the loop. Signing in writes
 * the session to a file under the test's own home directory, from which a second client can resume
 * it. Further tests cover the fallback address, the periodic check of the session and an upload
 * that carries its credentials. Most tests use real time; the watchdog test swaps in a fake clock
 * to pass its five-minute intervals at once.
 */
#include "signin/sentorra_client.h"

#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "net/errors.h"
#include "sim/signin_sim.h"
#include "support/fake_time.h"
#include "support/log_capture.h"
#include "support/loop.h"
#include "support/test_root.h"

namespace asio = boost::asio;
using zentrel::signin::LoginResult;
using zentrel::signin::SentorraClient;
using zentrel::sim::SigninSim;
using zentrel::testing::await_on;

namespace {

class SigninTest : public ::testing::Test {
 protected:
  void SetUp() override { sim_.start(); }
  // The acceptor is closed when it goes out of scope, which leaves a port number that nobody
  // listens on, so connecting to it is refused.
  std::string closed_port_url() {
    asio::ip::tcp::acceptor a(io_, {asio::ip::make_address("127.0.0.1"), 0});
    auto port = a.local_endpoint().port();
    return "http://127.0.0.1:" + std::to_string(port);
  }
  template <typename T>
  T run(asio::awaitable<T> work) {
    return await_on(io_, std::move(work));
  }

  // The order matters, as members are built from top to bottom: options_ takes a path from root_,
  // and sim_ takes the executor of io_ as well as options_.
  zentrel::testing::TestRoot root_;
  asio::io_context io_;
  zentrel::sim::SigninSimOptions options_{"127.0.0.1", 0, "demo", "secret", "Demo Operator", root_.scratch() / "uploads", 3};
  SigninSim sim_{io_.get_executor(), options_};
};

}  // namespace

TEST_F(SigninTest, SignInStoresAPrivateSessionThatSurvivesARestart) {
  // The extra slashes must not end up in the request paths; the client has to trim them.
  SentorraClient c("zentrel", sim_.base_url() + "//", std::nullopt, zentrel::base::real_seams());
  // A wrong password is an ordinary result with ok unset and a message for the user, not an
  // exception.
  LoginResult bad = run(c.login("demo", "wrong"));
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error, "用户名或密码错误，或账号已禁用");
  EXPECT_FALSE(c.is_authenticated());

  LoginResult ok = run(c.login("demo", "secret"));
  ASSERT_TRUE(ok.ok);
  EXPECT_EQ(ok.display_name, "Demo Operator");
  EXPECT_EQ(c.username(), "demo");
  auto file = root_.home() / ".zentrel" / "session.json";
  EXPECT_EQ(c.session_file(), file);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask keeps only the permission bits; 0600 lets the owner alone read and write the token.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  auto saved = nlohmann::json::parse(zentrel::testing::read_file(file));
  EXPECT_EQ(saved["session_token"], *c.session_token());
  EXPECT_EQ(saved["username"], "demo");

  // Never signs in: it can be authenticated only through the file that the first client wrote.
  SentorraClient restarted("zentrel", sim_.base_url(), std::nullopt, zentrel::base::real_seams());
  EXPECT_TRUE(restarted.is_authenticated());
  EXPECT_TRUE(run(restarted.verify()));

  // Signing out has to act in two places: it deletes the file and ends the session at the service.
  // The first client still holds the token in memory, so its failing verify shows the second
  // effect.
  run(restarted.logout());
  EXPECT_FALSE(restarted.is_authenticated());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(run(c.verify()));  // the service forgot the token
}

TEST_F(SigninTest, TooManyAttemptsAndOtherStatuses) {
  SentorraClient c("zentrel", sim_.base_url(), std::nullopt, zentrel::base::real_seams());
  // Three failures use up the attempts, so the fourth try is refused although its password is
  // right.
  for (int i = 0; i < 3; ++i) run(c.login("demo", "nope"));
  LoginResult limited = run(c.login("demo", "secret"));
  EXPECT_FALSE(limited.ok);
  EXPECT_EQ(limited.error, "登录尝试过多，请5分钟后再试");

  // A fresh simulator has no failed attempts on record, so the forced 500 is what the client
  // meets. Unlike a bad password or the attempt limit, it arrives as an exception.
  SigninSim other(io_.get_executor(), options_);
  other.start();
  other.set_forced_status("/api/auth/login", 500);
  SentorraClient d("zentrel", other.base_url(), std::nullopt, zentrel::base::real_seams());
  EXPECT_THROW(run(d.login("demo", "secret")), zentrel::net::HttpStatusError);
  EXPECT_FALSE(d.is_authenticated());
}

TEST_F(SigninTest, FallbackOnlyWhenThePrimaryRefusesConnections) {
  zentrel::testing::LogCapture logs;
  SentorraClient c("zentrel", closed_port_url(), sim_.base_url() + "/", zentrel::base::real_seams());
  EXPECT_TRUE(run(c.login("demo", "secret")).ok);
  auto lines = logs.matching("Sentorra: primary URL failed (");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("INFO"), std::string::npos);

  SigninSim primary(io_.get_executor(), options_);
  primary.start();
  primary.set_forced_status("/api/auth/login", 503);
  // Counted beforehand because the first client's login already went to this simulator. A 503 is
  // an answer from a reachable primary, so the fallback must see no further call.
  int fallback_logins = sim_.calls("/api/auth/login");
  SentorraClient d("zentrel", primary.base_url(), sim_.base_url(), zentrel::base::real_seams());
  EXPECT_THROW(run(d.login("demo", "secret")), zentrel::net::HttpStatusError);
  EXPECT_EQ(sim_.calls("/api/auth/login"), fallback_logins);

  // With no second address to try, the refused connection reaches the caller.
  SentorraClient no_fallback("zentrel", closed_port_url(), std::nullopt, zentrel::base::real_seams());
  EXPECT_THROW(run(no_fallback.login("demo", "secret")), zentrel::net::ConnectError);
}

TEST_F(SigninTest, WatchdogReplacedExpiresOnceTellsEveryListenerAndStopsForGood) {
  zentrel::testing::FakeTime fake;
  SentorraClient c("zentrel", sim_.base_url(), std::nullopt, fake.seams());
  ASSERT_TRUE(run(c.login("demo", "secret")).ok);

  // A stopped watchdog sends nothing and calls nothing.
  int stopped_calls = 0;
  // The later calls pass no executor and still run on io_, the one handed over here.
  c.start_watchdog(io_.get_executor(), [&] { ++stopped_calls; }, std::chrono::seconds(300));
  c.stop_watchdog();
  // poll runs whatever is ready without blocking, so a watchdog that had survived the stop would
  // get its chance to act.
  io_.poll();
  EXPECT_EQ(sim_.calls("/api/auth/verify"), 0);

  // Session-lost listeners outlive the replacement of the watchdog; a dropped one hears nothing.
  int worker_heard = 0, dropped_heard = 0;
  // The returned handle keeps the listener registered, so it has to stay in a variable; resetting
  // it, as done with the other one, ends the registration.
  auto worker_listener = c.on_session_lost([&] { ++worker_heard; });
  auto dropped_listener = c.on_session_lost([&] { ++dropped_heard; });
  dropped_listener.reset();

  int first = 0, second = 0;
  c.start_watchdog([&] { ++first; }, std::chrono::seconds(300));
  // Replaces the watchdog started a line earlier, whose callback must therefore stay at zero
  // calls.
  c.start_watchdog([&] { ++second; }, std::chrono::seconds(300));
  // Let it verify a few rounds with a valid session, then expire the session.
  while (sim_.calls("/api/auth/verify") < 3 && io_.run_one() > 0) {
  }
  sim_.expire_sessions();
  // Runs one handler at a time until the watchdog has seen the expired session and ended. run_one
  // returns 0 when no work is left, which keeps a broken watchdog from looping here forever.
  while (c.watchdog_running() && io_.run_one() > 0) {
  }
  // Drains what is still queued, so that a second notification would show in the counts below.
  io_.poll();
  EXPECT_EQ(second, 1);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(stopped_calls, 0);
  EXPECT_EQ(worker_heard, 1);
  EXPECT_EQ(dropped_heard, 0);
  EXPECT_TRUE(c.is_authenticated());  // expiry keeps the token until sign-out
  EXPECT_EQ(fake.sleeper.requests().front(), std::chrono::seconds(300));

  // Without a token the watchdog ends at its first wake-up, without a request.
  run(c.logout());
  // Taken after the sign-out, so that any request from the restarted watchdog would change the
  // number.
  int verifies = sim_.calls("/api/auth/verify");
  c.start_watchdog([&] { ++first; }, std::chrono::seconds(300));
  while (c.watchdog_running() && io_.run_one() > 0) {
  }
  EXPECT_EQ(sim_.calls("/api/auth/verify"), verifies);
  EXPECT_EQ(first, 0);
}

TEST_F(SigninTest, ReceiverStoresTheUploadedBundle) {
  SentorraClient c("zentrel", sim_.base_url(), std::nullopt, zentrel::base::real_seams());
  ASSERT_TRUE(run(c.login("demo", "secret")).ok);
  zentrel::net::MultipartForm form;
  form.add_field("batch_id", "applog_20260101_120000");
  form.add_file("file", "applog_20260101_120000.zip", "application/zip", std::string("PK\x05\x06", 4));
  zentrel::net::HttpClient http;
  // _headers() supplies the authorization that ties the upload to the session. The reply names the
  // stored file relative to the upload directory, where its bytes are compared.
  auto res = run(http.post_multipart(sim_.base_url() + "/api/upload", form, c._headers()));
  ASSERT_EQ(res.status, 200) << res.body;
  std::string saved = res.json()["saved"];
  EXPECT_EQ(zentrel::testing::read_file(options_.upload_dir / saved), std::string("PK\x05\x06", 4));
  ASSERT_EQ(sim_.uploads().size(), 1u);
  EXPECT_EQ(sim_.uploads()[0].batch_id, "applog_20260101_120000");

  // The same form can be posted again. post_multipart returns the 401 as a response, so no
  // exception is expected.
  auto refused = run(http.post_multipart(sim_.base_url() + "/api/upload", form, {{"Authorization", "Bearer x"}}));
  EXPECT_EQ(refused.status, 401);
}
