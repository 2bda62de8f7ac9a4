#pragma once
// The HubStudio local API: list environments, start and stop an environment's browser, and the
// DevTools address of a started browser. Every call opens and closes its own connection.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "environments/macos_focus.h"
#include "shell/settings.h"

namespace zentrel::environments {

using Json = nlohmann::ordered_json;

// HubStudio answered with a `code` other than 0, or a start reply has no usable debuggingPort.
class HubStudioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How a browser start keeps the operator's focus; the real operations unless a test replaces them.
struct FocusHooks {
  std::function<boost::asio::awaitable<std::optional<FocusSnapshot>>()> snapshot = [] { return snapshot_frontmost(); };
  std::function<boost::asio::awaitable<bool>(std::optional<FocusSnapshot>, double, base::Seams)> restore =
      [](std::optional<FocusSnapshot> s, double delay, base::Seams seams) {
        return restore_frontmost(std::move(s), delay, seams);
      };
};

class HubStudioClient {
 public:
  // Trailing "/" of the address are removed. The seams time the focus restore after a start.
  HubStudioClient(const shell::HubSettings& settings, base::Seams seams);

  const std::string& base_url() const { return base_url_; }
  double timeout() const { return timeout_; }
  bool preserve_focus() const { return preserve_focus_; }
  double focus_restore_delay() const { return focus_restore_delay_; }
  void set_focus_hooks(FocusHooks hooks) { focus_ = std::move(hooks); }

  // POSTs the JSON body to base_url + path and returns the whole reply envelope. HTTP failures
  // propagate as the HTTP client raises them; a `code` other than 0 / "0" raises HubStudioError
  // "<path> code=<code> msg=<msg>".
  boost::asio::awaitable<Json> _post(std::string path, Json body = Json::object()) const;
  // One small listing request, to learn whether HubStudio answers; throws as _post does.
  boost::asio::awaitable<void> probe() const;
  // Every environment record, page by page (200 a page, at most 50 pages).
  boost::asio::awaitable<std::vector<Json>> list_envs() const;
  // The start reply's data object.
  boost::asio::awaitable<Json> start_browser(int64_t container_code) const;
  boost::asio::awaitable<Json> stop_browser(int64_t container_code) const;
  // "http://127.0.0.1:<debuggingPort>" of a start reply's data object.
  static std::string cdp_url(const Json& start_data);

  // A container code as HubStudio writes it in an environment record: an integer, or text holding
  // one (surrounding blanks allowed). Throws std::invalid_argument otherwise. Codes are read with it
  // where they arrive and travel as integers from there on.
  static int64_t container_code_int(const Json& container_code);

 private:
  std::string base_url_;
  double timeout_ = 60;
  bool preserve_focus_ = true;
  double focus_restore_delay_ = 0.8;
  FocusHooks focus_;
  base::Seams seams_;
};

}  // namespace zentrel::environments
