#pragma once
// One worker per user data root. Two workers on one set of folders would claim, reset and write the
// same batches, so a process that runs the worker holds an exclusive lock on a file in the user data
// root for its whole life; the kernel lets go of it when the process ends, however it ends.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace zentrel::shell {

inline constexpr const char* DATA_ROOT_LOCK_FILE = "zentrel.lock";

class DataRootLock {
 public:
  // Takes the lock on DATA_ROOT_LOCK_FILE in the folder (made when missing), waiting up to `wait`
  // for a holder that is winding down; nothing when another process still holds it then. Throws
  // std::filesystem::filesystem_error when the file cannot be opened.
  static std::optional<DataRootLock> take(const std::filesystem::path& data_root, std::chrono::milliseconds wait);

  DataRootLock(DataRootLock&& other) noexcept;
  DataRootLock& operator=(DataRootLock&& other) noexcept;
  DataRootLock(const DataRootLock&) = delete;
  ~DataRootLock();

 private:
  explicit DataRootLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The process id the current holder wrote into the lock file, when there is one.
std::optional<long> data_root_holder(const std::filesystem::path& data_root);

// What the operator is told when the data root is in use by another running program.
std::string data_root_taken_message(const std::filesystem::path& data_root);

}  // namespace zentrel::shell
