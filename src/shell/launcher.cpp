/*
 * Decides whether the listening port can be had and prepares what surrounds startup: message
 * dialogs, the browser opener and the log destination. Reclaiming runs as a probe, a holder
 * listing, a signal, a pause and another probe; the last probe gives the result, not the success
 * of the signals. External tools run as child processes with time limits, and their failure turns
 * into a fallback value or a log line instead of an exception. Bad settings, by contrast, throw:
 * an unusable port variable or out-of-range log limits.
 */
#include "shell/launcher.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <thread>

#include <spdlog/sinks/rotating_file_sink.h>

#include "base/child_process.h"
#include "base/desktop.h"
#include "base/log.h"
#include "base/schedule_zone.h"
#include "base/text.h"
#include "shell/config.h"

namespace zentrel::shell {
namespace {

const log::UnitLogger logger{"launcher"};

using std::chrono::milliseconds;

// Empty text, signs and spaces all fail, so "-1" from a process list never reaches kill(), where a
// negative number addresses a process group.
bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The process IDs that `lsof` lists for the port; nothing when lsof cannot run or hangs.
std::optional<std::vector<std::string>> list_port_holders(int port) {
  base::ProcessResult r;
  try {
    std::vector<std::string> argv{"lsof", "-ti", ":" + std::to_string(port)};
    r = base::run_process_blocking(argv, milliseconds(5000));
  } catch (const base::ProcessError& e) {
    logger()->warn("lsof could not be run: {}", e.what());
    return std::nullopt;
  }
  if (r.timed_out) {
    logger()->warn("lsof did not finish within 5 s");
    return std::nullopt;
  }
  // lsof ends with status 1 when nothing holds the port; its (empty) list still counts.
  std::vector<std::string> items;
  std::string cur;
  for (char c : r.out) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      if (!cur.empty()) items.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The last item has no separator after it when the output lacks a final line break.
  if (!cur.empty()) items.push_back(cur);
  return items;
}

// Every failure gives an empty name, which cannot contain the program's name, so a process that
// can't be identified is left alone.
std::string command_name(const std::string& pid) {
  try {
    std::vector<std::string> argv{"ps", "-p", pid, "-o", "comm="};
    auto r = base::run_process_blocking(argv, milliseconds(3000));
    if (r.timed_out || !r.status.ok()) return "";
    return base::lower_ascii(base::trim(r.out));
  } catch (const base::ProcessError&) {
    return "";
  }
}

// Signals every listed process of this program except ourselves.
void signal_own_instances(const std::vector<std::string>& pids, int sig) {
  const std::string own = std::to_string(::getpid());
  std::string marker = base::lower_ascii(APP_NAME);
  for (const auto& item : pids) {
    // Our own id is skipped so that the launcher cannot end itself.
    if (!all_digits(item) || item == own) continue;
    std::string name = command_name(item);
    if (name.find(marker) == std::string::npos) continue;
    long pid = std::strtol(item.c_str(), nullptr, 10);
    // A failed kill() is passed over, for example when the process has just ended; the caller
    // probes the port again anyway.
    if (::kill(static_cast<pid_t>(pid), sig) == 0)
      logger()->info("reclaim_port: sent {} to pid {} ({})", sig == SIGKILL ? "SIGKILL" : "SIGTERM", pid, name);
  }
}

void default_wait(milliseconds d) { std::this_thread::sleep_for(d); }

}  // namespace

bool port_in_use(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Without a socket nothing can be probed, and the port counts as free.
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return accepted;
}

bool reclaim_port(int port, const ReclaimHooks& hooks) {
  auto wait = hooks.wait ? hooks.wait : default_wait;
  if (!port_in_use(port)) return true;
  auto holders = list_port_holders(port);
  // No list means that lsof failed, and reclaiming stops at once; an empty list goes on to the
  // pause and the second probe.
  if (!holders) return false;
  signal_own_instances(*holders, SIGTERM);
  wait(milliseconds(2000));
  if (port_in_use(port)) {
    // Listed afresh because holders may have ended or changed during the pause; the old ids could
    // be stale.
    holders = list_port_holders(port);
    if (!holders) return false;
    signal_own_instances(*holders, SIGKILL);
    wait(milliseconds(1000));
  }
  return !port_in_use(port);
}

std::string port_taken_message(int port) {
  return "端口 " + std::to_string(port) + " 已被另一个程序占用。\n\n请先关闭占用此端口的程序，再重新启动 Zentrel。";
}

void show_dialog(const std::string& message) {
  if (auto argv = base::dialog_command(APP_NAME, message)) {
    try {
      auto r = base::run_process_blocking(*argv, milliseconds(10000));
      if (!r.timed_out && r.status.ok()) return;
    } catch (const base::ProcessError&) {
    }
  }
  std::cerr << message << "\n";
  std::cerr.flush();
}

void open_browser_delayed(const std::string& address, milliseconds delay) {
  // Address and delay are captured by value because the detached thread outlives this call.
  std::thread([address, delay] {
    std::this_thread::sleep_for(delay);
    std::vector<std::string> argv = base::open_in_browser_command(address);
    try {
      auto r = base::run_process_blocking(argv, milliseconds(30000));
      if (!r.status.ok()) logger()->debug("browser opener: {} {}", argv[0], r.status.describe());
    } catch (const std::exception& e) {
      logger()->debug("browser opener failed: {}", e.what());
    }
  }).detach();
}

bool redirect_output_to_logfile(const std::filesystem::path& log_file) {
  int fd = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::string banner = "\n==== launcher start " + base::machine_local_format(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M:%S") +
                       " pid=" + std::to_string(::getpid()) + " ====\n";
  // The banner goes in before the descriptors are switched, so a short or failed write leaves the
  // output where it was.
  if (::write(fd, banner.data(), banner.size()) != static_cast<ssize_t>(banner.size())) {
    ::close(fd);
    return false;
  }
  // Text still buffered belongs to the old destination; flushed after dup2 it would land in the
  // log.
  std::fflush(stdout);
  std::fflush(stderr);
  bool ok = ::dup2(fd, STDOUT_FILENO) >= 0 && ::dup2(fd, STDERR_FILENO) >= 0;
  ::close(fd);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  return ok;
}

int port_from_environment() {
  const char* raw = std::getenv("ZENTREL_PORT");
  if (raw == nullptr) return DEFAULT_PORT;
  std::string text = base::trim(raw);
  // Five digits at most keep std::stoi from overflowing: "99999" converts and then fails the range
  // check, while " 8787 " is trimmed and accepted. A variable that is set but empty throws instead
  // of taking the default.
  if (!all_digits(text) || text.size() > 5)
    throw std::invalid_argument("ZENTREL_PORT is not a whole number: '" + std::string(raw) + "'");
  int port = std::stoi(text);
  if (port < 1 || port > 65535)
    throw std::invalid_argument("ZENTREL_PORT is not a valid port: '" + std::string(raw) + "'");
  return port;
}

void log_to_rotating_file(const std::filesystem::path& log_file, const LoggingSettings& settings) {
  const auto max_bytes = settings.max_bytes;
  const auto backup_count = settings.backup_count;
  if (max_bytes < 1 || backup_count < 0 || backup_count > 200000)
    throw ConfigError("configuration keys logging.max_bytes and logging.backup_count: expected a size of at least 1 "
                      "and a count from 0 to 200000");
  // Built before the old sinks are cleared, so if opening the file throws, logging keeps its
  // present sinks.
  auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
      log_file.string(), static_cast<std::size_t>(max_bytes), static_cast<std::size_t>(backup_count));
  log::clear_sinks();
  log::add_sink(sink);
}

}  // namespace zentrel::shell
