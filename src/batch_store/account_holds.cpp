/*
 * Keeps the account_holds table: one row for each container_code, written, deleted and read with
 * plain SQL. Each method runs its body through with_holds, which gives failures one form, and
 * leases a connection for that body alone. The object caches no rows, so a call works on the table
 * as it stands.
 */
#include "batch_store/account_holds.h"

#include <utility>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

namespace zentrel::batch_store {

namespace {

// The order is shared by the binds in hold(), the column indexes in read_hold() and the members of
// AccountHold; change them together.
constexpr const char* HOLD_COLUMNS = "container_code, account_name, category, error, held_at, batch_id";

AccountHold read_hold(SQLite::Statement& q) {
  return {q.getColumn(0).getInt64(),  q.getColumn(1).getString(), q.getColumn(2).getString(),
          q.getColumn(3).getString(), q.getColumn(4).getString(), q.getColumn(5).getString()};
}

template <class F>
auto with_holds(const char* what, const Database& db, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const DatabaseError&) {
    // Already names the file, as when opening a connection fails; wrapping it again would lose its
    // disk_full flag, since reports_full_disk() recognises only SQLite's own exception.
    throw;
  } catch (const std::exception& e) {
    throw DatabaseError(std::string("cannot ") + what + " in " + db.file().string() + ": " + e.what(),
                        reports_full_disk(e));
  }
}

}  // namespace

AccountHolds::AccountHolds(std::shared_ptr<Database> db) : db_(std::move(db)) {}

void AccountHolds::hold(const AccountHold& h) {
  with_holds("put an account on hold", *db_, [&] {
    auto c = db_->connection();
    // container_code is the primary key, so a second hold on code 7 replaces the whole earlier row
    // and no old field survives.
    SQLite::Statement q(*c, std::string("INSERT OR REPLACE INTO account_holds (") + HOLD_COLUMNS +
                                ") VALUES (?, ?, ?, ?, ?, ?)");
    q.bind(1, static_cast<int64_t>(h.container_code));
    q.bind(2, h.account_name);
    q.bind(3, h.category);
    q.bind(4, h.error);
    q.bind(5, h.held_at);
    q.bind(6, h.batch_id);
    q.exec();
  });
}

std::vector<int64_t> AccountHolds::lift(const std::vector<int64_t>& container_codes) {
  return with_holds("lift account holds", *db_, [&] {
    std::vector<int64_t> lifted;
    auto c = db_->connection();
    // Takes the write lock at the start; a throw before commit undoes all the deletions. Being
    // declared after the lease, the transaction ends before the connection returns to the pool.
    SQLite::Transaction tx(*c, SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement q(*c, "DELETE FROM account_holds WHERE container_code = ?");
    // The set sorts and drops repeats: {9, 4, 9} is tried as 4, 9, which makes the result
    // ascending.
    for (int64_t code : std::set<int64_t>(container_codes.begin(), container_codes.end())) {
      q.bind(1, static_cast<int64_t>(code));
      if (q.exec() > 0) lifted.push_back(code);
      // A statement that has run must be reset before it takes the next code.
      q.reset();
    }
    tx.commit();
    return lifted;
  });
}

std::optional<AccountHold> AccountHolds::of(int64_t container_code) {
  return with_holds("read an account's hold", *db_, [&]() -> std::optional<AccountHold> {
    auto c = db_->connection();
    SQLite::Statement q(*c, std::string("SELECT ") + HOLD_COLUMNS + " FROM account_holds WHERE container_code = ?");
    q.bind(1, static_cast<int64_t>(container_code));
    if (!q.executeStep()) return std::nullopt;
    return read_hold(q);
  });
}

std::vector<AccountHold> AccountHolds::all() {
  return with_holds("read the account holds", *db_, [&] {
    std::vector<AccountHold> out;
    auto c = db_->connection();
    SQLite::Statement q(*c, std::string("SELECT ") + HOLD_COLUMNS +
                                " FROM account_holds ORDER BY held_at DESC, container_code");
    while (q.executeStep()) out.push_back(read_hold(q));
    return out;
  });
}

std::set<int64_t> AccountHolds::held_codes() {
  return with_holds("read the account holds", *db_, [&] {
    std::set<int64_t> out;
    auto c = db_->connection();
    SQLite::Statement q(*c, "SELECT container_code FROM account_holds");
    while (q.executeStep()) out.insert(q.getColumn(0).getInt64());
    return out;
  });
}

}  // namespace zentrel::batch_store
