#pragma once
// The posting ledger's events as rows of the ledger_events table: the one place that knows the
// columns, shared by the ledger and the import of the text ledger.
#include <string>

#include "batch_store/ledger.h"

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

namespace zentrel::batch_store {

// The insert of one event, with its values bound by bind_event().
inline constexpr const char* INSERT_EVENT_SQL =
    "INSERT INTO ledger_events (event, container_code, batch_id, filename, size, sha256, scheduled_at, at, url, error)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// The columns read_event() expects, in its order.
inline constexpr const char* EVENT_COLUMNS =
    "event, container_code, batch_id, filename, size, sha256, scheduled_at, at, url, error";

// Binds the event to an INSERT_EVENT_SQL statement (texts with broken UTF-8 bytes have them replaced,
// so every reader can show them).
void bind_event(SQLite::Statement& insert, const LedgerEvent& event);

// The event of the current row of a query selecting EVENT_COLUMNS.
LedgerEvent read_event(SQLite::Statement& query);

}  // namespace zentrel::batch_store
