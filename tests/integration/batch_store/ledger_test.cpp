// The posting ledger on a real database file: the one-time import of the old text ledger, the
// look-ups by video, by content and of queued content, commits that fail on a full disk, and the
// schema's forward-only versions.
#include <filesystem>
#include <fstream>
#include <string>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "batch_store/account_holds.h"
#include "batch_store/ledger.h"
#include "support/ledger_events.h"
#include "support/log_capture.h"
#include "support/small_filesystem.h"
#include "support/temp_dir.h"

namespace zentrel::testing {
namespace {

namespace fs = std::filesystem;
namespace bs = zentrel::batch_store;


std::string line(const char* kind, const std::string& batch, const std::string& file, const std::string& sha,
                 const std::string& extra = "") {
  return std::string("{\"event\":\"") + kind + "\",\"container_code\":7,\"batch_id\":\"" + batch +
         "\",\"filename\":\"" + file + "\",\"size\":10,\"sha256\":\"" + sha +
         "\",\"scheduled_at\":null,\"at\":\"2025-03-10T12:00:00\"" + extra + "}";
}

// Counts through a second, read-only connection, so the number covers committed rows only, even
// while a ledger under test still has the file open. A read-only open does not create the file, so
// a missing database throws instead of counting as 0.
std::size_t rows(const fs::path& db) {
  SQLite::Database reader(db.string(), SQLite::OPEN_READONLY);
  return static_cast<std::size_t>(reader.execAndGet("SELECT count(*) FROM ledger_events").getInt64());
}

// Each test gets a fresh directory. dir_ must stay the first member, because db_ and text_ are
// initialised from it. The text ledger has to lie beside the database: the tests hand
// PostingLedger only the database path, and it finds the text by name.
class Ledger : public ::testing::Test {
 protected:
  TempDir dir_;
  fs::path db_ = dir_ / "zentrel.db";
  fs::path text_ = dir_ / bs::TEXT_LEDGER_NAME;
};

// One input file holds every kind of line the import must cope with. Two good events and the whole
// event inside the glued line make 3 rows; the blank line, the broken bytes and the torn tail add
// none.
TEST_F(Ledger, ImportsTheTextLedgerOnceSkippingWhatCannotBeReadAndKeepingAGluedEvent) {
  const std::string good1 = line("clicked", "B1", "01_a.mp4", "aa");
  const std::string good2 = line("posted", "B1", "01_a.mp4", "aa", ",\"url\":\"https://v/1\"");
  // A write cut short, with the next event appended onto the fragment by the old writer.
  const std::string glued = "{\"event\":\"clic" + line("clicked", "B1", "02_b.mp4", "bb");
  // The bytes ff and fe occur nowhere in valid UTF-8, so this line is well-formed JSON around a
  // filename that cannot be read as text.
  const std::string broken_bytes = line("posted", "B1", "03_\xff\xfe.mp4", "cc");
  const std::string torn_tail = "{\"event\":\"clicked\",\"contain";
  // The stream is a temporary, closed and flushed at the end of this statement, so the whole text
  // is on disk before the ledger looks for it. Binary mode keeps each newline at one byte, which
  // the offset below relies on.
  std::ofstream(text_, std::ios::binary) << good1 << "\n" << good2 << "\n\n" << glued << "\n" << broken_bytes << "\n"
                                         << torn_tail;
  // Start of the broken line: each earlier line plus its newline, with 2 after good2 for its
  // newline and the blank line's.
  const std::size_t broken_offset = good1.size() + 1 + good2.size() + 2 + glued.size() + 1;

  // Must exist before the ledger, since the import logs from inside the constructor.
  LogCapture log;
  bs::PostingLedger ledger(db_);

  EXPECT_EQ(rows(db_), 3u);
  // A finished import renames the text ledger with a suffix, so the operator keeps the original
  // lines.
  EXPECT_FALSE(fs::exists(text_));
  EXPECT_TRUE(fs::exists(dir_ / (std::string(bs::TEXT_LEDGER_NAME) + bs::TEXT_LEDGER_IMPORTED_SUFFIX)));
  const auto a = ledger.last_for_video("B1", "01_a.mp4");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->event, bs::LEDGER_POSTED);
  EXPECT_EQ(a->url, "https://v/1");
  const auto b = ledger.last_for_video("B1", "02_b.mp4");
  ASSERT_TRUE(b) << "the click glued onto a torn line is kept";
  EXPECT_EQ(b->event, bs::LEDGER_CLICKED);
  EXPECT_TRUE(log.contains("at byte " + std::to_string(broken_offset))) << "the unreadable line is logged by offset";
  EXPECT_EQ(log.matching("text ledger").size(), 4u) << "glued fragment, broken bytes, torn tail, summary";

  // A later start imports nothing, even when a text ledger shows up again.
  std::ofstream(text_) << line("posted", "B9", "09_z.mp4", "zz") << "\n";
  // The rows already in the database mark the import as done, not the absence of the text file. A
  // second import would raise the count to 4.
  bs::PostingLedger again(db_);
  EXPECT_EQ(rows(db_), 3u);
  EXPECT_TRUE(fs::exists(text_)) << "left as it is";
}

TEST_F(Ledger, ATornLastLineIsSkippedAndTheNextClickIsRecordedAndFound) {
  std::ofstream(text_, std::ios::binary) << line("clicked", "B1", "01_a.mp4", "aa") << "\n{\"event\":\"clic";
  bs::PostingLedger ledger(db_);
  // Appending after a torn import has to start a record of its own. In a text file this click
  // would have been glued onto the fragment.
  ledger.append(ledger_event(bs::LEDGER_CLICKED, 7, "B1", "02_b.mp4", "bb", "2025-03-10T12:10:00"));

  bs::PostingLedger reopened(db_);
  const auto found = reopened.last_for_video("B1", "02_b.mp4");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->event, bs::LEDGER_CLICKED);
  EXPECT_EQ(found->at, "2025-03-10T12:10:00");
  EXPECT_TRUE(reopened.last_for_video("B1", "01_a.mp4"));
  // The imported click and the appended one; the fragment left no row.
  EXPECT_EQ(rows(db_), 2u);
}

TEST_F(Ledger, ContentHistoryTellsPostedUnknownAndQueuedApartPerAccount) {
  bs::PostingLedger ledger(db_);
  // "p" was posted; "u" clicked without an outcome; "f" clicked and failed; "q" waits in a batch.
  ledger.append(ledger_event(bs::LEDGER_CLICKED, 7, "B1", "01_p.mp4", "p", "2025-03-01T10:00:00"));
  ledger.append(ledger_event(bs::LEDGER_POSTED, 7, "B1", "01_p.mp4", "p", "2025-03-01T10:01:00"));
  ledger.append(ledger_event(bs::LEDGER_CLICKED, 7, "B1", "02_u.mp4", "u", "2025-03-01T10:05:00"));
  ledger.append(ledger_event(bs::LEDGER_CLICKED, 7, "B1", "03_f.mp4", "f", "2025-03-01T10:10:00"));
  ledger.append(ledger_event(bs::LEDGER_FAILED, 7, "B1", "03_f.mp4", "f", "2025-03-01T10:11:00"));
  // Content "p" is queued as well as posted, so its history has to report both at once. Both
  // queued videos belong to B2, while the events above belong to B1.
  ledger.record_queued({{"B2", "01_q.mp4", 7, "q", dir_ / "B2", "2025-03-02T09:00:00"},
                        {"B2", "02_p.mp4", 7, "p", dir_ / "B2", "2025-03-02T09:00:00"}});

  const auto p = ledger.content_history(7, "p");
  ASSERT_TRUE(p.posted);
  EXPECT_EQ(p.posted->at, "2025-03-01T10:01:00");
  EXPECT_FALSE(p.unknown_outcome) << "a click followed by its outcome is known";
  ASSERT_EQ(p.queued.size(), 1u);
  EXPECT_EQ(p.queued[0].filename, "02_p.mp4");

  const auto u = ledger.content_history(7, "u");
  EXPECT_FALSE(u.posted);
  ASSERT_TRUE(u.unknown_outcome);
  EXPECT_EQ(u.unknown_outcome->filename, "02_u.mp4");
  // A failure is an outcome too, so the click of "f" is no longer open.
  EXPECT_FALSE(ledger.content_history(7, "f").unknown_outcome);
  EXPECT_EQ(ledger.content_history(7, "q").queued.size(), 1u);

  // The same three contents under account 8 must give an empty history, because a look-up matches
  // on account and content together.
  for (const char* sha : {"p", "u", "q"}) {
    const auto other = ledger.content_history(8, sha);
    EXPECT_FALSE(other.posted || other.unknown_outcome || !other.queued.empty()) << "another account never matches";
  }
  EXPECT_TRUE(ledger.knows_account(7));
  EXPECT_FALSE(ledger.knows_account(8));

  // A click of a queued video takes it out of the queue.
  ledger.append(ledger_event(bs::LEDGER_CLICKED, 7, "B2", "01_q.mp4", "q", "2025-03-02T10:00:00"));
  const auto q = ledger.content_history(7, "q");
  EXPECT_TRUE(q.queued.empty());
  // The click has no outcome yet, so the content moves from queued to unknown instead of dropping
  // out of the history.
  EXPECT_TRUE(q.unknown_outcome);
}

TEST_F(Ledger, ACommitOnAFullDiskFailsWithItsReasonAndLosesNothingCommittedBefore) {
  std::string why_not;
  const auto small = SmallFileSystem::mount(dir_ / "small", 512, why_not);
  // Mounting a file system may not be possible on the machine running the tests; the test is then
  // skipped with the reason, not failed.
  if (!small) GTEST_SKIP() << why_not;
  const fs::path mnt = small->path();

  const fs::path db = mnt / "zentrel.db";
  {
    bs::PostingLedger ledger(db);
    ledger.append(ledger_event(bs::LEDGER_CLICKED, 7, "B1", "01_a.mp4", "aa", "2025-03-10T12:00:00"));
    // Filled only after the first click is committed, so that row has to survive the failure that
    // follows.
    small->fill();
    bs::LedgerEvent big = ledger_event(bs::LEDGER_POSTED, 7, "B1", "01_a.mp4", "aa", "2025-03-10T12:01:00");
    big.url = std::string(64 * 1024, 'u');  // more than the journal's free pages
    try {
      ledger.append(big);
      // ADD_FAILURE records the failure without leaving the test, so the checks after the catch
      // still run.
      ADD_FAILURE() << "the commit on a full disk did not fail";
    } catch (const bs::DatabaseError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("cannot record \"posted\" of 01_a.mp4 in the posting ledger"), std::string::npos) << what;
      // The reason comes from SQLite, whose text for this error is "database or disk is full".
      EXPECT_NE(what.find("full"), std::string::npos) << what;
    }
    // Asked of the same ledger object, which must stay usable after a failed commit.
    const auto last = ledger.last_for_video("B1", "01_a.mp4");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->event, bs::LEDGER_CLICKED) << "no half-written row";
  }
  small->free_space();
  bs::PostingLedger reopened(db);
  reopened.append(ledger_event(bs::LEDGER_POSTED, 7, "B1", "01_a.mp4", "aa", "2025-03-10T12:02:00"));
  EXPECT_EQ(reopened.last_for_video("B1", "01_a.mp4")->event, bs::LEDGER_POSTED);
  // The first click and the post recorded once space was free again; the failed post left nothing.
  EXPECT_EQ(rows(db), 2u);
}

TEST_F(Ledger, ADatabaseOfALaterSchemaIsRefusedAndAnOlderOneIsKept) {
  { bs::PostingLedger ledger(db_); ledger.append(ledger_event(bs::LEDGER_POSTED, 7, "B1", "01_a.mp4", "aa", "t")); }
  {
    // Each direct connection has its own block, so it is closed before the next ledger opens the
    // file.
    SQLite::Database raw(db_.string(), SQLite::OPEN_READWRITE);
    raw.exec("UPDATE schema_version SET version = version + 1");
  }
  // The braces matter: written with parentheses, this statement would declare a new variable named
  // db_ instead of opening the database.
  EXPECT_THROW(bs::PostingLedger{db_}, bs::DatabaseError);
  {
    SQLite::Database raw(db_.string(), SQLite::OPEN_READWRITE);
    raw.exec("UPDATE schema_version SET version = version - 1");
  }
  EXPECT_TRUE(bs::PostingLedger(db_).last_posted(7, "aa")) << "reopening the same version keeps the rows";
}

// Holds live beside the ledger: they outlive a reopen, a newer hold of an account replaces its
// older one, and a database of the version before holds gains them with its rows kept.
TEST_F(Ledger, AccountHoldsOutliveAReopenAndAnOlderDatabaseGainsThem) {
  {
    bs::PostingLedger ledger(db_);
    ledger.append(ledger_event(bs::LEDGER_POSTED, 7, "B1", "01_a.mp4", "aa", "t"));
    // Takes a current database back to version 1 by removing the holds table and the time index
    // and lowering the number. The next ledger opened on the file then has to run the upgrade with
    // a posted row already in place.
    SQLite::Database raw(db_.string(), SQLite::OPEN_READWRITE);
    raw.exec("DROP TABLE account_holds");
    raw.exec("DROP INDEX ledger_events_by_time");
    raw.exec("UPDATE schema_version SET version = 1");
  }
  {
    bs::PostingLedger ledger(db_);
    // The holds work on the ledger's own connection, so the ledger is declared first and outlives
    // them.
    bs::AccountHolds holds(ledger.database());
    holds.hold({7, "tienda", "captcha", "captcha/risk: slider", "2025-03-10T12:00:00", "B1"});
    // Same account as the line above, so three calls leave two holds.
    holds.hold({7, "tienda", "login_required", "login required: redirected", "2025-03-10T13:00:00", "B2"});
    holds.hold({9, "", "hubstudio_kernel", "Chrome[120] 内核不存在", "2025-03-10T12:30:00", "B3"});
  }
  bs::PostingLedger reopened(db_);
  EXPECT_TRUE(reopened.last_posted(7, "aa")) << "the ledger's rows are kept";
  bs::AccountHolds holds(reopened.database());
  const auto all = holds.all();
  ASSERT_EQ(all.size(), 2u);
  // Account 7 leads only because its replacement dates from 13:00, after account 9's 12:30. Its
  // first hold, of 12:00, would have put it second.
  EXPECT_EQ(all[0].container_code, 7) << "newest first";
  EXPECT_EQ(all[0].category, "login_required");
  EXPECT_EQ(all[0].batch_id, "B2");
  EXPECT_EQ(all[1].error, "Chrome[120] 内核不存在");
  EXPECT_EQ(holds.held_codes(), (std::set<int64_t>{7, 9}));
  // Code 9 is asked for twice and 11 was not held, so the result names what was really removed.
  EXPECT_EQ(holds.lift({9, 9, 11}), std::vector<int64_t>{9}) << "only what was held, once";
  EXPECT_FALSE(holds.of(9).has_value());
  EXPECT_TRUE(holds.of(7).has_value());
}

}  // namespace
}  // namespace zentrel::testing
