#pragma once
// Keeping the operator's front-most application in front while a browser comes up: note it just
// before, bring it back a moment after. Works through osascript on macOS; elsewhere every operation
// does nothing. Best effort throughout: nothing here fails its caller. osascript runs as a child
// process awaited on the loop, so the loop goes on serving everything else while it runs.
#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/seams.h"

namespace zentrel::environments {

struct FocusSnapshot {
  std::string name;       // the process name System Events reports
  long long pid = 0;      // for log lines only
  std::string bundle_id;  // how the application is brought back; may be empty
};

bool is_supported();

// How osascript is reached. The defaults run the system's osascript on macOS and nothing elsewhere;
// a test points `program` at a stand-in and sets `enabled` to drive the real code path off macOS.
struct FocusTool {
  std::string program = "osascript";
  bool enabled = is_supported();
  std::chrono::milliseconds timeout{2000};  // an osascript still running then is abandoned
};

// The front-most application, or nothing (when the tool is off, or osascript fails or answers oddly).
// Complete before it returns, so a caller that awaits it has its snapshot before going on.
boost::asio::awaitable<std::optional<FocusSnapshot>> snapshot_frontmost(FocusTool tool = {});

// After `delay_seconds` (waited on the loop), brings the snapshot's application back to the front.
// False when the tool is off, without a snapshot, or when activation fails.
boost::asio::awaitable<bool> restore_frontmost(std::optional<FocusSnapshot> snapshot, double delay_seconds,
                                               base::Seams seams, FocusTool tool = {});

namespace detail {
// Activates the snapshot's application by bundle identifier; false when it has none, the tool is
// off, or osascript fails.
boost::asio::awaitable<bool> _restore_via_bundle(FocusSnapshot snapshot, FocusTool tool = {});
// The snapshot read from osascript's trimmed output "name|pid|bundle" (logs and gives nothing when
// the output does not have exactly three pieces or the pid is not a decimal number).
std::optional<FocusSnapshot> parse_snapshot_output(const std::string& trimmed_output);
// The one-line activation script for a bundle identifier.
std::string activation_script(const std::string& bundle_id);
}  // namespace detail

}  // namespace zentrel::environments
