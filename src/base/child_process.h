#pragma once
// Child processes that never hold up the event loop: started with posix_spawn in a process group
// of their own, with no descriptor of ours leaking into them, and waited for through the loop.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace zentrel::base {

// A program that could not be started (not found, not executable, no resources).
class ProcessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How a child ended: `code` is its exit status when it exited, else -1 and `signal` names the
// signal that ended it.
struct ExitStatus {
  int code = -1;
  int signal = 0;
  bool ok() const { return code == 0; }
  std::string describe() const;  // "exit status 3" or "signal 9"
};

struct ProcessResult {
  ExitStatus status;
  bool timed_out = false;  // the time-out passed and the process group was killed
  std::string out;         // standard output, as far as it was written
  std::string err;         // standard error, as far as it was written
  int exit_code() const { return status.code; }
};

struct SpawnOptions {
  // Variables set (or replaced) on top of this process's environment, and variables removed.
  std::map<std::string, std::string> env;
  std::vector<std::string> unset_env;
  std::optional<std::filesystem::path> cwd;
  // Where a long-lived child's standard output and error go: appended to this file when set,
  // inherited from this process when `inherit_output`, else discarded.
  std::optional<std::filesystem::path> output_file;
  bool inherit_output = false;
};

// Runs argv (argv[0] looked up in PATH) with standard input from /dev/null, collects standard
// output and error, and waits at most `timeout`; on time-out the whole process group is killed
// and the result says so. Throws ProcessError when the program cannot be started.
boost::asio::awaitable<ProcessResult> run_process(std::vector<std::string> argv,
                                                  std::chrono::milliseconds timeout,
                                                  SpawnOptions options = {});

// The same, waiting on the calling thread; for the few places that run outside the loop or are
// allowed to block it briefly.
ProcessResult run_process_blocking(const std::vector<std::string>& argv,
                                   std::chrono::milliseconds timeout, SpawnOptions options = {});

// A long-lived child. Dropping a handle whose child still runs kills its process group and reaps it.
class ChildProcess {
 public:
  // Throws ProcessError when the program cannot be started. Only output_file/inherit_output of
  // the options decide where output goes; nothing is captured.
  static ChildProcess spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // True while the child has not been reaped (checks without waiting).
  bool running();
  // SIGTERM / SIGKILL to the child's whole process group.
  void terminate();
  void kill();
  // Waits on the loop until the child ends.
  boost::asio::awaitable<ExitStatus> wait();
  // Waits on this thread for at most `timeout`; nothing when it still runs.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout);
  // Terminate, wait up to `grace`, then kill the group and reap. Blocks the calling thread for at
  // most `grace` plus a moment.
  ExitStatus stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));
  // The exit status once reaped.
  std::optional<ExitStatus> exit_status() const { return status_; }

 private:
  friend boost::asio::awaitable<ProcessResult> run_process(std::vector<std::string>, std::chrono::milliseconds,
                                                           SpawnOptions);
  friend ProcessResult run_process_blocking(const std::vector<std::string>&, std::chrono::milliseconds,
                                            SpawnOptions);
  explicit ChildProcess(pid_t pid);
  bool reap_nohang();
  void reset() noexcept;

  pid_t pid_ = -1;
  int wait_fd_ = -1;  // pidfd (Linux) or kqueue (macOS) signalling the child's end
  std::optional<ExitStatus> status_;
};

}  // namespace zentrel::base
