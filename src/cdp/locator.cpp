/*
 * Finds, reads and acts on page elements by sending small scripts to the page and, as a rule,
 * polling them until the answer is acceptable. A Locator holds only a page and a chain of steps;
 * an operation turns the chain into JSON and pairs one of the script constants with an Accept
 * function that judges each answer. Probes and reads report whether an element is attached, while
 * actions report s as retry, ok, done or fatal. The latest retry cause travels through a shared
 * string into the time-out message. Clicks and text fills finish with browser input sent after the
 * script has accepted the element, under the same time-out.
 */
#include "cdp/locator.h"

#include <filesystem>

#include <fmt/format.h>

#include "base/race.h"
#include "cdp/async_util.h"
#include "cdp/errors.h"
#include "cdp/injected.h"
#include "cdp/page_state.h"

namespace zentrel::cdp {

namespace asio = boost::asio;
using asio::awaitable;
using detail::PageState;

namespace {

// Never fails on an empty match: count is 0 and both flags are false, so the same answer serves
// counting, waiting for an element and waiting for its absence. The flags describe the first match
// only, while count covers the whole result.
const char* const kProbeOp = R"JS((Z, a) => {
  const all = Z.resolve(a.chain);
  const e = all[0];
  return { count: all.length, attached: !!e, visible: !!e && Z.isVisible(e) };
})JS";

// The bare { attached: false } carries no value, which is what makes accept_attached ask for
// another round. An attribute the element lacks comes back as null, not as an empty string, and
// the C++ side turns that into nullopt.
const char* const kReadOp = R"JS((Z, a) => {
  const e = Z.resolve(a.chain)[0];
  if (!e) return { attached: false };
  if (a.what === 'attr') return { attached: true, value: e.getAttribute(a.name) };
  if (a.what === 'text') return { attached: true, value: e.textContent };
  if (a.what === 'disabled') return { attached: true, value: Z.isDisabled(e) };
  if (a.what === 'file') return { attached: true, value: e.tagName === 'INPUT' && (e.type || '').toLowerCase() === 'file' };
  return { attached: true };
})JS";

// Enabled state and stability are not asked for, so a disabled element can still be scrolled to.
// Z.reveal gets a fixed 0 here, whereas the click script passes the round number.
const char* const kScrollOp = R"JS((Z, a) => {
  const e = Z.resolve(a.chain)[0];
  if (!e) return { s: 'retry', why: 'no element matches' };
  if (!Z.isVisible(e)) return { s: 'retry', why: 'element is not visible' };
  Z.reveal(e, 0);
  return { s: 'ok' };
})JS";

// The checks run in one script call together with the scrolling and the choice of point, so the
// coordinates belong to the layout that was just checked. The order matters: the point is taken
// after Z.reveal, and the hit test needs the point. With force, the visibility, enabled, stability
// and hit checks are skipped, and a missing point becomes fatal instead of a retry, because no
// check is left that waiting could satisfy. The x and y of an ok answer are what click_loop sends
// to the mouse.
const char* const kClickOp = R"JS(async (Z, a) => {
  const e = Z.resolve(a.chain)[0];
  if (!e) return { s: 'retry', why: 'no element matches' };
  if (!a.force) {
    if (!Z.isVisible(e)) return { s: 'retry', why: 'element is not visible' };
    if (Z.isDisabled(e)) return { s: 'retry', why: 'element is not enabled' };
    if (!(await Z.isStable(e))) return { s: 'retry', why: 'element is not stable' };
  }
  Z.reveal(e, a.r);
  const p = Z.point(e, a.pos);
  if (!p) {
    if (a.force) return { s: 'fatal', why: 'element has no box to click' };
    return { s: 'retry', why: 'element is outside of the viewport or its scroll container' };
  }
  if (!a.force) {
    const hit = Z.hitTarget(p.x, p.y);
    if (!hit || !Z.containsComposed(e, hit)) {
      return { s: 'retry', why: Z.describe(hit) + ' intercepts pointer events' };
    }
  }
  return { s: 'ok', x: p.x, y: p.y };
})JS";

// Prepares the element and, for some types, does the whole job. Inputs such as date or range
// cannot be filled by inserting text, so their value is assigned, input and change are dispatched
// by hand, and done tells fill_loop to send nothing more. Reading the value back catches text the
// browser refuses: "abc" in a date input becomes "" and is fatal. Text inputs, textareas and
// editable elements get their content selected and answer ok, so that the following insertion
// replaces it. Read-only or disabled elements are retried, since the page may change them; an
// unsupported type or element is fatal.
const char* const kFillOp = R"JS((Z, a) => {
  const e = Z.resolve(a.chain)[0];
  if (!e) return { s: 'retry', why: 'no element matches' };
  if (!Z.isVisible(e)) return { s: 'retry', why: 'element is not visible' };
  if (Z.isDisabled(e)) return { s: 'retry', why: 'element is not enabled' };
  const selectAll = () => { e.focus(); e.select(); return { s: 'ok' }; };
  if (e.tagName === 'INPUT') {
    const type = (e.getAttribute('type') || 'text').toLowerCase();
    const direct = ['color', 'date', 'time', 'datetime-local', 'month', 'range', 'week'];
    const text = ['', 'email', 'number', 'password', 'search', 'tel', 'text', 'url'];
    if (e.readOnly) return { s: 'retry', why: 'element is not editable' };
    if (direct.includes(type)) {
      e.focus();
      e.value = a.value;
      if (e.value !== a.value) return { s: 'fatal', why: 'malformed value for input of type "' + type + '"' };
      e.dispatchEvent(new Event('input', { bubbles: true, composed: true }));
      e.dispatchEvent(new Event('change', { bubbles: true }));
      return { s: 'done' };
    }
    if (!text.includes(type)) return { s: 'fatal', why: 'input of type "' + type + '" cannot be filled' };
    return selectAll();
  }
  if (e.tagName === 'TEXTAREA') {
    if (e.readOnly) return { s: 'retry', why: 'element is not editable' };
    return selectAll();
  }
  if (e.isContentEditable) {
    e.focus();
    const range = document.createRange();
    range.selectNodeContents(e);
    const sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(range);
    return { s: 'ok' };
  }
  return { s: 'fatal', why: 'element is not an <input>, <textarea> or [contenteditable] element' };
})JS";

// Encodes the steps in order as the a.chain that Z.resolve receives. A step without an index gets
// an explicit null for n, so nth(0) and no index at all stay distinguishable; locator("li").last()
// becomes one step with s "li" and n -1.
Json chain_json(const std::vector<Locator::Step>& chain) {
  Json arr = Json::array();
  for (auto& s : chain) {
    Json step;
    step["s"] = s.selector;
    step["n"] = s.nth ? Json(*s.nth) : Json();
    arr.push_back(std::move(step));
  }
  return arr;
}

// These names are used twice: as the want value that accept_state compares, and as the wording of
// the time-out message. Renaming one here without accept_state would make it fall through to the
// hidden case.
const char* state_name(ElementState s) {
  switch (s) {
    case ElementState::attached: return "attached";
    case ElementState::detached: return "detached";
    case ElementState::visible: return "visible";
    case ElementState::hidden: return "hidden";
  }
  return "?";
}

// Accepts or rejects one result of a polled operation; may throw to stop at once.
using Accept = bool (*)(const Json& result, const Json& arg);

// Runs the operation again and again until `accept` takes its result, backing off 0, 20, 30,
// 50, 50, 100, 100, 200, then 500 ms: the first tenths of a second are polled densely because
// that is when a button the page is about to show or enable usually appears. A document
// replaced under the operation just means another round.
awaitable<Json> poll(std::shared_ptr<PageState> st, const char* op, std::string op_name, Json arg, Accept accept,
                     std::shared_ptr<std::string> reason) {
  // Round 0 waits 0 ms, so the second attempt follows the first without a pause. From round 8 on
  // the index stays at the last entry, 500 ms. The loop has no limit of its own; callers run it
  // under base::with_timeout.
  static const int backoff[] = {0, 20, 30, 50, 50, 100, 100, 200, 500};
  constexpr int last = std::size(backoff) - 1;
  for (int round = 0;; ++round) {
    st->ensure_open();
    // The round number reaches the page as a.r, which the click script hands to Z.reveal, so a
    // later attempt can differ from the first.
    arg["r"] = round;
    try {
      Json r = co_await st->run_op(op, op_name, arg);
      if (accept(r, arg)) co_return r;
      // Only answers that give a cause overwrite the text, so the message keeps the latest known
      // cause even if later rounds give none.
      if (r.is_object() && r.contains("why")) *reason = r["why"].get<std::string>();
    } catch (const std::exception& e) {
      // Everything but a lost context ends the polling, including the ActionError that accept_ok
      // throws for a fatal answer.
      if (!detail::is_context_lost(e)) throw;
      *reason = "the document changed";
    }
    // The pause sits outside the catch block because co_await is not allowed inside a handler. It
    // therefore follows a rejected answer and a lost document alike.
    int wait = backoff[std::min<int>(round, last)];
    if (wait > 0) co_await detail::sleep_for(std::chrono::milliseconds(wait));
  }
}

// Judges the action scripts. A fatal answer throws, since another round could not help; retry, or
// an answer without s, returns false and keeps polling. Both ok and done are accepted here, and
// only fill_loop tells them apart.
bool accept_ok(const Json& r, const Json&) {
  std::string s = r.value("s", std::string());
  if (s == "fatal") throw ActionError(r.value("why", std::string("action failed")));
  return s == "ok" || s == "done";
}

bool accept_attached(const Json& r, const Json&) {
  return r.value("attached", false);
}

// The hidden case is the last return, and it is also met by a locator that matches nothing,
// because the probe then reports visible as false. Waiting for hidden thus succeeds on removal as
// well as on concealment, while detached needs the match to be gone.
bool accept_state(const Json& r, const Json& a) {
  std::string want = a.value("want", std::string());
  bool attached = r.value("attached", false);
  bool visible = r.value("visible", false);
  if (want == "attached") return attached;
  if (want == "detached") return !attached;
  if (want == "visible") return visible;
  return !visible;
}

// Builds the error without throwing it, as the time-out callback has to return an exception_ptr. A
// typical text is: locator.textContent: Timeout 3000ms exceeded waiting for locator('h1') to be
// attached. A recorded cause is appended in brackets.
std::exception_ptr locator_timeout(const std::string& op, std::chrono::milliseconds t, const std::string& desc,
                                   const std::string& goal, const std::shared_ptr<std::string>& reason) {
  std::string msg = fmt::format("{}: Timeout {}ms exceeded waiting for {}{}", op, t.count(), desc, goal);
  if (!reason->empty()) msg += " (" + *reason + ")";
  return std::make_exception_ptr(TimeoutError(msg));
}

// Polls `op` until accepted, within the time-out; names the operation and locator on time-out.
awaitable<Json> poll_with_timeout(std::shared_ptr<PageState> st, const char* op, Json arg, Accept accept,
                                  std::string op_name, std::string desc, std::string goal, int timeout_ms) {
  st->ensure_open();
  auto t = st->timeout(timeout_ms);
  // Shared between the polling coroutine, which writes it, and the time-out callback, which reads
  // it. Being reference counted, it stays valid whichever of the two finishes last.
  auto reason = std::make_shared<std::string>();
  base::TimeoutFn on_timeout = [=] { return locator_timeout(op_name, t, desc, goal, reason); };
  co_return co_await base::with_timeout(poll(st, op, op_name, std::move(arg), accept, reason), t,
                                          std::move(on_timeout));
}

}  // namespace

Locator::Locator(std::shared_ptr<detail::PageState> page, std::vector<Step> chain)
    : page_(std::move(page)), chain_(std::move(chain)) {}

// Copies the chain and leaves this locator unchanged, so a parent can be reused for several
// children. No request goes to the page until an operation runs.
Locator Locator::locator(std::string selector) const {
  auto chain = chain_;
  chain.push_back({std::move(selector), std::nullopt});
  return Locator(page_, std::move(chain));
}

// Sets the index on the last step only, so a second nth() replaces the first instead of narrowing
// further: nth(2).nth(0) is the same as nth(0). The chain must hold at least one step, which
// Page::locator provides.
Locator Locator::nth(int index) const {
  auto chain = chain_;
  chain.back().nth = index;
  return Locator(page_, std::move(chain));
}

std::string Locator::description() const {
  std::string d;
  for (auto& s : chain_) {
    if (!d.empty()) d += " >> ";
    d += "locator('" + s.selector + "')";
    if (s.nth) d += fmt::format(" >> nth={}", *s.nth);
  }
  return d;
}

namespace {
// Takes the first answer whatever it says, so count() goes round again only when the document was
// lost. Zero matches is a valid result and is not waited on.
bool accept_any(const Json&, const Json&) { return true; }
}  // namespace

// Retried while the document keeps being replaced, but never beyond the page's default time-out.
awaitable<int> Locator::count() const {
  Json arg;
  arg["chain"] = chain_json(chain_);
  Json r = co_await poll_with_timeout(page_, kProbeOp, std::move(arg), accept_any, "locator.count", description(),
                                      " to be counted in a settled document", -1);
  co_return r.value("count", 0);
}

awaitable<void> Locator::wait_for(ElementState state, int timeout_ms) const {
  Json arg;
  arg["chain"] = chain_json(chain_);
  arg["want"] = state_name(state);
  co_await poll_with_timeout(page_, kProbeOp, std::move(arg), accept_state, "locator.waitFor", description(),
                             std::string(" to be ") + state_name(state), timeout_ms);
}

awaitable<bool> Locator::is_visible(int timeout_ms) const {
  // A single probe without polling. Unlike in the other operations, a negative time-out does not
  // select the page's default here. A document lost during the probe counts as not visible instead
  // of as a failure.
  if (timeout_ms <= 0) {
    auto st = page_;
    st->ensure_open();
    Json arg;
    arg["chain"] = chain_json(chain_);
    try {
      Json r = co_await st->run_op(kProbeOp, "locator.isVisible", arg);
      co_return r.value("visible", false);
    } catch (const std::exception& e) {
      if (!detail::is_context_lost(e)) throw;
      co_return false;
    }
  }
  try {
    co_await wait_for(ElementState::visible, timeout_ms);
    co_return true;
  } catch (const TimeoutError&) {
    co_return false;
  }
}

namespace {
awaitable<Json> read_value(std::shared_ptr<PageState> st, Json arg, std::string op_name, std::string desc,
                           int timeout_ms) {
  // The caller's what field selects the property to read. Only attachment is waited for: the value
  // comes from the first answer that has an element, whatever that value is.
  Json r = co_await poll_with_timeout(st, kReadOp, std::move(arg), accept_attached, std::move(op_name),
                                      std::move(desc), " to be attached", timeout_ms);
  co_return r.value("value", Json());
}
}  // namespace

awaitable<bool> Locator::is_disabled(int timeout_ms) const {
  Json arg;
  arg["chain"] = chain_json(chain_);
  arg["what"] = "disabled";
  Json v = co_await read_value(page_, std::move(arg), "locator.isDisabled", description(), timeout_ms);
  co_return v.is_boolean() && v.get<bool>();
}

awaitable<std::optional<std::string>> Locator::get_attribute(std::string name, int timeout_ms) const {
  Json arg;
  arg["chain"] = chain_json(chain_);
  arg["what"] = "attr";
  arg["name"] = name;
  Json v = co_await read_value(page_, std::move(arg), "locator.getAttribute", description(), timeout_ms);
  // A null here means the attribute is absent. An attribute present but empty is a string and
  // yields "", not nullopt.
  if (!v.is_string()) co_return std::nullopt;
  co_return v.get<std::string>();
}

awaitable<std::optional<std::string>> Locator::text_content(int timeout_ms) const {
  Json arg;
  arg["chain"] = chain_json(chain_);
  arg["what"] = "text";
  Json v = co_await read_value(page_, std::move(arg), "locator.textContent", description(), timeout_ms);
  if (!v.is_string()) co_return std::nullopt;
  co_return v.get<std::string>();
}

awaitable<void> Locator::scroll_into_view_if_needed(int timeout_ms) const {
  Json arg;
  arg["chain"] = chain_json(chain_);
  co_await poll_with_timeout(page_, kScrollOp, std::move(arg), accept_ok, "locator.scrollIntoViewIfNeeded",
                             description(), " to be visible", timeout_ms);
}

namespace {
// Only the search for a clickable point is repeated. The mouse events come after poll has
// returned, so an error while they are sent is passed on and never leads to a second click. Both
// parts run under the time-out set in click().
awaitable<void> click_loop(std::shared_ptr<PageState> st, Json arg, int delay_ms,
                           std::shared_ptr<std::string> reason) {
  Json r = co_await poll(st, kClickOp, "locator.click", std::move(arg), accept_ok, reason);
  co_await st->click_at(r["x"].get<double>(), r["y"].get<double>(), delay_ms);
}
}  // namespace

awaitable<void> Locator::click(ClickOptions options) const {
  auto st = page_;
  st->ensure_open();
  Json arg;
  arg["chain"] = chain_json(chain_);
  arg["force"] = options.force;
  if (options.position) {
    Json pos;
    pos["x"] = options.position->x;
    pos["y"] = options.position->y;
    arg["pos"] = pos;
  } else {
    arg["pos"] = nullptr;
  }
  auto t = st->timeout(options.timeout_ms);
  auto reason = std::make_shared<std::string>();
  std::string desc = description();
  const bool force = options.force;
  // Captures copies, not references, so the callback does not depend on the locals of click(). For
  // an unforced click the goal is empty and the message ends with the locator and the cause, if
  // one is known.
  base::TimeoutFn on_timeout = [=] {
    return locator_timeout("locator.click", t, desc, force ? " (forced click)" : "", reason);
  };
  co_await base::with_timeout(click_loop(st, std::move(arg), options.delay_ms, reason), t, std::move(on_timeout));
}

namespace {
// Relies on the selection and focus the fill script left behind. The answer done means the value
// was assigned already, and inserting it as well would fill the field twice. An empty value has no
// text to insert, so Delete removes the selected content instead.
awaitable<void> fill_loop(std::shared_ptr<PageState> st, Json arg, std::string value,
                          std::shared_ptr<std::string> reason) {
  Json r = co_await poll(st, kFillOp, "locator.fill", std::move(arg), accept_ok, reason);
  if (r.value("s", std::string()) == "done") co_return;
  if (value.empty()) {
    co_await st->key("Delete", 0);
  } else {
    Json p;
    p["text"] = value;
    co_await st->call("Input.insertText", p);
  }
}
}  // namespace

awaitable<void> Locator::fill(std::string value, int timeout_ms) const {
  auto st = page_;
  st->ensure_open();
  Json arg;
  arg["chain"] = chain_json(chain_);
  // Copied, because both sides need it: the script for inputs it assigns directly, and fill_loop
  // for the inserted text.
  arg["value"] = value;
  auto t = st->timeout(timeout_ms);
  auto reason = std::make_shared<std::string>();
  std::string desc = description();
  base::TimeoutFn on_timeout = [=] { return locator_timeout("locator.fill", t, desc, " to be editable", reason); };
  co_await base::with_timeout(fill_loop(st, std::move(arg), std::move(value), reason), t, std::move(on_timeout));
}

// Waits for the element and checks its type, then obtains a remote object for it and passes that
// to the browser with the paths. The time-out given covers only the wait; the calls after it use
// the page's default.
awaitable<void> Locator::set_input_files(std::vector<std::string> paths, int timeout_ms) const {
  auto st = page_;
  Json arg;
  arg["chain"] = chain_json(chain_);
  arg["what"] = "file";
  Json is_file = co_await read_value(st, arg, "locator.setInputFiles", description(), timeout_ms);
  if (!is_file.is_boolean() || !is_file.get<bool>()) {
    throw ActionError("locator.setInputFiles: " + description() + " is not an <input type=\"file\">");
  }
  Json files = Json::array();
  // Relative paths are resolved against this process's working directory before they go to the
  // browser, which need not share that directory.
  for (auto& p : paths) files.push_back(std::filesystem::absolute(p).string());
  const std::string group = "zentrel-files";
  Json eval;
  // Evaluated without returnByValue, so the reply holds a reference to the element. If the element
  // vanished since the check, the script returns null, the reply has no objectId, and the call
  // fails as "went away".
  eval["expression"] = "(() => { const Z = " + detail::library_expression() + "; return Z.resolve(" +
                       chain_json(chain_).dump() + ")[0] || null; })()";
  eval["objectGroup"] = group;
  Json r = co_await st->call("Runtime.evaluate", eval);
  std::string object_id = r["result"].value("objectId", std::string());
  // Errors are stored, not thrown at once, so that the object group is released on both paths; the
  // release needs co_await, which a catch block cannot contain. The stored error is rethrown at
  // the end.
  std::exception_ptr failure;
  if (object_id.empty()) {
    failure = std::make_exception_ptr(ActionError("locator.setInputFiles: " + description() + " went away"));
  } else {
    Json set;
    set["files"] = files;
    set["objectId"] = object_id;
    try {
      co_await st->call("DOM.setFileInputFiles", set);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  Json release;
  release["objectGroup"] = group;
  try {
    co_await st->call("Runtime.releaseObjectGroup", release);
  } catch (const std::exception&) {
    // releasing is best effort: the group dies with the document anyway
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace zentrel::cdp
