#pragma once
// The posting ledger: an append-only file of JSON lines in the user data root that remembers every
// click on Post and its outcome, whatever happens to the batch folders. An event is on disk (written
// with O_APPEND and fsync'd) before append() returns, so a click is never made without its record and
// a stop at any instant leaves a readable history. Lines that do not parse (a torn last line) are
// skipped with a warning.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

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

class PostingLedger {
 public:
  // Opens nothing yet: the file is read on first use and created by the first append. Callable
  // from any thread.
  explicit PostingLedger(std::filesystem::path file);

  const std::filesystem::path& file() const { return file_; }

  // Appends the event as one line and fsyncs it. Fails with std::filesystem::filesystem_error.
  void append(const LedgerEvent& event);

  // The latest event of one video of one batch: what happened to it after a click.
  std::optional<LedgerEvent> last_for_video(const std::string& batch_id, const std::string& filename);

  // Whether any content was ever posted on this account.
  bool has_posts_for(int64_t container_code);

  // The latest "posted" event of this content on this account.
  std::optional<LedgerEvent> last_posted(int64_t container_code, const std::string& sha256);

 private:
  // Reads the lines appended since the last read (by this or another process) into the index.
  void catch_up();
  void index(const LedgerEvent& e);

  std::filesystem::path file_;
  uint64_t read_offset_ = 0;
  std::map<std::pair<std::string, std::string>, LedgerEvent> by_video_;
  std::map<std::pair<int64_t, std::string>, LedgerEvent> posted_by_content_;
  std::mutex mutex_;  // the look-ups read and extend the index; some run on pool threads
};

// "posting_ledger.jsonl" in the user data root: where the assembly points open the one ledger that
// the dashboard and the worker of a process share.
std::filesystem::path posting_ledger_path();


// Lower-case hex SHA-256 of the file's content. Fails with std::filesystem::filesystem_error, and
// with std::runtime_error as soon as `abandon` (when given) reads true between two chunks.
std::string sha256_file(const std::filesystem::path& file, const std::atomic<bool>* abandon = nullptr);

}  // namespace zentrel::batch_store
