/*
 * Carries one ledger event between its struct and a database row: bind_event() fills the
 * placeholders of the insert and read_event() rebuilds the event from a selected row. Both rely on
 * the same column order, but placeholders count from 1 and result columns from 0.
 */
#include "batch_store/ledger_rows.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include "base/text.h"

namespace zentrel::batch_store {

namespace {

// Valid text is returned untouched. Otherwise it goes through JSON and back: the dump puts U+FFFD
// in place of broken bytes instead of throwing, and the parse takes the quotes and escapes off
// again.
std::string valid_utf8(const std::string& text) {
  if (base::is_valid_utf8(text)) return text;
  const auto replaced = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(replaced).get<std::string>();
}

void bind_optional(SQLite::Statement& s, int index, const std::optional<std::string>& value) {
  if (value)
    s.bind(index, valid_utf8(*value));
  else
    s.bind(index);  // NULL
}

std::optional<std::string> optional_text(SQLite::Statement& q, int index) {
  const auto column = q.getColumn(index);
  if (column.isNull()) return std::nullopt;
  return column.getString();
}

}  // namespace

void bind_event(SQLite::Statement& insert, const LedgerEvent& e) {
  insert.bind(1, e.event);
  insert.bind(2, static_cast<int64_t>(e.container_code));
  insert.bind(3, valid_utf8(e.batch_id));
  insert.bind(4, valid_utf8(e.filename));
  // SQLite integers are signed; read_event() casts back, so the value survives the round trip.
  insert.bind(5, static_cast<int64_t>(e.size));
  insert.bind(6, e.sha256);
  bind_optional(insert, 7, e.scheduled_at);
  insert.bind(8, e.at);
  bind_optional(insert, 9, e.url);
  bind_optional(insert, 10, e.error);
}

LedgerEvent read_event(SQLite::Statement& q) {
  LedgerEvent e;
  e.event = q.getColumn(0).getString();
  e.container_code = q.getColumn(1).getInt64();
  e.batch_id = q.getColumn(2).getString();
  e.filename = q.getColumn(3).getString();
  e.size = static_cast<uint64_t>(q.getColumn(4).getInt64());
  e.sha256 = q.getColumn(5).getString();
  e.scheduled_at = optional_text(q, 6);
  e.at = q.getColumn(7).getString();
  e.url = optional_text(q, 8);
  e.error = optional_text(q, 9);
  return e;
}

}  // namespace zentrel::batch_store
