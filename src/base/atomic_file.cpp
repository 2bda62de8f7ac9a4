/*
 * A write runs as a fixed chain of create, write, sync, close and rename, and a step that fails
 * throws before the rename can expose incomplete bytes. Errors carry errno and the path concerned,
 * and a failed write removes its temporary file before rethrowing.
 */
#include "base/atomic_file.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/durable_sync.h"

namespace zentrel::base {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path, int err) {
  throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives up ownership, so that write_file_atomic() can check the result of close() without the
  // destructor closing the same number again.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

void write_all(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write", path, errno);
    }
    // write() may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void write_file_atomic(const fs::path& path, std::string_view bytes) {
  fs::path dir = path.parent_path();
  // A bare name such as "notes.txt" has no parent; "." keeps the temporary file in the target's
  // folder, as rename() cannot cross file systems.
  if (dir.empty()) dir = ".";
  // A short name of its own: the target's name may already use the file system's whole length.
  std::string tmpl = (dir / ".zt-XXXXXX.tmp").string();
  // The 4 is the length of ".tmp", the suffix kept after the six X characters that mkstemps
  // replaces in place.
  int raw = ::mkstemps(tmpl.data(), 4);
  if (raw < 0) fail("create temporary file", tmpl, errno);
  fs::path tmp = tmpl;
  try {
    Fd fd(raw);
    ::fchmod(fd.get(), 0644);
    write_all(fd.get(), bytes, tmp);
    if (durable_sync(fd.get()) != 0) fail("fsync", tmp, errno);
    if (::close(fd.release()) != 0) fail("close", tmp, errno);
    if (::rename(tmp.c_str(), path.c_str()) != 0) fail("rename", path, errno);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  // Make the rename itself durable; a failure here leaves a correct file, so it is not reported.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    durable_sync(dfd);
    ::close(dfd);
  }
}

std::string read_file(const fs::path& path) {
  int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) fail("open", path, errno);
  Fd fd(raw);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("read", path, errno);
    }
    // Zero bytes means end of file, so an empty file gives an empty string.
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace zentrel::base
