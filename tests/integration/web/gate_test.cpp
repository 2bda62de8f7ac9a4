// The session gate and the sign-in endpoints over loopback HTTP, against the sign-in stand-in.
#include <string>

#include <gtest/gtest.h>

#include "base/text.h"
#include "signin/service_address.h"
#include "signin/session_gate.h"
#include "sim/signin_sim.h"
#include "web_fixture.h"

namespace zentrel {
namespace {

using Json = nlohmann::ordered_json;
using testing::WebServer;
using testing::web_config;

// The gate's two rules checked as plain functions, without a server. Only paths below `/static/`
// are public, so `/static` itself and `/static-x/app.js` are not, and `/login` must match exactly.
// The comparison is tested for its result, not its timing.
TEST(SessionGateRules, PublicPathsAndConstantTimeCompare) {
  struct Case {
    const char* path;
    bool is_public;
  };
  const Case cases[] = {
      {"/login", true},          {"/favicon.ico", true},      {"/api/auth/login", true},
      {"/api/auth/logout", true}, {"/api/auth/status", true},  {"/static/app.js", true},
      {"/static", false},        {"/static-x/app.js", false}, {"/api/auth/me", false},
      {"/", false},              {"/login/", false},          {"/api/tasks", false},
      {"/api/failure-categories", false},
  };
  for (const auto& c : cases) EXPECT_EQ(signin::is_public_path(c.path), c.is_public) << c.path;
  EXPECT_TRUE(signin::constant_time_equals("tok-123", "tok-123"));
  EXPECT_FALSE(signin::constant_time_equals("tok-123", "tok-124"));
  EXPECT_FALSE(signin::constant_time_equals("tok-123", "tok-1234"));
  EXPECT_FALSE(signin::constant_time_equals("", "x"));
}

TEST(ServiceAddress, SecretsTravelOverPlainHttpOnlyToThisMachineInThePackagedProgram) {
  struct Case {
    const char* url;
    bool packaged;
    const char* problem;  // a part of the refusal, or nullptr
  };
  const Case cases[] = {
      {"https://signin.example.org", true, nullptr},
      {"http://127.0.0.1:8790", true, nullptr},
      {"http://localhost:8790/x", true, nullptr},
      {"http://[::1]:8790", true, nullptr},
      {"http://127.8.0.1", true, nullptr},
      {"http://signin.example.org", false, nullptr},
      {"http://signin.example.org/api", true, "plain http:// to signin.example.org: set auth.base_url to an https://"},
      {"http://10.0.0.5:8790", true, "plain http:// to 10.0.0.5:8790"},
      {"http://127.0.0.1@signin.example.org", true, "plain http:// to signin.example.org"},
      {"ftp://signin.example.org", false, "unsupported address"},
      {"", true, "no address configured: set auth.base_url"},
  };
  for (const auto& c : cases) {
    auto problem = signin::address_problem(c.url, "auth.base_url", c.packaged);
    // Without an expected problem the optional must be empty. Otherwise `value_or("")` turns a
    // missing problem into a failed search instead of an exception.
    if (!c.problem) EXPECT_FALSE(problem) << c.url << ": " << problem.value_or("");
    else EXPECT_NE(problem.value_or("").find(c.problem), std::string::npos) << c.url << ": " << problem.value_or("");
  }
  // A configured address wins. The fallback stands in for an empty one only outside the packaged
  // program, which gets an empty address back and so the "no address configured" problem above.
  EXPECT_EQ(signin::effective_address("", "http://127.0.0.1:8790", false), "http://127.0.0.1:8790");
  EXPECT_EQ(signin::effective_address("", "http://127.0.0.1:8790", true), "");
  EXPECT_EQ(signin::effective_address("https://a.example", "http://127.0.0.1:8790", true), "https://a.example");
}

TEST(SessionGateDisabled, EverythingPassesAndMeNamesTheStandInUser) {
  WebServer web{web_config()};
  EXPECT_EQ(web.get("/").status, 200);
  EXPECT_EQ(web.get("/api/auth/me").json(), Json({{"username", "_auth_disabled_"}, {"auth_enabled", false}}));
}

shell::Settings signing_in_at(const std::string& url) {
  shell::Settings s = web_config();
  s.auth.enabled = true;
  s.auth.base_url = url;
  s.auth.fallback_url = url;
  return s;
}

TEST(SessionGateEnabled, GuardsPagesAndApiUntilSignInAndAfterSignOut) {
  testing::LoopThread loop;
  auto signin = loop.run([&] {
    sim::SigninSimOptions o;
    o.username = "op";
    o.password = "pw";
    o.display_name = "Operator One";
    auto s = std::make_unique<sim::SigninSim>(loop.executor(), o);
    s->start();
    return s;
  });
  WebServer web{signing_in_at(signin->base_url())};

  auto root = web.get("/");
  // Pages are redirected to the sign-in page, but API calls get a 401 with JSON that a script can
  // act on.
  EXPECT_EQ(root.status, 307);
  EXPECT_EQ(root.header("Location"), "/login");
  auto tasks = web.get("/api/tasks");
  EXPECT_EQ(tasks.status, 401);
  EXPECT_EQ(tasks.json(), Json({{"detail", "not logged in"}}));
  EXPECT_EQ(web.get("/static/app.js").status, 200);
  EXPECT_EQ(web.get("/static").status, 307);
  EXPECT_EQ(web.get("/login").status, 200);
  // Only the redirect is ruled out; whether an icon is actually served does not matter here.
  EXPECT_NE(web.get("/favicon.ico").status, 307);
  auto st = web.get("/api/auth/status").json();
  EXPECT_EQ(st, Json({{"enabled", true},
                     {"server", signin->base_url()},
                     {"authenticated", false},
                     {"username", nullptr},
                     {"service", signin->base_url()},
                     {"service_problem", nullptr}}));

  auto wrong = web.post("/api/auth/login", {{"username", "op"}, {"password", "nope"}});
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.json()["detail"], "用户名或密码错误，或账号已禁用");
  EXPECT_EQ(web.post("/api/auth/login", {{"username", "op"}}).status, 422);

  // The spaces around the name are deliberate. Sign-in succeeds and echoes the name as typed,
  // while `/api/auth/me` later reports it trimmed as "op".
  auto ok = web.post("/api/auth/login", {{"username", "  op "}, {"password", "pw"}});
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.json(), Json({{"ok", true}, {"display_name", "Operator One"}, {"username", "  op "}}));
  std::string set_cookie = ok.header("Set-Cookie");
  EXPECT_NE(set_cookie.find("HttpOnly"), std::string::npos) << set_cookie;
  // 2592000 seconds is 30 days.
  EXPECT_NE(set_cookie.find("Max-Age=2592000"), std::string::npos) << set_cookie;
  EXPECT_NE(base::lower_ascii(set_cookie).find("samesite=lax"), std::string::npos) << set_cookie;
  ASSERT_EQ(set_cookie.rfind("zrl_session=", 0), 0u) << set_cookie;
  // 12 is the length of `zrl_session=`, which the check above has just found at the very start.
  std::string token = set_cookie.substr(12, set_cookie.find(';') - 12);
  // Another cookie comes first, so the gate has to find its own by name and not by position.
  net::Headers cookie{{"Cookie", "other=1; zrl_session=" + token}};

  EXPECT_EQ(web.get("/", cookie).status, 200);
  EXPECT_EQ(web.get("/api/auth/me", cookie).json(), Json({{"username", "op"}, {"auth_enabled", true}}));
  // One extra character at the end must be enough to fail, which a comparison of the common prefix
  // would miss.
  net::Headers stale{{"Cookie", "zrl_session=" + token + "x"}};
  EXPECT_EQ(web.get("/", stale).status, 307);
  EXPECT_EQ(web.get("/api/auth/me", stale).status, 401);

  // The old cookie is sent again below, so clearing it in the browser is not enough: the server
  // must forget the token as well.
  auto out = web.post("/api/auth/logout", Json::object(), cookie);
  EXPECT_EQ(out.status, 200);
  EXPECT_NE(out.header("Set-Cookie").find("zrl_session="), std::string::npos);
  EXPECT_EQ(web.get("/", cookie).status, 307) << "the old cookie no longer passes";
  loop.run([&] { signin.reset(); });
}

}  // namespace
}  // namespace zentrel
