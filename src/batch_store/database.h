#pragma once
// The program's own SQLite database in the user data root: what it must remember across months
// (the posting ledger, the content of queued videos, accounts on hold). Opened once at the assembly points and
// shared. The file is kept in WAL mode with full syncs (and the drive's cache flushed on macOS), so
// a committed transaction survives a crash or a power cut and an interrupted one leaves nothing.
//
// SQLite connections are used by one thread at a time: each caller leases one from a small pool
// for the length of its work and hands it back, so threads never share a connection and a
// connection's cached pages are reused.
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace SQLite {
class Database;
}

namespace zentrel::batch_store {

// A failure of the database: it could not be opened, read or written (disk full, read-only,
// locked beyond the time-out). The message says what was attempted and SQLite's reason.
class DatabaseError : public std::runtime_error {
 public:
  explicit DatabaseError(const std::string& what, bool disk_full = false)
      : std::runtime_error(what), disk_full_(disk_full) {}
  // The file system holding the database had no room for the write.
  bool disk_full() const { return disk_full_; }

 private:
  bool disk_full_;
};

// True when `e` is SQLite's report that the disk (or the database's size limit) is full.
bool reports_full_disk(const std::exception& e);

class Database {
 public:
  // Opens (creating when absent) the file and brings its schema up to date. Fails with DatabaseError.
  explicit Database(std::filesystem::path file);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::filesystem::path& file() const { return file_; }

  // One connection for the calling thread until the lease ends.
  class Lease {
   public:
    Lease(Database& owner, std::unique_ptr<SQLite::Database> connection);
    ~Lease();
    Lease(Lease&&) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    SQLite::Database& operator*() const { return *connection_; }
    SQLite::Database* operator->() const { return connection_.get(); }

   private:
    Database* owner_;
    std::unique_ptr<SQLite::Database> connection_;
  };
  Lease connection();

  // How long a writer waits for another process's transaction before failing.
  static constexpr int BUSY_TIMEOUT_MS = 5000;
  // Connections kept open between uses; more are opened when more threads ask at once.
  static constexpr std::size_t IDLE_CONNECTIONS = 4;
  // The schema version this program writes; a newer file (from a later version) is refused.
  static int schema_version();

 private:
  std::unique_ptr<SQLite::Database> open_connection() const;
  void migrate(SQLite::Database& db) const;
  void give_back(std::unique_ptr<SQLite::Database> connection);

  std::filesystem::path file_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<SQLite::Database>> idle_;
};

// "zentrel.db" in the user data root.
std::filesystem::path database_path();

}  // namespace zentrel::batch_store
