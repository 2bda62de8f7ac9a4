// The session gate and the sign-in endpoints over loopback HTTP, against the sign-in stand-in.
#include <string>

#include <gtest/gtest.h>

#include "signin/session_gate.h"
#include "web_fixture.h"

namespace zentrel {
namespace {

using Json = nlohmann::ordered_json;
using testing::WebServer;
using testing::web_config;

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
  };
  for (const auto& c : cases) EXPECT_EQ(signin::is_public_path(c.path), c.is_public) << c.path;
  EXPECT_TRUE(signin::constant_time_equals("tok-123", "tok-123"));
  EXPECT_FALSE(signin::constant_time_equals("tok-123", "tok-124"));
  EXPECT_FALSE(signin::constant_time_equals("tok-123", "tok-1234"));
  EXPECT_FALSE(signin::constant_time_equals("", "x"));
}

TEST(SessionGateDisabled, EverythingPassesAndMeNamesTheStandInUser) {
  WebServer web{web_config()};
  EXPECT_EQ(web.get("/").status, 200);
  EXPECT_EQ(web.get("/api/auth/me").json(), Json({{"username", "_auth_disabled_"}, {"auth_enabled", false}}));
  auto st = web.get("/api/auth/status").json();
  EXPECT_EQ(st["enabled"], false);
  EXPECT_TRUE(st["server"].is_null());
}

}  // namespace
}  // namespace zentrel
