#pragma once
// A CSS selector resolved afresh in the page on every use; never a handle that goes stale.
// Without nth() an action works on the first match in document order.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace zentrel::cdp {

namespace detail {
struct PageState;
}

enum class ElementState { attached, detached, visible, hidden };

struct Position {
  double x = 0;
  double y = 0;
};

struct ClickOptions {
  int timeout_ms = -1;            // negative: the page's default
  bool force = false;             // skip the visible / stable / enabled / not-covered checks
  std::optional<Position> position;  // relative to the padding box's top-left corner
  int delay_ms = 0;               // between press and release
};

class Locator {
 public:
  struct Step {
    std::string selector;
    std::optional<int> nth;  // negative counts from the end
  };

  Locator(std::shared_ptr<detail::PageState> page, std::vector<Step> chain);

  // Scoped: matches of `selector` inside this locator's matches.
  Locator locator(std::string selector) const;
  Locator first() const { return nth(0); }
  Locator last() const { return nth(-1); }
  Locator nth(int index) const;
  // For messages: locator('a') >> nth=0 >> locator('b').
  std::string description() const;

  boost::asio::awaitable<int> count() const;
  boost::asio::awaitable<void> wait_for(ElementState state, int timeout_ms = -1) const;
  // Waits up to the time-out for the first match to be visible: true when it is, false when the
  // time ran out (other failures propagate). A time-out of 0 answers at once.
  boost::asio::awaitable<bool> is_visible(int timeout_ms = 0) const;
  // The following wait until attached, then read once.
  boost::asio::awaitable<bool> is_disabled(int timeout_ms = -1) const;
  boost::asio::awaitable<std::optional<std::string>> get_attribute(std::string name, int timeout_ms = -1) const;
  boost::asio::awaitable<std::optional<std::string>> text_content(int timeout_ms = -1) const;
  boost::asio::awaitable<void> scroll_into_view_if_needed(int timeout_ms = -1) const;

  boost::asio::awaitable<void> click(ClickOptions options = {}) const;
  // Visible, enabled and editable; selects the content and replaces it with one insertion.
  boost::asio::awaitable<void> fill(std::string value, int timeout_ms = -1) const;
  boost::asio::awaitable<void> set_input_files(std::vector<std::string> paths, int timeout_ms = -1) const;

  const std::vector<Step>& chain() const { return chain_; }

 private:
  std::shared_ptr<detail::PageState> page_;
  std::vector<Step> chain_;
};

}  // namespace zentrel::cdp
