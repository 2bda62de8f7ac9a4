/*
 * Records posting events and waiting videos in two SQLite tables, and answers questions about them
 * by video, account, content and day. A video enters queued_videos through record_queued and
 * leaves it when append stores an event for it or forget_queued drops it. Events are only added
 * here, never changed, and the highest id counts as the latest, whatever its time says. Look-ups
 * run inside reading() and writes inside their own try blocks, so that SQLite's errors reach
 * callers as DatabaseError.
 */
#include "batch_store/ledger.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include "batch_store/ledger_import.h"
#include "batch_store/ledger_rows.h"
#include "batch_store/logger.h"

namespace zentrel::batch_store {

namespace fs = std::filesystem;

namespace {

// Expects a query with its values bound that selects EVENT_COLUMNS, the columns read_event takes
// from the current row. Further rows are ignored.
std::optional<LedgerEvent> first_event(SQLite::Statement& q) {
  if (!q.executeStep()) return std::nullopt;
  return read_event(q);
}

// Runs a look-up, turning SQLite's failures into the database's error with what was asked.
template <class F>
auto reading(const char* what, F&& f) -> decltype(f()) {
  // A look-up must step its statement and build its whole result inside f, because an error raised
  // after f returns would escape the translation.
  try {
    return f();
  } catch (const DatabaseError&) {
    // Passed on as it is, so the message and details set where it was raised survive.
    throw;
  } catch (const std::exception& e) {
    throw DatabaseError(std::string("cannot read the posting ledger (") + what + "): " + e.what());
  }
}

// Shared by last_posted and content_history, on the connection the caller already holds. It lets
// SQLite's own exceptions out, so it has to be called inside reading().
std::optional<LedgerEvent> latest_posted(SQLite::Database& c, int64_t container_code, const std::string& sha256) {
  SQLite::Statement q(c, std::string("SELECT ") + EVENT_COLUMNS +
                             " FROM ledger_events WHERE container_code = ? AND sha256 = ? AND event = 'posted'"
                             " ORDER BY id DESC LIMIT 1");
  q.bind(1, static_cast<int64_t>(container_code));
  q.bind(2, sha256);
  return first_event(q);
}

}  // namespace

PostingLedger::PostingLedger(fs::path database) : db_(std::make_shared<Database>(std::move(database))) {
  auto c = db_->connection();
  // The folder is taken from db_ because the parameter was moved from in the initialiser.
  import_text_ledger(*c, db_->file().parent_path() / TEXT_LEDGER_NAME);
}

void PostingLedger::append(const LedgerEvent& event) {
  try {
    auto c = db_->connection();
    // IMMEDIATE takes the write lock at the start, so a competing writer is met here and not
    // between the two statements.
    SQLite::Transaction tx(*c, SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement insert(*c, INSERT_EVENT_SQL);
    bind_event(insert, event);
    insert.exec();
    // Deleting nothing is normal: "clicked" has usually removed the row before "posted" or
    // "failed" arrives. Sharing the transaction keeps a video from being both recorded and still
    // queued after a stop.
    SQLite::Statement unqueue(*c, "DELETE FROM queued_videos WHERE batch_id = ? AND filename = ?");
    unqueue.bind(1, event.batch_id);
    unqueue.bind(2, event.filename);
    unqueue.exec();
    // An exception before this point destroys tx uncommitted, which rolls back both the insert and
    // the delete.
    tx.commit();
  } catch (const std::exception& e) {
    throw DatabaseError("cannot record \"" + event.event + "\" of " + event.filename + " in the posting ledger " +
                        file().string() + ": " + e.what(),
                        reports_full_disk(e));
  }
}

std::optional<LedgerEvent> PostingLedger::last_for_video(const std::string& batch_id, const std::string& filename) {
  return reading("a video's last event", [&] {
    auto c = db_->connection();
    SQLite::Statement q(*c, std::string("SELECT ") + EVENT_COLUMNS +
                                " FROM ledger_events WHERE batch_id = ? AND filename = ? ORDER BY id DESC LIMIT 1");
    q.bind(1, batch_id);
    q.bind(2, filename);
    return first_event(q);
  });
}

bool PostingLedger::has_posts_for(int64_t container_code) {
  return reading("posts of an account", [&] {
    auto c = db_->connection();
    SQLite::Statement q(*c, "SELECT EXISTS (SELECT 1 FROM ledger_events WHERE container_code = ? AND event = 'posted')");
    q.bind(1, static_cast<int64_t>(container_code));
    // SELECT EXISTS yields exactly one row, holding 0 or 1, so the step's result needs no check.
    q.executeStep();
    return q.getColumn(0).getInt() != 0;
  });
}

bool PostingLedger::knows_account(int64_t container_code) {
  return reading("events of an account", [&] {
    auto c = db_->connection();
    // The numbered ?1 stands in both subqueries, so one bind fills both. The second one makes an
    // account known while its first videos are still waiting.
    SQLite::Statement q(*c,
                        "SELECT EXISTS (SELECT 1 FROM ledger_events WHERE container_code = ?1)"
                        " OR EXISTS (SELECT 1 FROM queued_videos WHERE container_code = ?1)");
    q.bind(1, static_cast<int64_t>(container_code));
    q.executeStep();
    return q.getColumn(0).getInt() != 0;
  });
}

std::optional<LedgerEvent> PostingLedger::last_posted(int64_t container_code, const std::string& sha256) {
  return reading("posts of a content", [&] {
    auto c = db_->connection();
    return latest_posted(*c, container_code, sha256);
  });
}

ContentHistory PostingLedger::content_history(int64_t container_code, const std::string& sha256) {
  return reading("the history of a content", [&] {
    ContentHistory h;
    auto c = db_->connection();
    h.posted = latest_posted(*c, container_code, sha256);
    {
      // A click whose video has no later event: the program stopped before seeing the outcome.
      SQLite::Statement q(*c, std::string("SELECT ") + EVENT_COLUMNS +
                                  " FROM ledger_events AS e WHERE container_code = ? AND sha256 = ? AND event = 'clicked'"
                                  " AND NOT EXISTS (SELECT 1 FROM ledger_events AS l"
                                  "   WHERE l.batch_id = e.batch_id AND l.filename = e.filename AND l.id > e.id)"
                                  " ORDER BY id DESC LIMIT 1");
      q.bind(1, static_cast<int64_t>(container_code));
      q.bind(2, sha256);
      h.unknown_outcome = first_event(q);
    }
    // Batch and file name settle the order of videos queued in the same second, so the list comes
    // out the same each time.
    SQLite::Statement q(*c,
                        "SELECT batch_id, filename, container_code, sha256, batch_dir, queued_at FROM queued_videos"
                        " WHERE container_code = ? AND sha256 = ? ORDER BY queued_at, batch_id, filename");
    q.bind(1, static_cast<int64_t>(container_code));
    q.bind(2, sha256);
    // The column numbers follow the SELECT list, and the values fill QueuedVideo in the order of
    // its fields. A change to one of the three needs the other two changed as well.
    while (q.executeStep())
      h.queued.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getInt64(),
                          q.getColumn(3).getString(), fs::path(q.getColumn(4).getString()), q.getColumn(5).getString()});
    return h;
  });
}

namespace {

// The day's events lie from its date to the next one: "at" is ISO seconds, and "T" sorts after the
// date's end.
std::string day_end(const std::string& day) { return day + "T~"; }

}  // namespace

int64_t PostingLedger::posts_on_day(int64_t container_code, const std::string& day) {
  return reading("an account's posts of a day", [&] {
    auto c = db_->connection();
    SQLite::Statement q(*c,
                        "SELECT COUNT(*) FROM ledger_events WHERE container_code = ? AND at >= ? AND at < ?"
                        " AND event = 'posted'");
    q.bind(1, static_cast<int64_t>(container_code));
    // Times are compared as text. For "2024-05-01" the range runs up to "2024-05-01T~", and since
    // "~" sorts after the digits, 23:59:59 falls inside and "2024-05-02T00:00:00" outside.
    q.bind(2, day);
    q.bind(3, day_end(day));
    q.executeStep();
    return q.getColumn(0).getInt64();
  });
}

std::vector<std::pair<int64_t, int64_t>> PostingLedger::accounts_posting_on_day(const std::string& day,
                                                                               int64_t at_least) {
  return reading("the posts of a day", [&] {
    std::vector<std::pair<int64_t, int64_t>> out;
    auto c = db_->connection();
    // Groups arise only from matching rows, so an account without posts that day is not listed
    // even when at_least is 0.
    SQLite::Statement q(*c,
                        "SELECT container_code, COUNT(*) FROM ledger_events WHERE at >= ? AND at < ?"
                        " AND event = 'posted' GROUP BY container_code HAVING COUNT(*) >= ? ORDER BY container_code");
    q.bind(1, day);
    q.bind(2, day_end(day));
    q.bind(3, static_cast<int64_t>(at_least));
    while (q.executeStep()) out.emplace_back(q.getColumn(0).getInt64(), q.getColumn(1).getInt64());
    return out;
  });
}

std::vector<std::string> PostingLedger::scheduled_times(int64_t container_code, const std::string& from) {
  return reading("an account's scheduled posts", [&] {
    std::vector<std::string> out;
    auto c = db_->connection();
    // DISTINCT folds a video's click and post into one time, and likewise two videos set for the
    // same minute, so the result counts times, not videos. Events without a schedule drop out,
    // because NULL never satisfies the comparison.
    SQLite::Statement q(*c,
                        "SELECT DISTINCT scheduled_at FROM ledger_events WHERE container_code = ?"
                        " AND event IN ('clicked', 'posted') AND scheduled_at >= ? ORDER BY scheduled_at");
    q.bind(1, static_cast<int64_t>(container_code));
    q.bind(2, from);
    while (q.executeStep()) out.push_back(q.getColumn(0).getString());
    return out;
  });
}

void PostingLedger::record_queued(const std::vector<QueuedVideo>& videos) {
  // Besides saving a transaction, this keeps videos.front() in the error message below valid.
  if (videos.empty()) return;
  try {
    auto c = db_->connection();
    SQLite::Transaction tx(*c, SQLite::TransactionBehavior::IMMEDIATE);
    // OR REPLACE lets a row that clashes with a stored one on a unique key take its place instead
    // of failing the batch.
    SQLite::Statement insert(*c,
                             "INSERT OR REPLACE INTO queued_videos"
                             " (batch_id, filename, container_code, sha256, batch_dir, queued_at) VALUES (?, ?, ?, ?, ?, ?)");
    for (const auto& v : videos) {
      insert.bind(1, v.batch_id);
      insert.bind(2, v.filename);
      insert.bind(3, static_cast<int64_t>(v.container_code));
      insert.bind(4, v.sha256);
      insert.bind(5, v.batch_dir.string());
      insert.bind(6, v.queued_at);
      insert.exec();
      // SQLite refuses new bindings on a statement that has run until it is reset.
      insert.reset();
    }
    tx.commit();
  } catch (const std::exception& e) {
    throw DatabaseError("cannot record the queued videos of batch " + videos.front().batch_id + " in " +
                        file().string() + ": " + e.what());
  }
}

void PostingLedger::forget_queued(const std::string& batch_id, const std::string& filename) {
  try {
    auto c = db_->connection();
    // A single statement commits by itself, and a row already gone is no error.
    SQLite::Statement q(*c, "DELETE FROM queued_videos WHERE batch_id = ? AND filename = ?");
    q.bind(1, batch_id);
    q.bind(2, filename);
    q.exec();
  } catch (const std::exception& e) {
    throw DatabaseError("cannot update the queued videos in " + file().string() + ": " + e.what());
  }
}

fs::path posting_ledger_path() { return database_path(); }

}  // namespace zentrel::batch_store
