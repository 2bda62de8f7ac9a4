#pragma once
// The posting ledger: every click on Post and its outcome, whatever happens to the batch folders,
// and the content of every video waiting in a batch. Rows of the program's database (database.h):
// an event is committed and on the medium before append() returns, so a click is never made
// without its record, and a stop at any instant leaves either the whole row or none.
//
// Every look-up is one indexed query on a connection of the calling thread; none reads history as
// a whole, so look-ups stay fast and small at any age of the ledger. Callable from any thread.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "batch_store/content_hash.h"
#include "batch_store/database.h"

namespace zentrel::batch_store {

struct LedgerEvent {
  std::string event;  // "clicked", "posted" or "failed"
  int64_t container_code = 0;
  std::string batch_id;
  std::string filename;
  uint64_t size = 0;
  std::string sha256;  // of the file's content, lower-case hex
  std::optional<std::string> scheduled_at;
  std::string at;                     // when it happened, schedule-zone ISO seconds
  std::optional<std::string> url;     // "posted"
  std::optional<std::string> error;   // "failed"
};

inline constexpr const char* LEDGER_CLICKED = "clicked";
inline constexpr const char* LEDGER_POSTED = "posted";
inline constexpr const char* LEDGER_FAILED = "failed";

// A video recorded with its content when its batch was made.
struct QueuedVideo {
  std::string batch_id;
  std::string filename;
  int64_t container_code = 0;
  std::string sha256;
  std::filesystem::path batch_dir;  // where its record lies, to tell whether it still waits
  std::string queued_at;            // schedule-zone ISO seconds
};

// What the ledger knows of one content on one account.
struct ContentHistory {
  std::optional<LedgerEvent> posted;           // the latest "posted"
  std::optional<LedgerEvent> unknown_outcome;  // the latest click of a video with no outcome after it
  std::vector<QueuedVideo> queued;             // videos of this content in batches, oldest first
};

class PostingLedger {
 public:
  // Opens the database (creating it when absent). At the first open of an empty database, the
  // text ledger of earlier versions beside it (TEXT_LEDGER_NAME) is imported once and renamed.
  // Fails with DatabaseError.
  explicit PostingLedger(std::filesystem::path database);

  const std::filesystem::path& file() const { return db_->file(); }
  // The database the ledger is kept in, for the other facts kept beside it (account_holds.h).
  const std::shared_ptr<Database>& database() const { return db_; }

  // Records the event in a committed transaction, and forgets the video's queued row (it is
  // under way or over). Fails with DatabaseError (disk full, read-only, locked too long).
  void append(const LedgerEvent& event);

  // The latest event of one video of one batch: what happened to it after a click.
  std::optional<LedgerEvent> last_for_video(const std::string& batch_id, const std::string& filename);

  // Whether any content was ever posted on this account.
  bool has_posts_for(int64_t container_code);

  // Whether the account has any event or queued video: without one, no content of it can match.
  bool knows_account(int64_t container_code);

  // The latest "posted" event of this content on this account.
  std::optional<LedgerEvent> last_posted(int64_t container_code, const std::string& sha256);

  ContentHistory content_history(int64_t container_code, const std::string& sha256);

  // How many videos were posted on the account on the schedule-zone day ("YYYY-MM-DD").
  int64_t posts_on_day(int64_t container_code, const std::string& day);
  // The accounts with at least `at_least` posts on the day, and their counts, by code.
  std::vector<std::pair<int64_t, int64_t>> accounts_posting_on_day(const std::string& day, int64_t at_least);

  // The scheduled times ("YYYY-MM-DDTHH:MM", schedule zone) of the account's clicked or posted
  // videos at or after `from` (the same form), ascending: its posts the platform still holds.
  std::vector<std::string> scheduled_times(int64_t container_code, const std::string& from);

  // Records the videos of a new batch in one transaction. Fails with DatabaseError.
  void record_queued(const std::vector<QueuedVideo>& videos);
  // Drops a queued row that no longer stands for a waiting video.
  void forget_queued(const std::string& batch_id, const std::string& filename);

 private:
  std::shared_ptr<Database> db_;
};

// The text ledger that versions before the database wrote, and its name once imported.
inline constexpr const char* TEXT_LEDGER_NAME = "posting_ledger.jsonl";
inline constexpr const char* TEXT_LEDGER_IMPORTED_SUFFIX = ".imported";

// The database file in the user data root: where the assembly points open the one ledger that the
// dashboard and the worker of a process share.
std::filesystem::path posting_ledger_path();

}  // namespace zentrel::batch_store
