/*
 * Checks the base helpers for atomic file writes, moving paths, UTF-8 text, JSON from outside and
 * the log line format. The tests share no state: those that need files work in a TempDir of their
 * own, and the log test reads its lines back through a LogCapture. Where a helper has many edge
 * cases, a table of inputs and expected results runs through one loop, and the case is streamed
 * into the failure message so that a broken row can be told from the others.
 */
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "base/atomic_file.h"
#include "base/fs_move.h"
#include "base/json_read.h"
#include "base/log.h"
#include "base/text.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace zentrel::base {
namespace {
namespace fs = std::filesystem;

TEST(AtomicFile, ReplacesWholeFileAndLeavesNoTemporary) {
  testing::TempDir dir;
  auto path = dir / "job.json";
  write_file_atomic(path, "first version, longer than the second");
  // The new content is shorter than the old and holds a NUL, so left-over bytes of the first write
  // or a stop at the NUL would both show. The length is spelled out (6 + 1 + 5 = 12) because a
  // string built from the bare literal would end at the NUL.
  write_file_atomic(path, std::string("second\0bytes", 12));
  EXPECT_EQ(read_file(path), std::string("second\0bytes", 12));
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"job.json"});

  // A name using the file system's whole length still gets its atomic write.
  const std::string longest(255, 'v');
  // Linux file systems commonly allow 255 bytes in a name, so a temporary named as the target plus
  // a suffix would be too long to create.
  write_file_atomic(dir / longest, "x");
  EXPECT_EQ(read_file(dir / longest), "x");
}

TEST(AtomicFile, FailuresAreFileSystemErrors) {
  testing::TempDir dir;
  // A try block instead of EXPECT_THROW, because the error code inside the exception is checked
  // too.
  try {
    read_file(dir / "missing.json");
    FAIL() << "no error";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
  }
  EXPECT_THROW(write_file_atomic(dir / "no-such-folder" / "x", "x"), fs::filesystem_error);
}

TEST(FsMove, MovesFilesAndFoldersKeepingLinks) {
  testing::TempDir dir;
  dir.write("src/a.mp4", "video");
  dir.write("batch/job.json", "{}");
  // The link's target is relative, so it still points at the job.json beside it once the folder
  // has moved.
  fs::create_symlink("job.json", dir / "batch" / "link");
  move_path(dir / "src" / "a.mp4", dir / "dst.mp4");
  EXPECT_EQ(testing::read_file(dir / "dst.mp4"), "video");
  EXPECT_FALSE(fs::exists(dir / "src" / "a.mp4"));
  move_path(dir / "batch", dir / "moved");
  EXPECT_TRUE(fs::is_symlink(dir / "moved" / "link"));
  EXPECT_FALSE(fs::exists(dir / "batch"));
  EXPECT_THROW(move_path(dir / "gone", dir / "x"), fs::filesystem_error);
}

TEST(FsMove, CopiesAcrossFileSystems) {
  testing::TempDir dir;
  struct stat a {}, b {};
  // Different st_dev values mean two file systems, where a plain rename fails and the move has to
  // copy and then delete. On a single device the test would pass without touching that path, so it
  // is skipped.
  if (::stat("/dev/shm", &b) != 0 || ::stat(dir.path().c_str(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  dir.write("batch/01_a.mp4", "video");
  dir.write("batch/_done/02_b.mp4", "other");
  fs::create_symlink("01_a.mp4", dir / "batch" / "link");
  // This target lies outside the TempDir, so it is removed by hand at the end; the process id
  // keeps test runs going on at the same time apart.
  fs::path target = fs::path("/dev/shm") / ("zentrel-move-" + std::to_string(::getpid()));
  move_path(dir / "batch", target);
  EXPECT_FALSE(fs::exists(dir / "batch"));
  EXPECT_EQ(testing::read_file(target / "_done" / "02_b.mp4"), "other");
  EXPECT_TRUE(fs::is_symlink(target / "link"));
  // The link must arrive with its own text, neither followed and copied as a video nor rewritten
  // to an absolute path.
  EXPECT_EQ(fs::read_symlink(target / "link"), "01_a.mp4");
  fs::remove_all(target);
}

TEST(Text, CodePointsLettersAndTrim) {
  // Lengths count code points, not bytes: these four take 1 + 2 + 3 + 4 = 10 bytes. Cutting to 3
  // below therefore keeps 6 bytes and never splits a character.
  EXPECT_EQ(utf8_length("añ中🎵"), 4u);
  EXPECT_EQ(utf8_truncate("añ中🎵x", 3), "añ中");
  EXPECT_EQ(utf8_truncate("ab", 5), "ab");
  EXPECT_EQ(utf8_length("a\xff"), 2u);  // an invalid byte counts once
  EXPECT_FALSE(is_valid_utf8("a\xff"));
  EXPECT_TRUE(is_valid_utf8("añ中"));

  struct Case {
    const char* text;
    bool letter_or_digit;
  };
  for (Case c : std::vector<Case>{{"a", true}, {"É", true}, {"中", true}, {"٣", true}, {"½", true},
                                  {"ß", true}, {"_", false}, {"-", false}, {".", false}, {" ", false},
                                  {"\xcc\x81", false} /* combining acute */, {"🎵", false}}) {
    // Each text in the table is a single code point, so the callback's last value is the one to
    // classify; -2 would remain only if the callback never ran.
    int32_t cp = -2;
    for_each_code_point(c.text, [&](int32_t p, std::string_view) { cp = p; });
    EXPECT_EQ(is_letter_or_digit(cp), c.letter_or_digit) << c.text;
  }
  EXPECT_TRUE(is_all_letters_or_digits("abc123中"));
  EXPECT_FALSE(is_all_letters_or_digits("abc 1"));
  // Empty text is refused, although "all letters" would hold for it in the strict logical sense.
  EXPECT_FALSE(is_all_letters_or_digits(""));

  // Unicode spaces such as U+3000 and U+00A0 are trimmed along with the ASCII ones, but only at
  // the two ends.
  EXPECT_EQ(trim(" \t\u3000 1.2.3\n \u00a0"), "1.2.3");
  EXPECT_EQ(trim("a b"), "a b");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(lower_ascii("MP4.Mov É"), "mp4.mov É");
}

// What another program sends (a path, a header, a page's text) stays on its own log line, and the
// escapes read back unambiguously.
TEST(Text, OutsideTextIsEscapedForOneLogLine) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"/x\n2099-01-01 00:00:00,000 ERROR worker.batch FORGED", "/x\\n2099-01-01 00:00:00,000 ERROR worker.batch FORGED"},
      {"a\r\nb", "a\\r\\nb"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {std::string("nul\0here", 8), "nul\\x00here"},
      {"tab\there\x7f", "tab\\there\\x7f"},
      {"bad \xff\xfe byte", "bad \\xff\\xfe byte"},
      {"cut \xe4\xb8", "cut \\xe4\\xb8"},                   // a sequence cut short
      {"\xc0\xaf overlong", "\\xc0\\xaf overlong"},         // an overlong '/'
      {"sep\u2028line\u0085next", "sep\\u2028line\\u0085next"},
      {"中文 ñ 🎵 \"quoted\"", "中文 ñ 🎵 \"quoted\""},     // ordinary text unchanged
  };
  for (const auto& c : cases) {
    const std::string escaped = escape_control(c.in);
    EXPECT_EQ(escaped, c.out) << c.out;
    EXPECT_TRUE(is_valid_utf8(escaped)) << c.out;
  }
}

TEST(OutsideJson, NestingBoundAndCheckedNumbers) {
  // 64 levels are the deepest accepted, and 65 are refused. The dump is 64 + 64 = 128 characters
  // long.
  EXPECT_EQ(parse_outside_json(std::string(64, '[') + std::string(64, ']')).dump().size(), 128u);
  EXPECT_THROW(parse_outside_json(std::string(65, '[') + std::string(65, ']')), JsonTooDeep);
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  EXPECT_THROW(parse_outside_json(objects), JsonTooDeep);  // refused while reading: never closed
  EXPECT_THROW(parse_outside_json(std::string(200000, '[') + std::string(200000, ']')), JsonTooDeep);
  // Shallow but broken text still raises the JSON library's own parse_error, so a caller has both
  // kinds of failure to handle.
  EXPECT_THROW(parse_outside_json("{\"a\": [1, 2"), nlohmann::ordered_json::parse_error);
  EXPECT_EQ(parse_outside_json("{\"a\": \"[[[[\"}")["a"], "[[[[");  // brackets in text do not count

  struct Number {
    const char* json;
    std::optional<std::int64_t> whole;
  };
  // A number written as a float counts when it is whole and fits: 3.0 gives 3, but 9.3e18 lies
  // above the int64 maximum of about 9.22e18. Digits inside a JSON string are not converted.
  for (const Number& n : std::vector<Number>{{"7", 7},
                                             {"-32001", -32001},
                                             {"3.0", 3},
                                             {"-1.6e61", std::nullopt},
                                             {"1e300", std::nullopt},
                                             {"9223372036854775807", INT64_MAX},
                                             {"18446744073709551615", std::nullopt},
                                             {"9.3e18", std::nullopt},
                                             {"2.5", std::nullopt},
                                             {"\"12\"", std::nullopt},
                                             {"null", std::nullopt}}) {
    EXPECT_EQ(whole_number(nlohmann::ordered_json::parse(n.json)), n.whole) << n.json;
  }
  const auto reply = nlohmann::ordered_json::parse(R"({"code": -1.6e61, "small": -32000, "big": 3000000000})");
  EXPECT_EQ(int_field(reply, "code", 0), 0);
  EXPECT_EQ(int_field(reply, "small", 0), -32000);
  // 3000000000 is above 2147483647, the top of a 32-bit int, so the fallback comes back instead of
  // a wrapped value. An absent key, or a reply that is not an object, is answered the same way.
  EXPECT_EQ(int_field(reply, "big", -1), -1);
  EXPECT_EQ(int_field(reply, "absent", 5), 5);
  EXPECT_EQ(int_field(nlohmann::ordered_json::array(), "code", 9), 9);

  EXPECT_EQ(excerpt("short"), "short");
  // The dots are added on top of the limit: 10 characters are kept and the result is 13 long.
  EXPECT_EQ(excerpt(std::string(500, 'x') + "\n", 10), std::string(10, 'x') + "...");
  EXPECT_EQ(excerpt("a\nb"), "a\\nb");
}

TEST(Log, LineFormatAndLevelNames) {
  testing::LogCapture capture;
  auto lg = log::get("base_test");
  lg->warn("create_batch: symlink {} -> {}", "a", log::bracketed({"1", "null"}));
  lg->info("plain");
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  // "YYYY-MM-DD HH:MM:SS,mmm LEVEL name message"
  const std::string& line = lines[0];
  // Stops the test here if the line is short, since the fixed positions below would read past its
  // end.
  ASSERT_GT(line.size(), 24u);
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18, 20, 21, 22})
    EXPECT_TRUE(line[i] >= '0' && line[i] <= '9') << line;
  EXPECT_EQ(line[4], '-');
  EXPECT_EQ(line[10], ' ');
  EXPECT_EQ(line[19], ',');
  // The first 23 characters are the time stamp, which differs from run to run; everything after
  // them is fixed.
  EXPECT_EQ(line.substr(23), " WARNING base_test create_batch: symlink a -> [1, null]");
  EXPECT_EQ(lines[1].substr(23), " INFO base_test plain");
}

}  // namespace
}  // namespace zentrel::base
