#include "batch_store/ledger_import.h"

#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "batch_store/ledger_rows.h"
#include "batch_store/logger.h"

namespace zentrel::batch_store {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

std::optional<std::string> optional_text(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

LedgerEvent event_from_json(const Json& j) {
  LedgerEvent e;
  e.event = j.at("event").get<std::string>();
  e.container_code = j.at("container_code").get<int64_t>();
  e.batch_id = j.at("batch_id").get<std::string>();
  e.filename = j.at("filename").get<std::string>();
  e.size = j.value("size", uint64_t{0});
  e.sha256 = j.value("sha256", std::string());
  e.scheduled_at = optional_text(j, "scheduled_at");
  e.at = j.value("at", std::string());
  e.url = optional_text(j, "url");
  e.error = optional_text(j, "error");
  return e;
}

// The event of a line, or nothing. A line that fails as a whole may be a torn write with the next
// event glued onto it (the old writer appended after a cut line): the last event start that
// parses to the line's end is taken.
std::optional<LedgerEvent> parse_line(std::string_view line, std::size_t offset, const fs::path& file,
                                      std::size_t& skipped) {
  std::string first_error;
  try {
    return event_from_json(Json::parse(line));
  } catch (const std::exception& e) {
    first_error = e.what();
  }
  for (std::size_t at = line.find("{\"event\"", 1); at != std::string_view::npos; at = line.find("{\"event\"", at + 1)) {
    try {
      auto event = event_from_json(Json::parse(line.substr(at)));
      logger()->warn("text ledger {}: skipping {} unreadable bytes at byte {} (a torn write)", file.string(), at,
                     offset);
      ++skipped;
      return event;
    } catch (const std::exception&) {
    }
  }
  logger()->warn("text ledger {}: skipping an unreadable line at byte {}: {}", file.string(), offset, first_error);
  ++skipped;
  return std::nullopt;
}

// The connection's page cache raised for the import and set back afterwards, so that the pooled
// connection keeps only its usual few MiB.
class ImportCache {
 public:
  explicit ImportCache(SQLite::Database& db) : db_(db) {
    SQLite::Statement q(db_, "PRAGMA cache_size");
    if (q.executeStep()) usual_ = q.getColumn(0).getInt();
    db_.exec("PRAGMA cache_size=" + std::to_string(-IMPORT_CACHE_KIB));
  }
  ~ImportCache() {
    try {
      db_.exec("PRAGMA cache_size=" + std::to_string(usual_));
    } catch (const std::exception& e) {
      logger()->warn("text ledger import: the page cache could not be set back: {}", e.what());
    }
  }
  ImportCache(const ImportCache&) = delete;
  ImportCache& operator=(const ImportCache&) = delete;

 private:
  static constexpr int IMPORT_CACHE_KIB = 128 * 1024;
  SQLite::Database& db_;
  int usual_ = -2000;  // SQLite's default: about 2 MiB
};

}  // namespace

TextLedgerImport import_text_ledger(SQLite::Database& db, const fs::path& text_ledger) {
  TextLedgerImport report;
  std::error_code ec;
  if (!fs::is_regular_file(text_ledger, ec)) return report;
  std::ifstream in(text_ledger, std::ios::binary);
  if (!in) {
    logger()->error("text ledger {}: cannot be read; not imported", text_ledger.string());
    return report;
  }
  try {
    SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
    {
      SQLite::Statement any(db, "SELECT EXISTS (SELECT 1 FROM ledger_events)");
      any.executeStep();
      if (any.getColumn(0).getInt() != 0) {
        logger()->warn("text ledger {} left alone: the database already holds the ledger", text_ledger.string());
        return report;
      }
    }
    // A year of history outgrows SQLite's small default page cache many times over, and every
    // index page pushed out mid-import is written to the journal and read back: a cache as large
    // as the import needs, for this transaction only, makes it several times faster.
    const ImportCache cache(db);
    SQLite::Statement insert(db, INSERT_EVENT_SQL);
    std::string line;
    std::size_t offset = 0;
    while (std::getline(in, line)) {
      const std::size_t line_offset = offset;
      offset += line.size() + 1;
      if (base::trim(line).empty()) continue;
      auto event = parse_line(line, line_offset, text_ledger, report.skipped);
      if (!event) continue;
      bind_event(insert, *event);
      insert.exec();
      insert.reset();
      ++report.imported;
    }
    tx.commit();
  } catch (const std::exception& e) {
    throw DatabaseError("cannot import the text ledger " + text_ledger.string() + ": " + e.what());
  }
  fs::path done = text_ledger;
  done += TEXT_LEDGER_IMPORTED_SUFFIX;
  fs::rename(text_ledger, done, ec);
  if (ec)
    logger()->error("text ledger {}: imported but cannot be renamed ({}); it is not imported again",
                    text_ledger.string(), ec.message());
  logger()->info("text ledger {}: imported {} events, skipped {} unreadable lines; kept as {}", text_ledger.string(),
                 report.imported, report.skipped, done.filename().string());
  return report;
}

}  // namespace zentrel::batch_store
