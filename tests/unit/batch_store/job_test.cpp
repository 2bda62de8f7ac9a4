/*
 * Checks how a batch's job.json is written and read, and how batch and product names are built and
 * recognised. A Job goes through write_job into a folder and comes back through read_job, with
 * Python's json module as the reference for the exact bytes; dump_job gives text to inspect
 * without a file. Reading fills absent optional fields with defaults, taking the creation time
 * from the clock passed in. It tells a record that is there but unusable (JobInvalid) from one
 * that is not there (JobNotFound).
 */
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "batch_store/job.h"
#include "support/fake_time.h"
#include "support/temp_dir.h"

namespace zentrel::batch_store {
namespace {
namespace fs = std::filesystem;

// Builds a record whose texts hold the characters on which JSON writers tend to differ. One video
// is done and the other failed, so fields that belong only to a failure are seen both present and
// absent.
Job sample_job() {
  Job job;
  job.job_id = "Ventas verano_Tienda_Ñandú_20250310_120000";
  job.account_name = "Tienda Ñandú 中文 \"quoted\" \\ back";
  // Too large for 32 bits, so a narrower type anywhere on the way would change it.
  job.container_code = 123456789012;
  job.created_at = "2025-03-10T12:00:00";
  job.status = JobStatus::running;
  VideoItem a;
  a.filename = "1729384756_01_blue.mp4";
  // Python's writer with ensure_ascii=False escapes quotes, backslashes and characters below 0x20,
  // but leaves 0x7f, U+2028 and "</script>" as they are. A writer that escapes more than that
  // would fail the byte comparison.
  a.caption = "línea 1\nlínea 2\t#fyp 🎵 \x01\x1f\x7f \u2028 </script>";
  a.product_id = "1729384756";
  a.scheduled_at = "2025-03-10T14:05";
  a.status = VideoStatus::done;
  a.attempts = 2;
  a.posted_url = "https://example.test/v/1";
  // Not a time at all: the round trip keeps this text, which shows that reading neither parses nor
  // tidies the field.
  a.started_at = "kept as read";
  VideoItem b;
  b.filename = "02_clip.mp4";
  b.caption = "";
  b.status = VideoStatus::failed;
  b.error = "attempt 3: PublishError: no \"Post\" button";
  b.category = base::FailureCategory::other;
  job.videos = {a, b};
  job.music_name = "Canción";
  job.skip_music = true;
  job.content_check = false;
  job.cancel_requested = true;
  return job;
}

// Python's own reader and writer are the reference for the stored form.
std::string python_redump(const fs::path& file) {
  fs::path out = file.parent_path() / "python.json";
  // Python's dict keeps the order of the keys it read, so the output repeats our order and a
  // difference can only come from spacing, escaping or the form of a value.
  std::string cmd = "python3 -c 'import json,sys; r=json.load(open(sys.argv[1],encoding=\"utf-8\")); "
                    "open(sys.argv[2],\"w\",encoding=\"utf-8\").write(json.dumps(r, indent=2, ensure_ascii=False))' '" +
                    file.string() + "' '" + out.string() + "'";
  int rc = std::system(cmd.c_str());
  // An EXPECT, because an ASSERT returns without a value and does not compile in a function that
  // returns a string.
  EXPECT_EQ(rc, 0) << cmd;
  return testing::read_file(out);
}

TEST(JobFile, MatchesPythonJsonDumpsByteForByte) {
  testing::TempDir dir;
  // A batch without videos covers the empty list, which has to stay on one line as [] despite the
  // indentation.
  Job empty_batch;
  empty_batch.job_id = "Publish_x_20250310_120000";
  empty_batch.account_name = "x";
  empty_batch.created_at = "2025-03-10T12:00:00";
  for (const Job& job : {sample_job(), empty_batch}) {
    write_job(job, dir.path());
    std::string ours = testing::read_file(dir / "job.json");
    EXPECT_EQ(ours, python_redump(dir / "job.json"));
    // json.dumps ends without a newline, so the stored file does too.
    EXPECT_NE(ours.back(), '\n');
  }
  // Spot checks of the form itself.
  std::string text = dump_job(sample_job());
  EXPECT_NE(text.find("\"account_name\": \"Tienda Ñandú 中文 \\\"quoted\\\" \\\\ back\""), std::string::npos);
  EXPECT_NE(text.find("\\u0001\\u001f\x7f"), std::string::npos);
  EXPECT_NE(dump_job(Job{}).find("\"videos\": [],"), std::string::npos);
}

TEST(JobFile, RoundTripKeepsBytesDropsUnknownKeysAndFillsDefaults) {
  testing::TempDir dir;
  write_job(sample_job(), dir.path());
  std::string first = testing::read_file(dir / "job.json");
  // The record already has a creation time, so the system clock passed here must not replace it;
  // otherwise the bytes would differ.
  write_job(read_job(dir.path(), base::system_clock()), dir.path());
  EXPECT_EQ(testing::read_file(dir / "job.json"), first);

  testing::FakeTime fake;  // noon in the schedule zone
  dir.write("b/job.json", R"({"extra": {"a": 1}, "job_id": "j", "account_name": "A", "container_code": 7,
    "videos": [{"filename": "f.mp4", "caption": "c", "unknown": true}]})");
  // Only the required fields are given here, so the checks below are the defaults: pending, no
  // attempts, content check on, music not skipped, and the fake clock's noon as creation time.
  Job job = read_job(dir / "b", fake.clock);
  EXPECT_EQ(job.created_at, "2025-03-10T12:00:00");
  EXPECT_EQ(job.status, JobStatus::pending);
  EXPECT_TRUE(job.content_check);
  EXPECT_FALSE(job.skip_music);
  ASSERT_EQ(job.videos.size(), 1u);
  EXPECT_EQ(job.videos[0].status, VideoStatus::pending);
  EXPECT_EQ(job.videos[0].attempts, 0);
  write_job(job, dir / "b");
  std::string rewritten = testing::read_file(dir / "b" / "job.json");
  // Unknown keys are tolerated on reading but not carried along, so rewriting a record loses them
  // for good.
  EXPECT_EQ(rewritten.find("extra"), std::string::npos);
  EXPECT_EQ(rewritten.find("unknown"), std::string::npos);
}

// The category sits right after the error it belongs to and only where there is one; a name this
// program does not know (a later version's) never makes the record unreadable.
TEST(JobFile, FailureCategoryBesideItsTextAndUnknownNamesReadAsNone) {
  const std::string text = dump_job(sample_job());
  // The search text includes the line break and indentation, which pins the category to the line
  // directly after its error.
  EXPECT_NE(text.find("\"error\": \"attempt 3: PublishError: no \\\"Post\\\" button\",\n      \"category\": \"other\",\n"),
            std::string::npos)
      << text;
  // The first and last occurrence being the same means there is just one, as the check above has
  // already found it.
  EXPECT_EQ(text.find("\"category\""), text.rfind("\"category\""));  // the done video has none

  testing::TempDir dir;
  dir.write("j/job.json", R"({"job_id": "j", "account_name": "A", "container_code": 7, "created_at": "x",
    "videos": [{"filename": "a.mp4", "caption": "", "status": "failed", "error": "e", "category": "music_not_found"},
               {"filename": "b.mp4", "caption": "", "status": "failed", "error": "e", "category": "from_the_future"},
               {"filename": "c.mp4", "caption": "", "status": "failed", "error": "e", "category": 3}]})");
  const Job job = read_job(dir / "j", base::system_clock());
  ASSERT_EQ(job.videos.size(), 3u);
  EXPECT_EQ(job.videos[0].category, base::FailureCategory::music_not_found);
  // An unknown category, or one of the wrong type, reads as none and the rest of the video is
  // kept. A status is stricter: an unknown one makes read_job refuse the whole record.
  EXPECT_EQ(job.videos[1].category, std::nullopt);
  EXPECT_EQ(job.videos[2].category, std::nullopt);
  EXPECT_EQ(job.videos[1].error, "e");
}

TEST(JobFile, UnreadableRecordsAreRefused) {
  const std::string ok_video = R"({"filename": "f", "caption": "c"})";
  // Types are not converted: "1" is no code, "2" no attempt count and "no" no boolean. Text that
  // is not JSON at all, such as a half-written or empty file, is reported as JobInvalid too, so a
  // caller need not handle the parser's own errors.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"no job_id", R"({"account_name": "A", "container_code": 1})"},
      {"no account_name", R"({"job_id": "j", "container_code": 1})"},
      {"no container_code", R"({"job_id": "j", "account_name": "A"})"},
      {"code as text", R"({"job_id": "j", "account_name": "A", "container_code": "1"})"},
      {"code as float", R"({"job_id": "j", "account_name": "A", "container_code": 1.5})"},
      {"job_id null", R"({"job_id": null, "account_name": "A", "container_code": 1})"},
      {"unknown status", R"({"job_id": "j", "account_name": "A", "container_code": 1, "status": "paused"})"},
      {"bool as text", R"({"job_id": "j", "account_name": "A", "container_code": 1, "skip_music": "no"})"},
      {"videos not a list", R"({"job_id": "j", "account_name": "A", "container_code": 1, "videos": {}})"},
      {"video without caption",
       R"({"job_id": "j", "account_name": "A", "container_code": 1, "videos": [{"filename": "f"}]})"},
      {"video status unknown", R"({"job_id": "j", "account_name": "A", "container_code": 1, "videos": [{"filename": "f", "caption": "c", "status": "source_missing"}]})"},
      {"attempts as text", R"({"job_id": "j", "account_name": "A", "container_code": 1, "videos": [{"filename": "f", "caption": "c", "attempts": "2"}]})"},
      {"not an object", R"(["job_id"])"},
      {"half written", R"({"job_id": "j", "account_name": "A", "contai)"},
      {"empty file", ""},
      {"invalid UTF-8", "{\"job_id\": \"\xff\", \"account_name\": \"A\", \"container_code\": 1}"},
  };
  testing::TempDir dir;
  for (const auto& [name, text] : cases) {
    // The same file is overwritten on each round, so the case name in the message is what
    // identifies a failure.
    dir.write("b/job.json", text);
    EXPECT_THROW(read_job(dir / "b", base::system_clock()), JobInvalid) << name;
  }
  // A missing folder, a folder without job.json and a plain file in the folder's place all count
  // as not found, not as invalid.
  EXPECT_THROW(read_job(dir / "missing", base::system_clock()), JobNotFound);
  fs::create_directories(dir / "empty");
  try {
    read_job(dir / "empty", base::system_clock());
    FAIL();
  } catch (const JobNotFound& e) {
    // The caught object is needed here, since JobNotFound must also be recognised by
    // is_vanished_error.
    EXPECT_TRUE(is_vanished_error(e));
  }
  dir.write("file", "x");
  EXPECT_THROW(read_job(dir / "file", base::system_clock()), JobNotFound);  // not a folder at all
}

TEST(Names, ProductIds) {
  // The id is the run of ASCII digits at the very start, ended by "_". Runs of 10 and 14 digits
  // pass and one of 9 does not; what follows the "_" does not matter and may be empty.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"1729384756_blue.mp4", "1729384756"},
      {"17293847561234_a_b.mov", "17293847561234"},
      {"172938475_blue.mp4", std::nullopt},   // nine digits
      {"1729384756.mp4", std::nullopt},       // no "_"
      {"17293a4756_blue.mp4", std::nullopt},  // a letter among them
      {"_1729384756.mp4", std::nullopt},
      {"1729384756_", "1729384756"},
      {"1729384756_x.tar.gz", "1729384756"},
      {"١٢٣٤٥٦٧٨٩٠_x.mp4", std::nullopt},  // other scripts' digits are not product ids
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(parse_product_id(name), expected) << name;
}

TEST(Names, SanitisedAccountsAndBatchNames) {
  // Letters and digits of any script stay, as do "_" and "-"; any other character in these names
  // becomes one "_". The four-byte emoji gives a single "_", and so does the invalid byte.
  EXPECT_EQ(sanitize_name("Tienda.Ñandú José"), "Tienda_Ñandú_José");
  EXPECT_EQ(sanitize_name("店铺-A_1 中文/x"), "店铺-A_1_中文_x");
  EXPECT_EQ(sanitize_name("a🎵b\xff"), "a_b_");
  auto t = base::parse_local_datetime("2025-03-10T09:08:07");
  // The account is sanitised first, so "Mi tienda.mx" becomes "Mi_tienda_mx", and the time follows
  // as date and time of day with zeros kept: 09:08:07 gives 090807.
  EXPECT_EQ(build_job_id("Mi tienda.mx", *t), "Publish_Mi_tienda_mx_20250310_090807");
  testing::FakeTime fake;
  EXPECT_EQ(build_job_id("a", fake.seams().schedule_now()), "Publish_a_20250310_120000");
  // The stamp is eight digits, "_" and six digits; a "-" in the middle or a date of seven digits
  // is not taken for one.
  EXPECT_TRUE(has_batch_stamp("clips_a_20250310_120000"));
  EXPECT_FALSE(has_batch_stamp("clips_a_20250310-120000"));
  EXPECT_FALSE(has_batch_stamp("clips_a_2025031_120000"));
  EXPECT_FALSE(has_batch_stamp("clips"));
}

}  // namespace
}  // namespace zentrel::batch_store
