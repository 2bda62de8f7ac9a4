/*
 * Starts children with posix_spawn and follows them until they are reaped. spawn_child() sets up
 * descriptors, signals and environment for both captured runs and long-lived children, and a
 * ChildProcess then owns the pid and a descriptor that signals its end. The waits share
 * reap_nohang(), which stores the result in status_. Once that is set the pid may be reused by the
 * system, so running() turns false and terminate() and kill() send nothing.
 */
#include "base/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/platform/process_spawn.h"

extern "C" char** environ;

namespace zentrel::base {

namespace asio = boost::asio;
using namespace std::chrono_literals;

std::string ExitStatus::describe() const {
  if (code >= 0) return "exit status " + std::to_string(code);
  if (signal > 0) return "signal " + std::to_string(signal);
  return "unknown status";
}

namespace {

// A status that is neither an exit nor a signal keeps code -1 and signal 0, which describe() calls
// "unknown status".
ExitStatus decode(int st) {
  ExitStatus s;
  if (WIFEXITED(st)) {
    s.code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    s.signal = WTERMSIG(st);
  }
  return s;
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

std::vector<std::string> build_environment(const SpawnOptions& options) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    // Splits at the first '=', so "A=b=c" gives the name A and the value "b=c".
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Removal comes before setting, so a name present in both lists ends up with its value from
  // options.env.
  for (const auto& name : options.unset_env) vars.erase(name);
  for (const auto& [k, v] : options.env) vars[k] = v;
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

// Owns the spawn attribute and file action objects for the length of one spawn.
struct SpawnSetup {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
};

// Sets the variable to -1 after closing, so closing it again through cleanup() does nothing.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Starts argv. With `capture`, out_fd/err_fd receive the read ends of pipes connected to the
// child's standard output and error.
pid_t spawn_child(const std::vector<std::string>& argv, const SpawnOptions& options, bool capture,
                  int* out_fd, int* err_fd) {
  if (argv.empty()) throw ProcessError("cannot run an empty command");
  SpawnSetup s;
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  auto cleanup = [&] {
    for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]}) close_fd(*fd);
  };

  // The child carries out file actions in the order they are added here, so each one may rely on
  // those before it.
  posix_spawn_file_actions_addopen(&s.fa, 0, "/dev/null", O_RDONLY, 0);
  if (capture) {
    if (!platform::open_cloexec_pipe(out_pipe) || !platform::open_cloexec_pipe(err_pipe)) {
      int err = errno;
      cleanup();
      throw ProcessError("cannot run " + argv[0] + ": " + errno_text(err));
    }
    // The copies made by dup2 lack the close-on-exec flag, so descriptors 1 and 2 survive into the
    // program while the pipe's original ends close.
    posix_spawn_file_actions_adddup2(&s.fa, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&s.fa, err_pipe[1], 2);
  } else if (options.output_file) {
    posix_spawn_file_actions_addopen(&s.fa, 1, options.output_file->c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Standard error shares the open file of standard output, so both append through one
    // descriptor and keep their order.
    posix_spawn_file_actions_adddup2(&s.fa, 1, 2);
  } else if (!options.inherit_output) {
    posix_spawn_file_actions_addopen(&s.fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&s.fa, 1, 2);
  }
  // Added after the output file is opened, so a relative output_file is resolved against this
  // process's folder, not against cwd.
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&s.fa, options.cwd->c_str());

  short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  const bool inherits_output = !capture && !options.output_file && options.inherit_output;
  platform::close_other_descriptors(s.fa, flags, inherits_output);
  posix_spawnattr_setflags(&s.attr, flags);
  // Group 0 makes the child's own pid its group id, which is why kill(-pid_) elsewhere reaches the
  // child and its helpers.
  posix_spawnattr_setpgroup(&s.attr, 0);
  sigset_t empty;
  sigemptyset(&empty);
  // Blocked and ignored signals are inherited through exec. Without the empty mask and the
  // defaults below, a SIGTERM blocked in this process would stay blocked in the child, and
  // terminate() would have no effect.
  posix_spawnattr_setsigmask(&s.attr, &empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2})
    sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&s.attr, &defaults);

  std::vector<std::string> env = build_environment(options);
  std::vector<char*> envp;
  // These pointers refer into the strings of env, so env must stay unchanged until the spawn call
  // returns.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argp[0], &s.fa, &s.attr, argp.data(), envp.data());
  // The write ends must be closed here: a copy held by this process would keep the pipes open, and
  // the readers would never see the end of output.
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (rc != 0) {
    cleanup();
    throw ProcessError("cannot run " + argv[0] + ": " + errno_text(rc));
  }
  if (capture) {
    *out_fd = out_pipe[0];
    *err_fd = err_pipe[0];
  }
  return pid;
}

asio::awaitable<void> read_all(asio::posix::stream_descriptor& fd, std::string& into) {
  char buf[8192];
  for (;;) {
    auto [ec, n] = co_await fd.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    // Bytes are added before the error is looked at. End of file and other errors both just end
    // the reading and keep what has arrived.
    into.append(buf, n);
    if (ec) co_return;
  }
}

}  // namespace

ChildProcess::ChildProcess(pid_t pid) : pid_(pid), wait_fd_(platform::open_exit_watch(pid)) {}

ChildProcess ChildProcess::spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  return ChildProcess(spawn_child(argv, options, false, nullptr, nullptr));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), wait_fd_(other.wait_fd_), status_(other.status_) {
  // The emptied source no longer counts as owner, so its destructor neither kills the child nor
  // closes the descriptor.
  other.pid_ = -1;
  other.wait_fd_ = -1;
  other.status_.reset();
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  // Self-assignment must skip reset(), which would kill the running child.
  if (this != &other) {
    reset();
    pid_ = other.pid_;
    wait_fd_ = other.wait_fd_;
    status_ = other.status_;
    other.pid_ = -1;
    other.wait_fd_ = -1;
    other.status_.reset();
  }
  return *this;
}

ChildProcess::~ChildProcess() { reset(); }

void ChildProcess::reset() noexcept {
  // A set status_ means the pid has already been reaped and must not be signalled. Otherwise the
  // group is killed and the call blocks until the child is reaped, leaving no zombie.
  if (pid_ > 0 && !status_) {
    ::kill(-pid_, SIGKILL);
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
  }
  if (wait_fd_ >= 0) ::close(wait_fd_);
  pid_ = -1;
  wait_fd_ = -1;
  status_.reset();
}

bool ChildProcess::reap_nohang() {
  if (status_) return true;
  // A handle without a child counts as finished, yet status_ stays empty.
  if (pid_ <= 0) return true;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    status_ = decode(st);
    return true;
  }
  // ECHILD means the child was already reaped elsewhere. Storing an unknown status ends the waits,
  // which would otherwise go on for a child that can no longer be collected.
  if (r < 0 && errno == ECHILD) {
    status_ = ExitStatus{};
    return true;
  }
  return false;
}

bool ChildProcess::running() { return pid_ > 0 && !reap_nohang(); }

void ChildProcess::terminate() {
  if (running()) ::kill(-pid_, SIGTERM);
}

void ChildProcess::kill() {
  if (running()) ::kill(-pid_, SIGKILL);
}

asio::awaitable<ExitStatus> ChildProcess::wait() {
  auto ex = co_await asio::this_coro::executor;
  bool watched = false;
  if (wait_fd_ >= 0) {
    // The stream descriptor closes what it is given, so it gets a duplicate and wait_fd_ stays
    // usable for later waits.
    asio::posix::stream_descriptor sd(ex, ::dup(wait_fd_));
    boost::system::error_code ec;
    // Reaping is tried before suspending, so a child that has already ended returns at once.
    while (!ec && !reap_nohang()) {
      std::tie(ec) = co_await sd.async_wait(asio::posix::stream_descriptor::wait_read,
                                            asio::as_tuple(asio::use_awaitable));
    }
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
    // Any other error: the loop could not watch this kind of descriptor; polling below still works.
    watched = !ec;
  }
  if (!watched) {
    asio::steady_timer t(ex);
    // Fallback without a usable watch descriptor: checks every 20 ms.
    while (!reap_nohang()) {
      t.expires_after(20ms);
      co_await t.async_wait(asio::use_awaitable);
    }
  }
  co_return *status_;
}

std::optional<ExitStatus> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Checked before the deadline, so even a zero time-out reports a child that has already ended.
    if (reap_nohang()) return status_;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return std::nullopt;
    if (wait_fd_ >= 0) {
      // One poll lasts at most 1000 ms: with 2500 ms left and no event, the rounds take about
      // 1000, 1000 and 500 ms, with a reaping attempt between them.
      pollfd p{wait_fd_, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    } else {
      ::usleep(10000);
    }
  }
}

ExitStatus ChildProcess::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return ExitStatus{};
  terminate();
  // A child that had already ended was sent no SIGTERM, and wait_for() then returns without
  // waiting.
  if (!wait_for(grace)) kill();
  wait_for(std::chrono::milliseconds(10000));
  // Helpers the child started in its group may outlive it.
  ::kill(-pid_, SIGKILL);
  if (!status_) {
    int st = 0;
    if (::waitpid(pid_, &st, 0) == pid_) status_ = decode(st);
  }
  return status_.value_or(ExitStatus{});
}

asio::awaitable<ProcessResult> run_process(std::vector<std::string> argv, std::chrono::milliseconds timeout,
                                           SpawnOptions options) {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  int out_fd = -1, err_fd = -1;
  ChildProcess child(spawn_child(argv, options, true, &out_fd, &err_fd));
  asio::posix::stream_descriptor out(ex, out_fd), err(ex, err_fd);
  ProcessResult result;
  asio::steady_timer timer(ex, timeout);
  // The left side finishes only when both streams have ended and the child is reaped; whichever
  // side finishes first cancels the other. Reading both pipes at once keeps a child from blocking
  // on a full one. A helper that holds a pipe open can delay the result until the time-out, even
  // after the child itself has ended.
  auto outcome = co_await ((read_all(out, result.out) && read_all(err, result.err) && child.wait()) ||
                           timer.async_wait(asio::use_awaitable));
  if (outcome.index() == 1) {
    result.timed_out = true;
    child.kill();
    // The time-out cancelled the earlier wait, so a new one collects the killed child. Output read
    // so far stays in the result.
    result.status = co_await child.wait();
  } else {
    result.status = std::get<0>(outcome);
  }
  co_return result;
}

ProcessResult run_process_blocking(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                                   SpawnOptions options) {
  int out_fd = -1, err_fd = -1;
  ChildProcess child(spawn_child(argv, options, true, &out_fd, &err_fd));
  ProcessResult result;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // An entry turns to -1 once its stream has ended, and the loop runs until both have or the time
  // is up.
  int fds[2] = {out_fd, err_fd};
  std::string* sinks[2] = {&result.out, &result.err};
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  };
  while ((fds[0] >= 0 || fds[1] >= 0) && left() > 0ms) {
    pollfd p[2];
    int n = 0;
    int which[2];
    for (int i = 0; i < 2; ++i)
      if (fds[i] >= 0) {
        p[n] = pollfd{fds[i], POLLIN, 0};
        // Maps a poll slot back to its stream: when only standard error is open, it sits in p[0]
        // and which[0] is 1.
        which[n++] = i;
      }
    // Time may run out between the loop test and this line. A negative value would make poll()
    // wait without limit, so at least 1 ms is passed.
    int rc = ::poll(p, n, static_cast<int>(std::max<long long>(left().count(), 1)));
    if (rc < 0 && errno != EINTR) break;
    for (int k = 0; k < n; ++k) {
      // A hang-up without data also sets revents; the read then returns 0 and the stream is
      // closed.
      if (!p[k].revents) continue;
      char buf[8192];
      ssize_t got = ::read(fds[which[k]], buf, sizeof buf);
      if (got > 0) {
        sinks[which[k]]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close_fd(fds[which[k]]);
      }
    }
  }
  // The exit status is awaited only when both streams have ended and time is left; otherwise the
  // group is killed below.
  auto status = (fds[0] < 0 && fds[1] < 0 && left() > 0ms) ? child.wait_for(left()) : std::nullopt;
  if (!status) {
    result.timed_out = true;
    child.kill();
    status = child.wait_for(std::chrono::milliseconds(10000));
  }
  close_fd(fds[0]);
  close_fd(fds[1]);
  result.status = status.value_or(ExitStatus{});
  return result;
}

}  // namespace zentrel::base
