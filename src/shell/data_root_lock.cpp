#include "shell/data_root_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>
#include <thread>

namespace zentrel::shell {
namespace fs = std::filesystem;

std::optional<DataRootLock> DataRootLock::take(const fs::path& data_root, std::chrono::milliseconds wait) {
  fs::create_directories(data_root);
  const fs::path file = data_root / DATA_ROOT_LOCK_FILE;
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw fs::filesystem_error("cannot open the lock file", file, std::error_code(errno, std::generic_category()));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    const int error = errno;
    if ((error != EWOULDBLOCK && error != EINTR) || std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      if (error == EWOULDBLOCK || error == EINTR) return std::nullopt;
      throw fs::filesystem_error("cannot lock", file, std::error_code(error, std::generic_category()));
    }
    // Runs before the event loop starts (nothing else to serve yet), so a plain sleep is right.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The holder's id, for the message a second program shows; the lock itself is what counts.
  const std::string pid = std::to_string(static_cast<long>(::getpid())) + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
    // not needed for the lock to hold
  }
  return DataRootLock(fd);
}

DataRootLock::DataRootLock(DataRootLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

DataRootLock& DataRootLock::operator=(DataRootLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

DataRootLock::~DataRootLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

std::optional<long> data_root_holder(const fs::path& data_root) {
  std::ifstream in(data_root / DATA_ROOT_LOCK_FILE);
  long pid = 0;
  if (in >> pid && pid > 0) return pid;
  return std::nullopt;
}

std::string data_root_taken_message(const fs::path& data_root) {
  const auto pid = data_root_holder(data_root);
  return "另一个 Zentrel" + (pid ? "（进程 " + std::to_string(*pid) + "）" : std::string()) +
         "正在使用数据文件夹 " + data_root.string() + "。\n\n同一个数据文件夹只能运行一个 Zentrel，请先关闭它再启动。";
}

}  // namespace zentrel::shell
