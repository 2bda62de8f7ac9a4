/*
 * Asks System Events through osascript for the front-most process, and later activates that
 * application again by its bundle identifier. snapshot_frontmost runs the query and hands its
 * trimmed output to the parser; restore_frontmost waits, lets _restore_via_bundle run the
 * activation script, and logs the outcome. Both runs await a child process under the tool's
 * time-out and turn a thrown error, a time-out or a non-zero exit into an empty or false result.
 * The snapshot the caller carries from one call to the other is the only link between them.
 */
#include "environments/macos_focus.h"

#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "base/child_process.h"
#include "base/desktop.h"
#include "base/log.h"
#include "base/platform/system.h"

namespace zentrel::environments {

namespace asio = boost::asio;

namespace {

const log::UnitLogger logger{"macos_focus"};

// "timed out after 2 seconds"; a shorter limit shows its fraction.
std::string timed_out_text(std::chrono::milliseconds timeout) {
  const auto ms = timeout.count();
  if (ms % 1000 == 0) return fmt::format("timed out after {} seconds", ms / 1000);
  return fmt::format("timed out after {} seconds", static_cast<double>(ms) / 1000.0);
}

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Python-style repr of a text, for the log lines that quote odd output.
std::string repr(const std::string& s) {
  // Quotes and backslashes get a backslash and a newline becomes \n, so the quoted output stays on
  // one log line.
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    if (c == '\n') out += "\\n";
    else out += c;
  }
  return out + "'";
}

// The three fields and their order must match what parse_snapshot_output expects: name, pid,
// bundle.
const char* kSnapshotScript =
    "tell application \"System Events\"\n"
    "    set p to first process whose frontmost is true\n"
    "    return (name of p) & \"|\" & (unix id of p) & \"|\" & (bundle identifier of p)\n"
    "end tell";

}  // namespace

namespace detail {

// Empty pieces are kept, so "Finder|312|" is accepted with an empty bundle identifier, while a bar
// inside the process name makes four pieces and is rejected.
std::optional<FocusSnapshot> parse_snapshot_output(const std::string& out) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    auto bar = out.find('|', start);
    pieces.push_back(out.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  if (pieces.size() != 3) {
    logger()->debug("focus snapshot: unexpected output: {}", repr(out));
    return std::nullopt;
  }
  const std::string& p = pieces[1];
  // At most 18 digits always fit a long long, so the stoll below cannot throw; a sign is refused
  // too.
  bool numeric = !p.empty() && p.size() < 19 && p.find_first_not_of("0123456789") == std::string::npos;
  if (!numeric) {
    logger()->debug("focus snapshot: bad pid {}", repr(p));
    return std::nullopt;
  }
  return FocusSnapshot{pieces[0], std::stoll(p), pieces[2]};
}

std::string activation_script(const std::string& bundle_id) {
  // The identifier is spliced into script source, hence the conversion to a literal.
  return "tell application id " + base::applescript_literal(bundle_id) + " to activate";
}

}  // namespace detail

bool is_supported() { return base::platform::IS_MACOS; }

asio::awaitable<std::optional<FocusSnapshot>> snapshot_frontmost(FocusTool tool) {
  if (!tool.enabled) co_return std::nullopt;
  base::ProcessResult r;
  try {
    std::vector<std::string> argv{tool.program, "-e", kSnapshotScript};
    r = co_await base::run_process(std::move(argv), tool.timeout);
  } catch (const std::exception& e) {
    logger()->debug("focus snapshot: osascript failed: {}", e.what());
    co_return std::nullopt;
  }
  // Tested before the exit code, so an abandoned run is logged as a time-out and not by its exit
  // status.
  if (r.timed_out) {
    logger()->debug("focus snapshot: osascript failed: {}", timed_out_text(tool.timeout));
    co_return std::nullopt;
  }
  if (r.exit_code() != 0) {
    logger()->debug("focus snapshot: osascript returned {}: {}", r.exit_code(), trim(r.err));
    co_return std::nullopt;
  }
  // The bundle identifier is the last piece, so an untrimmed line end would become part of it.
  co_return detail::parse_snapshot_output(trim(r.out));
}

asio::awaitable<bool> detail::_restore_via_bundle(FocusSnapshot snapshot, FocusTool tool) {
  if (snapshot.bundle_id.empty() || !tool.enabled) co_return false;
  try {
    std::vector<std::string> argv{tool.program, "-e", detail::activation_script(snapshot.bundle_id)};
    auto r = co_await base::run_process(std::move(argv), tool.timeout);
    co_return !r.timed_out && r.exit_code() == 0;
  } catch (const std::exception& e) {
    logger()->debug("focus restore: osascript failed: {}", e.what());
    co_return false;
  }
}

asio::awaitable<bool> restore_frontmost(std::optional<FocusSnapshot> snapshot, double delay_seconds,
                                        base::Seams seams, FocusTool tool) {
  // Checked before the delay, so a call with nothing to do returns at once.
  if (!tool.enabled || !snapshot) co_return false;
  if (delay_seconds > 0) co_await seams.sleep_for(delay_seconds);
  const bool ok = co_await detail::_restore_via_bundle(*snapshot, tool);
  if (ok) logger()->info("focus restored to {} (pid={})", snapshot->name, snapshot->pid);
  else logger()->warn("focus restore to {} failed (bundle={})", snapshot->name, snapshot->bundle_id);
  co_return ok;
}

}  // namespace zentrel::environments
