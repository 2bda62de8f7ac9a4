#include "worker/record_outage.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "batch_store/database.h"
#include "batch_store/job.h"

namespace zentrel::worker {
namespace {

namespace fs = std::filesystem;

std::exception_ptr file_error(int err) {
  return std::make_exception_ptr(
      fs::filesystem_error("write", fs::path("/b/job.json"), std::error_code(err, std::generic_category())));
}

// Which failures pause the account until the write can be made again, and which of those say the
// disk is full. A failure that would come back however long the account waited, or one that is
// not a write at all, must fail the batch the ordinary way instead of pausing it for ever.
TEST(RecordOutage, ClassifiesWhatALaterTryMayGetPast) {
  struct Case {
    const char* what;
    std::exception_ptr failure;
    bool write_failure;
    bool disk_full;
  };
  const Case cases[] = {
      {"no room", file_error(ENOSPC), true, true},
      {"over quota", file_error(EDQUOT), true, true},
      {"no rights", file_error(EACCES), true, false},
      {"read-only device", file_error(EROFS), true, false},
      {"failing device", file_error(EIO), true, false},
      {"too many open files", file_error(EMFILE), true, false},
      {"batch folder gone", file_error(ENOENT), false, false},
      {"a folder where a file goes", file_error(EISDIR), false, false},
      {"name too long", file_error(ENAMETOOLONG), false, false},
      {"a cancelled wait", std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::operation_canceled))),
       false, false},
      {"ledger full", std::make_exception_ptr(batch_store::DatabaseError("database or disk is full", true)), true,
       true},
      {"ledger locked", std::make_exception_ptr(batch_store::DatabaseError("database is locked")), true, false},
      {"record unreadable", std::make_exception_ptr(batch_store::JobInvalid("job.json: not an object")), false,
       false},
      {"anything else", std::make_exception_ptr(std::runtime_error("boom")), false, false},
      {"nothing", nullptr, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_record_write_failure(c.failure), c.write_failure) << c.what;
    EXPECT_EQ(is_disk_full(c.failure), c.disk_full) << c.what;
  }
}

}  // namespace
}  // namespace zentrel::worker
