/*
 * Exercises the path from a YAML file to typed settings, along with the version text and the
 * folders the program works in. Most tests build a TestRoot, which puts a configuration file under
 * a temporary root, and then call load_config and the typed readers on the tree it returns. That
 * tree is cached, so a test that rewrites a file already loaded successfully has to call
 * reload_config to see the change. Errors in the configuration surface as ConfigError or
 * ConfigKeyError, while asking for a key the program does not know is a std::logic_error.
 */
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/platform/system.h"
#include "shell/config.h"
#include "shell/settings.h"
#include "shell/settings_file.h"
#include "support/temp_dir.h"
#include "support/test_root.h"

namespace zentrel::shell {
namespace {
namespace fs = std::filesystem;
using testing::TestRoot;

// The delivered configuration's shape as an operator writes it, with the areas under the test root.
std::string delivered_yaml() {
  // Other tests cut or replace pieces of this text by exact match, including indentation and line
  // ends, so a change here can break their search strings.
  return R"(paths:
  incoming: data/incoming
  done: data/done
  default_scan: "~/Desktop"
video_extensions: [".mp4", ".mov", ".m4v", ".webm"]
hubstudio:
  base_url: "http://127.0.0.1:6873"
tiktok:
  upload_url: "http://127.0.0.1:9/upload"
  caption_template: "#fyp"
  schedule:
    enabled: true
    interval_minutes: [25, 35]
    first_offset_minutes: [25, 35]
worker:
  poll_interval_seconds: 5
retry:
  max_attempts: 3
  cooldown_seconds: [120, 180]
schedule:
  inter_video_delay_seconds: [20, 40]
auth:
  enabled: false
web:
  host: 127.0.0.1
  port: 8787
)";
}

// Replaces the first occurrence only. If the line is absent, the expectation records it and
// replace then throws std::out_of_range, so a stale search string cannot pass unnoticed.
std::string config_without(const std::string& line, const std::string& replacement = "") {
  std::string yaml = delivered_yaml();
  auto pos = yaml.find(line);
  EXPECT_NE(pos, std::string::npos) << line;
  return yaml.replace(pos, line.size(), replacement);
}

TEST(Config, MissingRequiredKeyNamesTheDottedKey) {
  struct Case {
    std::string removed;
    std::string replacement;
    std::string read;
    std::string message;
  };
  // The first case puts another key in place of the removed one so that the worker block still
  // exists and the message names the full key. With the block gone altogether, the message stops
  // at "worker".
  const std::vector<Case> cases = {
      {"  poll_interval_seconds: 5\n", "  max_concurrent_accounts: 2\n", "worker.poll_interval_seconds",
       "missing configuration key: worker.poll_interval_seconds"},
      {"  max_attempts: 3\n", "", "retry.max_attempts", "missing configuration key: retry.max_attempts"},
      // A key with a default inside an absent required block names the block.
      {"worker:\n  poll_interval_seconds: 5\n", "", "worker.max_concurrent_accounts", "missing configuration key: worker"},
  };
  for (const auto& c : cases) {
    TestRoot root(testing::ConfigText{config_without(c.removed, c.replacement)});
    try {
      // The reader has to suit the kind of the key: the poll interval may be fractional, the other
      // keys read here are whole numbers.
      if (c.read == "worker.poll_interval_seconds")
        read_number(load_config(), c.read);
      else
        read_int(load_config(), c.read);
      ADD_FAILURE() << "no error for " << c.read;
    } catch (const ConfigKeyError& e) {
      // The whole message is compared, so its wording is part of what the test fixes.
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  TestRoot root(testing::ConfigText{config_without("  done: data/done\n")});
  // Required keys are checked when they are read, not when the file is loaded: without paths.done
  // the store settings fail, while paths.incoming can still be read.
  EXPECT_THROW(read_store_settings(load_config()), ConfigKeyError);
  EXPECT_NO_THROW(read_string(load_config(), "paths.incoming"));
}

TEST(Config, DefaultsOfOptionalKeysAndBlocks) {
  TestRoot root(testing::ConfigText{R"(paths: {incoming: in, done: out}
video_extensions: [".mp4"]
hubstudio: {base_url: "http://h"}
tiktok:
  upload_url: u
  caption_template: c
  music:
    name: Song A
worker: {poll_interval_seconds: 2.5}
retry: {max_attempts: 3, cooldown_seconds: [1, 2]}
schedule: {inter_video_delay_seconds: [1, 2]}
auth:
)"});
  // The auth key is present with nothing under it, which parses as null; its keys still take their
  // defaults, and sign-in is on unless the file turns it off.
  const Json& cfg = load_config();
  EXPECT_TRUE(read_bool(cfg, "auth.enabled"));
  EXPECT_EQ(read_string(cfg, "auth.app_name"), "zentrel");
  EXPECT_EQ(read_int(cfg, "auth.watchdog_interval_seconds"), 300);
  // An optional key with no default comes back without a value, even when its whole block is
  // absent as with log_upload.
  EXPECT_FALSE(read_optional_string(cfg, "auth.base_url"));
  EXPECT_FALSE(read_optional_string(cfg, "log_upload.url"));
  EXPECT_EQ(read_int(cfg, "worker.max_concurrent_accounts"), 5);
  EXPECT_EQ(read_int(cfg, "worker.videos_per_account_concurrent"), 1);
  EXPECT_DOUBLE_EQ(read_number(cfg, "worker.poll_interval_seconds"), 2.5);
  EXPECT_DOUBLE_EQ(read_number(cfg, "hubstudio.timeout_seconds"), 60);
  EXPECT_DOUBLE_EQ(read_number(cfg, "hubstudio.focus_restore_delay_seconds"), 0.8);
  EXPECT_TRUE(read_bool(cfg, "hubstudio.preserve_focus"));
  EXPECT_EQ(read_string(cfg, "tiktok.privacy"), "public");
  EXPECT_FALSE(read_bool(cfg, "tiktok.ai_disclosure"));
  EXPECT_TRUE(read_bool(cfg, "tiktok.content_check"));
  EXPECT_FALSE(read_optional_bool(cfg, "tiktok.commercial_content"));
  EXPECT_EQ(read_string(cfg, "paths.default_scan"), "");
  // No tiktok.schedule block: scheduling is off, ranges at their defaults.
  EXPECT_FALSE(read_bool(cfg, "tiktok.schedule.enabled"));
  auto interval = read_range(cfg, "tiktok.schedule.interval_minutes");
  EXPECT_EQ(interval.low, 25);
  EXPECT_EQ(interval.high, 35);
  // Music: not enabled; favourites default to the configured name.
  EXPECT_FALSE(read_bool(cfg, "tiktok.music.enabled"));
  // This default depends on another key: with no favorites list, the configured music name becomes
  // the single entry.
  EXPECT_EQ(read_string_list(cfg, "tiktok.music.favorites"), std::vector<std::string>{"Song A"});
  auto cooldown = read_range(cfg, "retry.cooldown_seconds");
  EXPECT_EQ(cooldown.low, 1);
  EXPECT_EQ(cooldown.high, 2);
  // Keys the table does not know are a programming error, not a configuration one.
  EXPECT_THROW(read_int(cfg, "worker.no_such_key"), std::logic_error);
}

// Values are never converted to fit the reader: the text "5" is not taken as a number, nor the
// text "yes" as a boolean, although an unquoted yes in YAML is one.
TEST(Config, WrongKindsFailNamingTheKey) {
  TestRoot root(testing::ConfigText{delivered_yaml() + "log_upload: {url: 5}\n"});
  // This is a copy, so the edits below leave the cached tree alone. The log_upload.url mistake is
  // written in the file instead, and is read from the cached tree.
  Json cfg = load_config();
  cfg["worker"]["poll_interval_seconds"] = "5";
  cfg["retry"]["cooldown_seconds"] = Json::array({1});
  cfg["auth"]["enabled"] = "yes";
  // Turns a ConfigKeyError into its text so that each expectation compares one string. Other
  // exceptions pass through and fail the test.
  auto message = [&](auto read) {
    try {
      read();
    } catch (const ConfigKeyError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message([&] { read_number(cfg, "worker.poll_interval_seconds"); }),
            "configuration key worker.poll_interval_seconds: expected a number");
  EXPECT_EQ(message([&] { read_range(cfg, "retry.cooldown_seconds"); }),
            "configuration key retry.cooldown_seconds: expected a list of two numbers");
  EXPECT_EQ(message([&] { read_bool(cfg, "auth.enabled"); }), "configuration key auth.enabled: expected true or false");
  EXPECT_EQ(message([&] { read_optional_string(load_config(), "log_upload.url"); }),
            "configuration key log_upload.url: expected a string");
}

TEST(Config, ABlockCopyIsReadUnderItsDottedName) {
  TestRoot root;
  Json tiktok = load_config()["tiktok"];
  tiktok["content_check"] = false;
  tiktok["music"] = Json{{"enabled", true}, {"name", "Beat"}};
  // The view is told which dotted prefix its block stands for, so readers keep using full names
  // and the defaults keyed by those names still apply: tiktok.privacy is absent from the block and
  // reads as "public".
  ConfigView view(tiktok, "tiktok");
  EXPECT_FALSE(read_bool(view, "tiktok.content_check"));
  EXPECT_TRUE(read_bool(view, "tiktok.music.enabled"));
  EXPECT_EQ(read_string(view, "tiktok.music.name"), "Beat");
  EXPECT_EQ(read_string(view, "tiktok.privacy"), "public");
  // A block nested deeper works the same way, provided the prefix given is its full dotted path.
  EXPECT_TRUE(read_bool(ConfigView(tiktok["schedule"], "tiktok.schedule"), "tiktok.schedule.enabled"));
  EXPECT_TRUE(read_bool(load_config(), "tiktok.content_check"));  // the cached tree is untouched
  // The key itself is known to the program, but it lies outside the view's prefix, which counts as
  // a mistake in the calling code.
  EXPECT_THROW(read_bool(view, "worker.max_concurrent_accounts"), std::logic_error);
}

TEST(Config, YamlScalarsKeepTheirKinds) {
  // Quoting decides the kind: plain yes is a boolean, "yes" is text. 1e3 has no decimal point and
  // stays text, whereas 1_000 and 0x1F are read as 1000 and 31. A date stays text too, and an
  // empty list entry is null.
  Json j = yaml_to_json(R"(b: [true, False, yes, no, on, off]
n: [5, -3, 0x1F, 1_000, 2.5, .5, 1e3, "7", '8']
s: [~, null, , hello, "yes", 2025-03-10]
order: {z: 1, a: 2}
)");
  // Comparing the dumped text rather than the values also reveals the kind of each entry and, for
  // the last case, that keys keep the order of the file.
  EXPECT_EQ(j["b"].dump(), "[true,false,true,false,true,false]");
  EXPECT_EQ(j["n"].dump(), R"([5,-3,31,1000,2.5,0.5,"1e3","7","8"])");
  EXPECT_EQ(j["s"].dump(), R"([null,null,null,"hello","yes","2025-03-10"])");
  EXPECT_EQ(j["order"].dump(), R"({"z":1,"a":2})");
}

// Numbers beyond a double's range and very long scalars once escaped the reader as a crash or as
// std::out_of_range instead of a value or ConfigError.
TEST(Config, OutOfRangeNumbersAndLongScalarsAreRead) {
  // The limit on length falls between the cases below: 100 nines still become a double, close to
  // 1e100, while 300 nines and this run of 300000 digits are kept as text.
  const std::string digits(300000, '1');
  Json j = yaml_to_json("big: 1.e400\ntiny: 1.e-400\nhuge_int: " + std::string(300, '9') + "\nlong: " + digits + "\n");
  // A number too large for a double becomes infinity and one too small becomes zero; neither makes
  // loading fail.
  EXPECT_EQ(j["big"].get<double>(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(j["tiny"].get<double>(), 0.0);
  EXPECT_TRUE(j["huge_int"].is_string());  // longer than any number of a configuration
  EXPECT_EQ(j["long"], digits);
  EXPECT_DOUBLE_EQ(yaml_to_json("n: " + std::string(100, '9'))["n"].get<double>(), 1e100);
}

TEST(Settings, WholeNumbersBeyondAnIntAreRefusedNotWrapped) {
  Json cfg = yaml_to_json(delivered_yaml());
  // This is 2^32 + 1, which cut down to 32 bits would be 1, a believable number of attempts. The
  // value therefore has to be checked before it is narrowed.
  cfg["retry"]["max_attempts"] = 4294967297LL;
  try {
    read_retry_settings(cfg);
    FAIL() << "a value beyond int was accepted";
  } catch (const ConfigKeyError& e) {
    EXPECT_EQ(e.key(), "retry.max_attempts");
  }
  // The largest 32-bit int is still accepted, so the limit is exact. The port below is one less
  // than the smallest int and tests the other end.
  cfg["retry"]["max_attempts"] = 2147483647LL;
  EXPECT_EQ(read_retry_settings(cfg).max_attempts, 2147483647);
  cfg["web"]["port"] = -2147483649LL;
  EXPECT_THROW(read_web_settings(cfg), ConfigKeyError);
}

TEST(Settings, HoldCategoriesMustNameKnownCategories) {
  Json cfg = yaml_to_json(delivered_yaml());
  // The delivered text has no hold_categories key, so this is the default list. A missing key and
  // an empty list mean different things, as the next check shows.
  EXPECT_EQ(read_worker_settings(cfg).hold_categories,
            (std::vector<std::string>{"login_required", "captcha", "hubstudio_kernel"}));
  cfg["worker"]["hold_categories"] = Json::array();
  EXPECT_TRUE(read_worker_settings(cfg).hold_categories.empty()) << "an empty list turns holds off";
  // A known name comes first, so each entry has to be checked, and the message has to quote the
  // one that is not recognised.
  cfg["worker"]["hold_categories"] = Json::array({"captcha", "signed_out"});
  try {
    read_worker_settings(cfg);
    FAIL() << "an unknown category was accepted";
  } catch (const ConfigKeyError& e) {
    EXPECT_EQ(e.key(), "worker.hold_categories");
    EXPECT_NE(std::string(e.what()).find("\"signed_out\""), std::string::npos) << e.what();
  }
}

TEST(Config, CachedBrokenFileIsNotCachedAndRepairIsPickedUp) {
  TestRoot root(testing::ConfigText{"paths: [unclosed\n"});
  // A failed load leaves nothing in the cache, which is why the following calls can use
  // load_config and still see each rewritten file.
  EXPECT_THROW(load_config(), ConfigError);
  root.write_config_text("- a list\n");
  EXPECT_THROW(load_config(), ConfigError);  // the top level must be a mapping
  root.write_config_text("!: &x \n1[2, ]b: *x\n?  value\ncore\n");
  EXPECT_THROW(load_config(), ConfigError);  // an alias inside the node it names once overflowed the stack
  // Each level lists the previous one ten times, so l1 stands for 100 values, l2 for 1000 and l9
  // for ten to the tenth. The loader has to refuse this instead of building the expanded tree.
  std::string bomb = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int level = 1; level < 10; ++level) {  // 400 bytes that expand to ten to the tenth values
    std::string prev = "*l" + std::to_string(level - 1);
    bomb += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [" + prev;
    // Counting starts at 1 because the first of the ten references was written when the list was
    // opened.
    for (int i = 1; i < 10; ++i) bomb += ", " + prev;
    bomb += "]\n";
  }
  root.write_config_text(bomb);
  EXPECT_THROW(load_config(), ConfigError);
  root.write_config_text(delivered_yaml());
  // Held as a reference on purpose: it is read again after the reload below to show that the
  // earlier tree has not been replaced underneath its users.
  const Json& first = load_config();
  EXPECT_EQ(read_int(first, "retry.max_attempts"), 3);
  root.write_config_text(config_without("  max_attempts: 3\n") + "");
  EXPECT_EQ(read_int(load_config(), "retry.max_attempts"), 3);  // cached until a reload
  const Json& second = reload_config();
  EXPECT_THROW(read_int(second, "retry.max_attempts"), ConfigKeyError);
  EXPECT_EQ(read_int(first, "retry.max_attempts"), 3);  // an earlier tree stays valid
  // A reload with the file gone has to report the error rather than fall back to the tree loaded
  // before.
  fs::remove(root.root() / "config" / "publish.yaml");
  EXPECT_THROW(reload_config(), ConfigError);
}

TEST(Config, VideoExtensionsAreLowerCased) {
  std::string yaml = delivered_yaml();
  // The length 6 covers the extension together with its two quotes.
  yaml.replace(yaml.find(R"(".mp4")"), 6, R"(".MP4")");
  TestRoot root(testing::ConfigText{yaml});
  // The result is a std::set, so the order in the file is lost and spellings differing only in
  // case would merge into one entry.
  auto ext = read_store_settings(load_config()).video_extensions;
  EXPECT_EQ(ext, (std::set<std::string>{".mp4", ".mov", ".m4v", ".webm"}));
}

// The file written from typed settings reads back as the same settings, through the program's own
// loading; what is absent stays absent so that the reader's defaults apply.
TEST(SettingsFile, WrittenSettingsReadBackTheSame) {
  Settings s = testing::default_settings();
  // The colon, quotes and # would each be read as YAML syntax if written bare, so this value
  // checks the writer's quoting. The caption below does the same for a line break and non-ASCII
  // text.
  s.paths.default_scan = "~/Videos/demo: \"quoted\" #not-a-comment";
  s.video_extensions = {".mp4", ".MOV"};
  s.hubstudio.timeout_seconds = 2.5;
  s.hubstudio.focus_restore_delay_seconds = 0.8;
  s.tiktok.caption_template = "#fyp 中文\nsecond line";
  // An explicit false has to stay distinct from an unset value, which is why the file must carry
  // it.
  s.tiktok.commercial_content = false;
  s.tiktok.music = {true, std::string("Canción"), {"A", "B"}};
  s.tiktok.schedule = {true, {10, 20}, {5, 6}};
  s.worker.max_concurrent_accounts = 2;
  // Zeros have to survive as zeros and not be taken for missing values that call for a default.
  s.retry = {0, {0, 0}};
  s.schedule.inter_video_delay_seconds = {2, 4};
  s.auth = {true, "zentrel", std::string("http://127.0.0.1:1"), std::nullopt, 7};
  s.logging = {4000, 2};
  s.log_upload.url = "http://127.0.0.1:1/api/upload";
  s.notifications = {false, "/opt/notify"};
  s.web = WebSettings{"127.0.0.1", 8788, 3};

  TestRoot root(s);
  const Settings back = read_settings(load_config());
  // Comparing the generated text covers every field the writer emits. A field it dropped would be
  // absent from both sides, so several fields are also compared directly below.
  EXPECT_EQ(settings_yaml(back), settings_yaml(s));
  EXPECT_EQ(back.paths.default_scan, s.paths.default_scan);
  EXPECT_EQ(back.tiktok.caption_template, s.tiktok.caption_template);
  EXPECT_DOUBLE_EQ(back.hubstudio.focus_restore_delay_seconds, 0.8);
  EXPECT_EQ(back.tiktok.commercial_content, false);
  EXPECT_EQ(back.auth.fallback_url, std::nullopt);
  // The store's reader lower-cases on its own, so .MOV in the settings arrives here as .mov.
  EXPECT_EQ(read_store_settings(load_config()).video_extensions, (std::set<std::string>{".mov", ".mp4"}));

  // Left out: the optional values and the web block; the readers' defaults take their place.
  s.tiktok.commercial_content.reset();
  // Music has a name but no favorites, so the name has to come back as the only favourite.
  s.tiktok.music = {true, std::string("Solo"), {}};
  s.log_upload.url.reset();
  s.web.reset();
  root.write_config(s);
  // The earlier tree is cached, so only a reload shows the file just written.
  const Json& cfg = reload_config();
  EXPECT_FALSE(cfg.contains("web"));
  EXPECT_FALSE(cfg.contains("log_upload"));
  EXPECT_FALSE(cfg["tiktok"].contains("commercial_content"));
  EXPECT_EQ(read_uploader_settings(cfg).music.favorites, std::vector<std::string>{"Solo"});
  // With no web block, the typed settings keep it unset instead of filling in a default one.
  EXPECT_FALSE(read_settings(cfg).web.has_value());
}

TEST(Version, TrimmedOrDefault) {
  {
    // Each root lives in its own scope so that the first is torn down before the second, which has
    // no version text, is set up.
    TestRoot root(testing::ConfigText{delivered_yaml()}, std::string("1.2.3\n"));
    EXPECT_EQ(app_version(), "1.2.3");
  }
  {
    TestRoot root(testing::ConfigText{delivered_yaml()}, std::nullopt);
    EXPECT_EQ(app_version(), "0.0.0");
  }
}

TEST(Locations, DevelopmentRootFromEnvironmentAndAreaFolders) {
  TestRoot root;
  EXPECT_EQ(mode(), Mode::development);
  EXPECT_EQ(PROJECT_ROOT(), root.root());
  EXPECT_EQ(CONFIG_PATH(), root.root() / "config" / "publish.yaml");
  EXPECT_EQ(user_data_root(), root.root());
  const StoreSettings store = read_store_settings(load_config());
  // Relative area paths are resolved against the project root, not the current working directory.
  EXPECT_EQ(store.incoming, root.root() / "data" / "incoming");
  EXPECT_EQ(store.done, root.root() / "data" / "done");
}

TEST(Locations, AbsoluteAreaPathsAreUsedUnchanged) {
  testing::TempDir elsewhere;
  std::string yaml = delivered_yaml();
  // The length 9 is that of "data/done". The new path lies outside the test root, so joining it to
  // the root would show up as a different folder.
  yaml.replace(yaml.find("data/done"), 9, (elsewhere.path() / "finished").string());
  TestRoot root(testing::ConfigText{yaml});
  EXPECT_EQ(read_store_settings(load_config()).done, elsewhere.path() / "finished");
}

TEST(Locations, DataAndLogFoldersUnderHomeOrXdg) {
  TestRoot root;
  if constexpr (zentrel::base::platform::IS_MACOS) {
    EXPECT_EQ(data_dir(), root.home() / "Library" / "Application Support" / "Zentrel");
    EXPECT_EQ(log_dir(), root.home() / "Library" / "Logs" / "Zentrel");
  } else {
    EXPECT_EQ(data_dir(), root.home() / ".local" / "share" / "zentrel");
    EXPECT_EQ(log_dir(), root.home() / ".local" / "state" / "zentrel" / "logs");
    // These overrides last until the end of the block, and the later one for XDG_DATA_HOME wins
    // while it is in scope. With a relative value the result falls back to the folder under home.
    testing::ScopedEnv data("XDG_DATA_HOME", (root.scratch() / "xdg-data").string());
    testing::ScopedEnv state("XDG_STATE_HOME", (root.scratch() / "xdg-state").string());
    EXPECT_EQ(data_dir(), root.scratch() / "xdg-data" / "zentrel");
    EXPECT_EQ(log_dir(), root.scratch() / "xdg-state" / "zentrel" / "logs");
    // A relative XDG folder does not count.
    testing::ScopedEnv relative("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(data_dir(), root.home() / ".local" / "share" / "zentrel");
  }
  // The log folder has to exist by the time its path is handed out, so that a log file can be
  // opened in it.
  EXPECT_TRUE(fs::is_directory(log_dir()));
  EXPECT_EQ(expand_user("~/Desktop"), root.home() / "Desktop");
  // A tilde is expanded only at the start of a path; elsewhere it is an ordinary character.
  EXPECT_EQ(expand_user("a/~"), fs::path("a/~"));
}

TEST(Locations, BundleRecognition) {
  testing::TempDir t;
  fs::create_directories(t / "Zentrel.app" / "Contents" / "MacOS");
  // The argument is the folder holding the executable. Resources was never created here, so an app
  // bundle is recognised by its layout and not by what it contains.
  auto app = locate_bundle(t / "Zentrel.app" / "Contents" / "MacOS");
  EXPECT_EQ(app.mode, Mode::packaged);
  EXPECT_EQ(app.root, t / "Zentrel.app" / "Contents" / "Resources");

  t.write("prefix/share/zentrel/VERSION", "1.0.0");
  fs::create_directories(t / "prefix" / "bin");
  // An installed copy is found by stepping from bin to the neighbouring share/zentrel folder,
  // where the VERSION file was written.
  auto installed = locate_bundle(t / "prefix" / "bin");
  EXPECT_EQ(installed.mode, Mode::packaged);
  EXPECT_EQ(installed.root, t / "prefix" / "share" / "zentrel");

  t.write("proj/config/publish.yaml", "paths: {}\n");
  t.write("proj/VERSION", "1.0.0");
  fs::create_directories(t / "proj" / "src");
  fs::create_directories(t / "proj" / "build" / "bin");
  // The project root lies two levels above the executable's folder, so the search has to climb
  // past build.
  auto dev = locate_bundle(t / "proj" / "build" / "bin");
  EXPECT_EQ(dev.mode, Mode::development);
  EXPECT_EQ(dev.root, t / "proj");
}

}  // namespace
}  // namespace zentrel::shell
