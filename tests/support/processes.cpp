/*
 * Watches child processes from outside, by reading /proc or by polling a condition until a
 * steady-clock deadline, and finds the program and port to start them with.
 */
#include "support/processes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace zentrel::testing {

bool group_gone(pid_t pgid) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream in(entry.path() / "stat");
    std::string line;
    // Entries without a stat file, and processes that exit during the scan, are passed over.
    if (!in || !std::getline(in, line)) continue;
    // The command name may itself hold spaces or brackets, so the last one counts: "42 (a) b) S 1
    // 42" leaves "S 1 42", giving group 42.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    long ppid = 0, group = 0;
    rest >> state >> ppid >> group;
    if (group == pgid && state != 'Z' && state != 'X') return false;
  }
  return true;
}

bool group_ends(pid_t pgid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!group_gone(pgid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::filesystem::path program_binary() {
  const char* dir = std::getenv("ZENTREL_BINARY_DIR");
  return std::filesystem::path(dir ? dir : ".") / "src" / "app" / "zentrel";
}

int free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 from the zeroed address makes the kernel choose; getsockname then reads the choice.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit, std::chrono::milliseconds step) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(step);
  }
  // A last look counts a condition that came true during the final sleep.
  return cond();
}

}  // namespace zentrel::testing
