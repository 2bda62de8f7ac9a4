#pragma once
// The one-time import of the text ledger (one JSON event a line) that versions before the
// database wrote, into the database's ledger_events table.
#include <cstddef>
#include <filesystem>

namespace SQLite {
class Database;
}

namespace zentrel::batch_store {

struct TextLedgerImport {
  std::size_t imported = 0;  // events now in the database
  std::size_t skipped = 0;   // lines (or parts of lines) that could not be read, each logged
};

// Imports every readable line of the file, in order, in one transaction, when the ledger table is
// still empty; a line that does not parse (a torn write, broken bytes) is logged with its byte
// offset and skipped. A torn line that a later write was glued onto keeps the glued event. Then
// renames the file with TEXT_LEDGER_IMPORTED_SUFFIX. Nothing happens when the file is absent or
// the table has rows. Fails with DatabaseError when the transaction cannot be committed (the file
// is then left as it was, to be imported at the next start).
TextLedgerImport import_text_ledger(SQLite::Database& db, const std::filesystem::path& text_ledger);

}  // namespace zentrel::batch_store
