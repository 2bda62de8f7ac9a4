#include "batch_store/database.h"

#include <string>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

#include "batch_store/logger.h"
#include "shell/locations.h"

namespace zentrel::batch_store {

namespace fs = std::filesystem;

bool reports_full_disk(const std::exception& e) {
  const auto* sqlite = dynamic_cast<const SQLite::Exception*>(&e);
  return sqlite != nullptr && (sqlite->getErrorCode() & 0xff) == SQLITE_FULL;
}

namespace {

// Each entry brings the schema from the version before it to its own (entry i makes version i+1).
// Entries are only ever added at the end: a database written by an older version is brought
// forward step by step at the next start.
const char* const MIGRATIONS[] = {
    // 1: the posting ledger's events and the content of queued videos.
    R"sql(
      CREATE TABLE ledger_events (
        id INTEGER PRIMARY KEY,
        event TEXT NOT NULL,
        container_code INTEGER NOT NULL,
        batch_id TEXT NOT NULL,
        filename TEXT NOT NULL,
        size INTEGER NOT NULL DEFAULT 0,
        sha256 TEXT NOT NULL DEFAULT '',
        scheduled_at TEXT,
        at TEXT NOT NULL DEFAULT '',
        url TEXT,
        error TEXT
      );
      CREATE INDEX ledger_events_by_video ON ledger_events (batch_id, filename);
      CREATE INDEX ledger_events_by_content ON ledger_events (container_code, sha256);
      CREATE INDEX ledger_events_by_account_time ON ledger_events (container_code, at);
      CREATE TABLE queued_videos (
        batch_id TEXT NOT NULL,
        filename TEXT NOT NULL,
        container_code INTEGER NOT NULL,
        sha256 TEXT NOT NULL,
        batch_dir TEXT NOT NULL,
        queued_at TEXT NOT NULL,
        PRIMARY KEY (batch_id, filename)
      ) WITHOUT ROWID;
      CREATE INDEX queued_videos_by_content ON queued_videos (container_code, sha256);
    )sql",
    // 2: accounts on hold until the operator lifts the hold.
    R"sql(
      CREATE TABLE account_holds (
        container_code INTEGER PRIMARY KEY,
        account_name TEXT NOT NULL DEFAULT '',
        category TEXT NOT NULL,
        error TEXT NOT NULL DEFAULT '',
        held_at TEXT NOT NULL,
        batch_id TEXT NOT NULL DEFAULT ''
      );
      -- A day's posts of every account (the daily cap) from the index alone, without reading the
      -- whole history or the rows themselves.
      CREATE INDEX ledger_events_by_time ON ledger_events (at, event, container_code);
    )sql",
};

constexpr int LATEST_VERSION = static_cast<int>(sizeof(MIGRATIONS) / sizeof(MIGRATIONS[0]));

}  // namespace

int Database::schema_version() { return LATEST_VERSION; }

Database::Database(fs::path file) : file_(std::move(file)) {
  try {
    if (!file_.parent_path().empty()) fs::create_directories(file_.parent_path());
    auto db = open_connection();
    // The journal mode is a property of the file: set once, every later connection finds it.
    db->exec("PRAGMA journal_mode=WAL");
    migrate(*db);
    give_back(std::move(db));
  } catch (const DatabaseError&) {
    throw;
  } catch (const std::exception& e) {
    throw DatabaseError("cannot open the database " + file_.string() + ": " + e.what());
  }
}

Database::~Database() = default;

std::unique_ptr<SQLite::Database> Database::open_connection() const {
  try {
    auto db = std::make_unique<SQLite::Database>(file_.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                                 BUSY_TIMEOUT_MS);
    // A commit returns once its journal reached the medium; fullfsync only has an effect on
    // macOS, where a plain fsync leaves the bytes in the drive's cache.
    db->exec("PRAGMA synchronous=FULL");
    db->exec("PRAGMA fullfsync=ON");
    db->exec("PRAGMA checkpoint_fullfsync=ON");
    db->exec("PRAGMA foreign_keys=ON");
    return db;
  } catch (const std::exception& e) {
    throw DatabaseError("cannot open the database " + file_.string() + ": " + e.what());
  }
}

void Database::migrate(SQLite::Database& db) const {
  // IMMEDIATE: a second process starting at the same moment waits instead of migrating twice.
  SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
  db.exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
  int version = 0;
  {
    SQLite::Statement q(db, "SELECT version FROM schema_version");
    if (q.executeStep()) version = q.getColumn(0).getInt();
  }
  if (version > LATEST_VERSION)
    throw DatabaseError("the database " + file_.string() + " has schema version " + std::to_string(version) +
                        ", newer than this program's " + std::to_string(LATEST_VERSION) +
                        "; it was written by a later version of the program");
  if (version == LATEST_VERSION) return;
  for (int v = version; v < LATEST_VERSION; ++v) db.exec(MIGRATIONS[v]);
  db.exec("DELETE FROM schema_version");
  db.exec("INSERT INTO schema_version (version) VALUES (" + std::to_string(LATEST_VERSION) + ")");
  tx.commit();
  logger()->info("database {}: schema version {} -> {}", file_.string(), version, LATEST_VERSION);
}

Database::Lease Database::connection() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto db = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(db));
    }
  }
  return Lease(*this, open_connection());
}

void Database::give_back(std::unique_ptr<SQLite::Database> connection) {
  std::lock_guard lock(mutex_);
  if (idle_.size() < IDLE_CONNECTIONS) idle_.push_back(std::move(connection));
}

Database::Lease::Lease(Database& owner, std::unique_ptr<SQLite::Database> connection)
    : owner_(&owner), connection_(std::move(connection)) {}

Database::Lease::Lease(Lease&& other) noexcept
    : owner_(other.owner_), connection_(std::move(other.connection_)) {}

Database::Lease::~Lease() {
  if (!connection_) return;
  // A connection left inside a transaction (a failure between BEGIN and COMMIT that was not rolled
  // back) is not reused: closing it rolls the transaction back.
  if (sqlite3_get_autocommit(connection_->getHandle()) == 0) return;
  owner_->give_back(std::move(connection_));
}

fs::path database_path() { return shell::user_data_root() / "zentrel.db"; }

}  // namespace zentrel::batch_store
