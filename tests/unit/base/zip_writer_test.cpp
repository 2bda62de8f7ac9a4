// The in-memory ZIP writer, read back by Python's zipfile.
#include "base/zip_writer.h"

#include <gtest/gtest.h>

#include <random>

#include "support/temp_dir.h"
#include "support/zip_contents.h"

namespace {

using zentrel::base::ZipWriter;
using zentrel::testing::inspect_zip_bytes;
using zentrel::testing::member_names;
using zentrel::testing::TempDir;

// The name passed in, not the name of the file on disk, becomes the member's name, and an empty
// member is kept in the list with size 0.
TEST(ZipWriter, MembersKeepOrderNamesAndContent) {
  TempDir dir;
  auto file = dir.write("shot.png", std::string(5000, 'p'));
  ZipWriter zip;
  zip.add("job.json", "{\"job_id\": \"批次_20250310_120000\"}");
  zip.add_file("_shots/00_视频.mp4/01_loaded.png", file);
  zip.add("worker.log.tail__app.log", "");
  auto bytes = zip.finish();

  auto members = inspect_zip_bytes(bytes);
  // An ASSERT, because the checks below index the first three members.
  ASSERT_EQ(member_names(members),
            (std::vector<std::string>{"job.json", "_shots/00_视频.mp4/01_loaded.png",
                                      "worker.log.tail__app.log"}));
  EXPECT_EQ(members[0].text, "{\"job_id\": \"批次_20250310_120000\"}");
  EXPECT_EQ(members[1].text, std::string(5000, 'p'));
  EXPECT_EQ(members[2].size, 0u);
  // Images go in stored (they are compressed already), everything else deflated.
  EXPECT_TRUE(members[0].deflated);
  EXPECT_FALSE(members[1].deflated);
  EXPECT_TRUE(members[2].deflated);
}

TEST(ZipWriter, OnlyImageNamesAreStored) {
  ZipWriter zip;
  // The last extension decides, whatever its case: "b.PNG" is stored, while "e.png.txt" and the
  // bare name "png" are deflated.
  for (const char* name : {"a/b.PNG", "c.jpg", "d.Jpeg", "e.png.txt", "f.html", "png", "g.json"})
    zip.add(name, std::string(3000, 'z'));
  auto members = inspect_zip_bytes(zip.finish());
  std::vector<bool> deflated;
  for (const auto& m : members) {
    deflated.push_back(m.deflated);
    EXPECT_EQ(m.text, std::string(3000, 'z')) << m.name;
  }
  EXPECT_EQ(deflated, (std::vector<bool>{false, false, false, true, true, true, true}));
}

TEST(ZipWriter, SizeIsTheBytesWrittenSoFar) {
  // Random bytes do not compress, so each member must grow the archive by at least its size.
  std::mt19937 rng(7);
  std::string noise(200000, '\0');
  for (auto& c : noise) c = static_cast<char>(rng());
  ZipWriter zip;
  EXPECT_LT(zip.size(), 100u);
  zip.add("a.bin", noise);
  const auto after_one = zip.size();
  // A lower bound only, since the member's header and the compressor's own overhead come on top of
  // the 200000 bytes.
  EXPECT_GE(after_one, noise.size());
  zip.add("b.bin", noise);
  EXPECT_GE(zip.size(), after_one + noise.size());
  const auto before_finish = zip.size();
  auto bytes = zip.finish();
  EXPECT_EQ(bytes.compare(0, before_finish, bytes, 0, before_finish), 0);
  EXPECT_GT(bytes.size(), before_finish);  // the central directory comes last
  EXPECT_EQ(inspect_zip_bytes(bytes, 0).size(), 2u);
}

// A failed add_file must leave nothing behind, so that a caller can catch the error and go on with
// the same archive. A header appended before the file proved readable would show as a larger size,
// and would leave a broken member among the good ones.
TEST(ZipWriter, UnreadableFileLeavesArchiveUnchanged) {
  TempDir dir;
  ZipWriter zip;
  zip.add("first.txt", "x");
  const auto size = zip.size();
  EXPECT_THROW(zip.add_file("missing.png", dir / "missing.png"), std::filesystem::filesystem_error);
  EXPECT_EQ(zip.size(), size);
  // The member added before the failure is still readable, and the missing file leaves no entry.
  EXPECT_EQ(member_names(inspect_zip_bytes(zip.finish())), std::vector<std::string>{"first.txt"});
}

}  // namespace
