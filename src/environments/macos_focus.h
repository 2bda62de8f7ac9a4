#pragma once
// Keeping the operator's front-most application in front while a browser comes up: note it just
// before, bring it back a moment after. Works through osascript on macOS; elsewhere every operation
// does nothing. Best effort throughout: nothing here fails its caller.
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

// The front-most application, or nothing (off macOS, or when osascript fails or answers oddly).
// Runs osascript synchronously, at most 2 s.
std::optional<FocusSnapshot> snapshot_frontmost();

// Activates the snapshot's application by bundle identifier; false when it has none or osascript
// fails. Runs synchronously, at most 2 s.
bool _restore_via_bundle(const FocusSnapshot& snapshot);

// After `delay_seconds` (waited on the loop), brings the snapshot's application back to the front.
// False off macOS, without a snapshot, or when activation fails.
boost::asio::awaitable<bool> restore_frontmost(std::optional<FocusSnapshot> snapshot, double delay_seconds,
                                               base::Seams seams);

namespace detail {
// The snapshot read from osascript's trimmed output "name|pid|bundle" (logs and gives nothing when
// the output does not have exactly three pieces or the pid is not a decimal number).
std::optional<FocusSnapshot> parse_snapshot_output(const std::string& trimmed_output);
// A text as an AppleScript string literal: in double quotes, with backslash and double quote escaped.
std::string applescript_string(const std::string& text);
// The one-line activation script for a bundle identifier.
std::string activation_script(const std::string& bundle_id);
}  // namespace detail

}  // namespace zentrel::environments
