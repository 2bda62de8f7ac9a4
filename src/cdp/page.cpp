/*
 * Drives one browser tab over its debugging session: navigation, waiting, script evaluation,
 * keyboard and mouse input, screenshots and closing. PageState subscribes to the tab's events in
 * init() and keeps address, main frame, running requests and dialogs current, and the waiting
 * operations read that state. Page is the outer face: its operations copy the state pointer, take
 * a time-out and run a coroutine under it. Scripts take one path, through eval_json_object and
 * script_result_object, which turn the reply into checked JSON. Handlers hold the state weakly,
 * while coroutines hold it strongly for as long as they run.
 */
#include "cdp/page.h"

#include <map>
#include <set>

#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>

#include "base/json_read.h"
#include "base/log.h"
#include "base/notifier.h"
#include "base/race.h"
#include "base/text.h"
#include "cdp/async_util.h"
#include "cdp/errors.h"
#include "cdp/injected.h"
#include "cdp/page_state.h"

namespace zentrel::cdp {

namespace asio = boost::asio;
using asio::awaitable;

namespace detail {

namespace {

const log::UnitLogger logger{"cdp"};

// Runs best-effort work that nobody awaits; a failure is logged, never lost silently.
void spawn_logged(asio::any_io_executor ex, awaitable<void> work, std::string what) {
  // The description moves into the completion handler because that handler may run long after the
  // caller has returned.
  asio::co_spawn(ex, std::move(work), [what = std::move(what)](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      logger()->warn("{} failed: {}", what, x.what());
    }
  });
}

// Takes the session by value, so the coroutine frame keeps it alive although nobody awaits the
// result. The fixed 10 seconds make it independent of the page's default time-out.
awaitable<void> answer_dialog(std::shared_ptr<Session> session, bool accept) {
  Json p;
  p["accept"] = accept;
  co_await session->call("Page.handleJavaScriptDialog", std::move(p), std::chrono::seconds(10));
}

awaitable<void> release_button(std::shared_ptr<Session> session, Json release) {
  co_await session->call("Input.dispatchMouseEvent", std::move(release), std::chrono::seconds(10));
}

// Sent over the browser's session, not the tab's, so it does not depend on the crashed page
// answering.
awaitable<void> close_tab(std::shared_ptr<Connection> conn, std::string target_id) {
  Json p;
  p["targetId"] = std::move(target_id);
  co_await conn->browser_session()->call("Target.closeTarget", std::move(p), std::chrono::seconds(10));
}

}  // namespace

void PageState::ensure_open() const {
  // The session is asked first, so an error it raises takes precedence over the plain
  // TargetClosedError below.
  if (session) session->ensure_open();
  if (closed()) throw TargetClosedError();
}

// Recognises a document replaced while a script was running, by the wording of the browser's
// error. Callers treat true as a reason to try again: poll() and poll_function() go another round,
// and a text missing from this list would make an ordinary navigation fail them. Errors that are
// not a ProtocolError always give false.
bool is_context_lost(const std::exception& e) {
  auto* pe = dynamic_cast<const ProtocolError*>(&e);
  if (!pe) return false;
  const std::string& m = pe->protocol_message();
  return m.find("Execution context was destroyed") != std::string::npos ||
         m.find("Cannot find context with specified id") != std::string::npos ||
         m.find("Inspected target navigated or closed") != std::string::npos ||
         m.find("Cannot find default execution context") != std::string::npos;
}

awaitable<Json> PageState::call(std::string method, Json params, std::chrono::milliseconds timeout) {
  ensure_open();
  // Keeps this object alive until the reply arrives, even if every other owner lets go meanwhile.
  auto self = shared_from_this();
  // Zero or a negative duration stands for the page's default, so callers may leave the time-out
  // out.
  if (timeout.count() <= 0) timeout = std::chrono::milliseconds(default_timeout_ms);
  co_return co_await session->call(std::move(method), std::move(params), timeout);
}

// Plain function, not a coroutine: the handlers capture only a weak pointer made here.
void PageState::subscribe_tracking() {
  std::weak_ptr<PageState> weak = weak_from_this();
  subscriptions.push_back(session->on("Page.frameNavigated", [weak](const Json& p) {
    auto s = weak.lock();
    if (!s) return;
    auto it = p.find("frame");  // p is const: operator[] of a missing key reads past the end
    // A frame with a parentId is a subframe; its navigation must not change the page's address or
    // reset the script library.
    if (it == p.end() || !it->is_object() || it->contains("parentId")) return;
    const Json& frame = *it;
    s->main_frame = frame.value("id", s->main_frame);
    // The protocol reports the fragment apart from the address, so it is appended here. A missing
    // field leaves the previous value in place.
    s->url = frame.value("url", s->url) + frame.value("urlFragment", std::string());
    // The library lived in the old document. Clearing the flag makes the next run_op send it again
    // straight away, without a wasted attempt.
    s->library_installed = false;
    s->mouse_at.reset();  // a new document has seen no move yet
  }));
  // The document is the same one, for example after a history or fragment change, so only the
  // address is updated; the library and the mouse position remain valid.
  subscriptions.push_back(session->on("Page.navigatedWithinDocument", [weak](const Json& p) {
    auto s = weak.lock();
    if (s && p.value("frameId", std::string()) == s->main_frame) s->url = p.value("url", s->url);
  }));
  subscriptions.push_back(session->on("Network.requestWillBeSent", [weak](const Json& p) {
    auto s = weak.lock();
    if (!s) return;
    std::string type = p.value("type", std::string());
    // These connections stay open for as long as the page wants them and would keep the network
    // from ever counting as idle.
    if (type == "EventSource" || type == "WebSocket") return;
    s->inflight.insert(p.value("requestId", std::string()));
    s->last_network_change = std::chrono::steady_clock::now();
  }));
  auto done = [weak](const Json& p) {
    auto s = weak.lock();
    if (!s) return;
    // Only an id that was being tracked restarts the quiet period. The end of an ignored stream,
    // or of a request begun before tracking, changes nothing.
    if (s->inflight.erase(p.value("requestId", std::string()))) s->last_network_change = std::chrono::steady_clock::now();
  };
  subscriptions.push_back(session->on("Network.loadingFinished", done));
  subscriptions.push_back(session->on("Network.loadingFailed", done));
  // A dialog blocks every script of the page until answered, so it is answered at once: leaving
  // the page is allowed, anything else is dismissed.
  subscriptions.push_back(session->on("Page.javascriptDialogOpening", [weak](const Json& p) {
    auto s = weak.lock();
    if (!s) return;
    JavaScriptDialog d{p.value("type", std::string()), p.value("message", std::string()), false};
    // The decision is made here and the answer is started before on_dialog runs, so the callback
    // is informed of the outcome and cannot alter it.
    d.accepted = d.type == "beforeunload";
    logger()->info("JavaScript {} dialog {}: \"{}\"", d.type, d.accepted ? "accepted" : "dismissed",
               base::utf8_truncate(d.message, 200));
    // Spawned because this handler is a plain callback and cannot await the reply.
    spawn_logged(s->conn->executor(), answer_dialog(s->session, d.accepted), "answering a JavaScript dialog");
    s->dialogs.push_back(d);
    if (s->on_dialog) s->on_dialog(d);
  }));
  // A crashed renderer never recovers; its tab would otherwise stay behind as a dead tab.
  subscriptions.push_back(session->on("Inspector.targetCrashed", [weak](const Json&) {
    auto s = weak.lock();
    if (!s) return;
    logger()->warn("page crashed; closing its tab");
    spawn_logged(s->conn->executor(), close_tab(s->conn, s->target_id), "closing a crashed tab");
  }));
}

awaitable<void> PageState::init() {
  // Subscribing comes before the domains are enabled, so that events sent right after enabling are
  // not missed.
  subscribe_tracking();
  Json on;
  on["enabled"] = true;
  std::vector<CallSpec> setup;
  setup.emplace_back("Page.enable", Json::object());
  setup.emplace_back("Page.getFrameTree", Json::object());
  // Without lifecycle events, navigate() would never see the "load" it waits for.
  setup.emplace_back("Page.setLifecycleEventsEnabled", on);
  setup.emplace_back("Network.enable", Json::object());
  setup.emplace_back("Emulation.setFocusEmulationEnabled", on);
  ensure_open();
  std::vector<Json> replies = co_await session->call_all(std::move(setup), timeout(-1));
  // Index 1 is Page.getFrameTree, the second call in setup. Inserting a call ahead of it requires
  // changing this index. The tree supplies the starting values that later navigation events
  // update.
  const Json& frame = replies.at(1)["frameTree"]["frame"];
  main_frame = frame.value("id", std::string());
  url = frame.value("url", std::string());
}

namespace {

// The text held under `key` of an object, or nullptr when there is none.
const std::string* text_at(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  // The pointer leads into obj itself and is valid only while obj lives and is not changed.
  return it != obj.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

// Every field is looked up before it is read: the reply comes from the page's process, and a
// malformed one must fail this call, not escape as a JSON type error or read past a missing key.
Json script_result_object(const Json& r, const std::string& script) {
  if (!r.is_object()) throw Error("the reply to page script " + script + " is not an object");
  // An exception thrown by the script wins over any result. Its description is preferred, since
  // that holds the error's own message, then the general text, and "script failed" when neither is
  // a string.
  if (auto d = r.find("exceptionDetails"); d != r.end()) {
    const std::string* text = nullptr;
    if (d->is_object()) {
      if (auto e = d->find("exception"); e != d->end()) text = text_at(*e, "description");
      if (!text) text = text_at(*d, "text");
    }
    throw JavaScriptError(text ? *text : std::string("script failed"));
  }
  auto res = r.find("result");
  // The scripts return JSON.stringify output, so a usable value is a string; a number or an absent
  // value is refused below instead of being converted.
  const std::string* value = res == r.end() ? nullptr : text_at(*res, "value");
  if (!value) throw Error("the result of page script " + script + " is not JSON text");
  Json wrapped;
  try {
    wrapped = base::parse_outside_json(*value);
  } catch (const std::exception& e) {
    throw Error("the result of page script " + script + " cannot be parsed: " + base::excerpt(e.what(), 200));
  }
  if (!wrapped.is_object()) throw Error("the result of page script " + script + " is not an object");
  return wrapped;
}

// The expression must evaluate to JSON text of an object, or to a promise of it: awaitPromise lets
// async scripts such as the click check finish first. The script argument is only a name for error
// messages.
awaitable<Json> PageState::eval_json_object(std::string expression, std::string script) {
  Json params;
  params["expression"] = std::move(expression);
  params["returnByValue"] = true;
  params["awaitPromise"] = true;
  params["userGesture"] = true;
  Json r = co_await call("Runtime.evaluate", std::move(params));
  co_return script_result_object(r, script);
}

awaitable<Json> PageState::eval_json_expression(std::string expression, std::string script) {
  Json wrapped = co_await eval_json_object(std::move(expression), std::move(script));
  // The page wraps its result as {v: ...} so that null, numbers and strings can travel inside an
  // object. A missing v reads as null.
  co_return wrapped.value("v", Json());
}

// Sends the operation without the library when the document is believed to have it, which keeps
// the repeated rounds of a poll small. If the page answers "missing", the operation has not run,
// so sending it again with the library does not execute it twice.
awaitable<Json> PageState::run_op(const char* op, std::string name, const Json& arg) {
  // Invalid UTF-8 in a string is replaced, where the default handling of dump() would throw.
  const std::string arg_json = arg.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (library_installed) {
    Json r = co_await eval_json_object(wrap_with_library(op, arg_json, false), name);
    if (!r.contains("missing")) co_return r.value("v", Json());
    library_installed = false;  // a document we did not see arrive
  }
  Json r = co_await eval_json_object(wrap_with_library(op, arg_json, true), name);
  // Set only after the call has succeeded; when the evaluation throws, the flag stays false and
  // the next attempt sends the library again.
  library_installed = true;
  co_return r.value("v", Json());
}

// The handler keeps a reference to wake, so the returned subscription must be destroyed before the
// notifier is.
Session::Subscription wake_on(Session& session, std::string event, Notifier& wake) {
  return session.on(std::move(event), [&wake](const Json&) { wake.notify(); });
}

// Sleeps until one of the events arrives, then looks again at check, which must read state that
// other handlers keep up to date. There is no time limit here; callers add one with
// base::with_timeout.
awaitable<void> PageState::wait_until(std::vector<std::string> events, std::function<bool()> check) {
  auto self = shared_from_this();
  // Declared before subs on purpose: locals are destroyed in reverse order, so the subscriptions
  // go first and no handler is left with a dangling notifier.
  Notifier wake(co_await asio::this_coro::executor);
  std::vector<Session::Subscription> subs;
  // Wakes the loop when the session ends, so that ensure_open() can throw; otherwise a wait on a
  // closed page would go on sleeping.
  events.push_back("Session.closed");
  for (auto& e : events) subs.push_back(wake_on(*session, e, wake));
  for (;;) {
    // Tested before the first sleep, because the condition may hold already and no further event
    // would then come. The subscriptions exist by this time, so a change after the test still
    // wakes the loop.
    if (check()) co_return;
    ensure_open();
    co_await wake.wait();
  }
}

namespace {

// Holds what one key event needs. An empty text marks a key that types nothing, and a modifier_bit
// of 0 marks a key that cannot precede "+" in a chord. The bits are the protocol's: Alt 1, Control
// 2, Meta 4, Shift 8.
struct KeyDef {
  std::string key;
  std::string code;
  int vk = 0;
  std::string text;
  int location = 0;
  int modifier_bit = 0;
};

// Looks up the named keys first and derives single ASCII characters by arithmetic. Anything else,
// including a character of several UTF-8 bytes, is refused with an ActionError.
KeyDef key_definition(const std::string& name) {
  static const std::map<std::string, KeyDef> named = {
      {"Escape", {"Escape", "Escape", 27, "", 0, 0}},
      {"Enter", {"Enter", "Enter", 13, "\r", 0, 0}},
      {"Tab", {"Tab", "Tab", 9, "", 0, 0}},
      {"Backspace", {"Backspace", "Backspace", 8, "", 0, 0}},
      {"Delete", {"Delete", "Delete", 46, "", 0, 0}},
      {"Space", {" ", "Space", 32, " ", 0, 0}},
      {"ArrowLeft", {"ArrowLeft", "ArrowLeft", 37, "", 0, 0}},
      {"ArrowUp", {"ArrowUp", "ArrowUp", 38, "", 0, 0}},
      {"ArrowRight", {"ArrowRight", "ArrowRight", 39, "", 0, 0}},
      {"ArrowDown", {"ArrowDown", "ArrowDown", 40, "", 0, 0}},
      {"Home", {"Home", "Home", 36, "", 0, 0}},
      {"End", {"End", "End", 35, "", 0, 0}},
      {"PageUp", {"PageUp", "PageUp", 33, "", 0, 0}},
      {"PageDown", {"PageDown", "PageDown", 34, "", 0, 0}},
      {"Alt", {"Alt", "AltLeft", 18, "", 1, 1}},
      {"Control", {"Control", "ControlLeft", 17, "", 1, 2}},
      {"Meta", {"Meta", "MetaLeft", 91, "", 1, 4}},
      {"Shift", {"Shift", "ShiftLeft", 16, "", 1, 8}},
  };
  auto it = named.find(name);
  if (it != named.end()) return it->second;
  if (name.size() == 1) {
    char c = name[0];
    // Both cases of a letter share one physical key: "c" gives code KeyC and 99 - 97 + 65 = 67,
    // the same key code as "C"; only key and text differ.
    if (c >= 'a' && c <= 'z') return {name, std::string("Key") + char(c - 'a' + 'A'), c - 'a' + 65, name, 0, 0};
    if (c >= 'A' && c <= 'Z') return {name, std::string("Key") + c, c - 'A' + 65, name, 0, 0};
    // For digits the key code equals the ASCII value, so "7" gives Digit7 and 55.
    if (c >= '0' && c <= '9') return {name, std::string("Digit") + c, c, name, 0, 0};
    if (c == ' ') return named.at("Space");
    // The place of punctuation depends on the keyboard layout, so no code is claimed and the
    // character is carried by key and text alone.
    if (c > ' ' && c < 127) return {name, "", 0, name, 0, 0};
  }
  throw ActionError("unknown key: \"" + name + "\"");
}

}  // namespace

// Presses the modifiers from left to right, then the last key, and releases them in the opposite
// order. The chord is held by reference across suspensions, so the caller's string must live until
// the call has been awaited; a temporary inside the co_await expression does.
awaitable<void> PageState::key(const std::string& chord, int delay_ms) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : chord) {
    // A plus sign separates only when something stands before it, so "Control++" splits into
    // "Control" and "+", and a lone "+" is the key itself.
    if (c == '+' && !cur.empty()) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  if (parts.empty()) throw ActionError("empty key");
  std::vector<KeyDef> defs;
  // All names are resolved before the first event goes out, so an unknown key leaves nothing
  // pressed.
  for (auto& p : parts) defs.push_back(key_definition(p));
  KeyDef main = defs.back();
  defs.pop_back();
  int modifiers = 0;
  for (auto& m : defs) {
    if (!m.modifier_bit) throw ActionError("\"" + m.key + "\" is not a modifier in \"" + chord + "\"");
    // Added before the event is built, so each modifier's own press already reports it: for
    // "Control+Shift+K" the two presses carry 2 and then 10.
    modifiers |= m.modifier_bit;
    Json down;
    down["type"] = "rawKeyDown";
    down["key"] = m.key;
    down["code"] = m.code;
    down["windowsVirtualKeyCode"] = m.vk;
    down["location"] = m.location;
    down["modifiers"] = modifiers;
    co_await call("Input.dispatchKeyEvent", down);
  }
  // With no modifier, or Shift alone (8 & ~8 is 0), the key types its text. Control, Alt or Meta
  // leave a bit set, and the press goes out as rawKeyDown without text, so "Control+a" acts as a
  // shortcut and types no letter.
  bool text_allowed = (modifiers & ~8) == 0 && !main.text.empty();
  Json down;
  down["type"] = text_allowed ? "keyDown" : "rawKeyDown";
  down["key"] = main.key;
  down["code"] = main.code;
  down["windowsVirtualKeyCode"] = main.vk;
  down["modifiers"] = modifiers;
  if (text_allowed) {
    down["text"] = main.text;
    down["unmodifiedText"] = main.text;
  }
  // On a Mac browser the select-all chord is an editing command of the system, not of the page.
  if (is_mac && (modifiers & 4) && main.code == "KeyA") down["commands"] = Json::array({"selectAll"});
  co_await call("Input.dispatchKeyEvent", down);
  if (delay_ms > 0) co_await sleep_for(std::chrono::milliseconds(delay_ms));
  Json up;
  up["type"] = "keyUp";
  up["key"] = main.key;
  up["code"] = main.code;
  up["windowsVirtualKeyCode"] = main.vk;
  up["modifiers"] = modifiers;
  co_await call("Input.dispatchKeyEvent", up);
  // Each bit is cleared before its event is sent, so the release reports the modifiers still held.
  // After "Control+Shift+K", releasing Shift carries 2 and releasing Control carries 0.
  for (auto it = defs.rbegin(); it != defs.rend(); ++it) {
    modifiers &= ~it->modifier_bit;
    Json mup;
    mup["type"] = "keyUp";
    mup["key"] = it->key;
    mup["code"] = it->code;
    mup["windowsVirtualKeyCode"] = it->vk;
    mup["location"] = it->location;
    mup["modifiers"] = modifiers;
    co_await call("Input.dispatchKeyEvent", mup);
  }
}

awaitable<void> PageState::click_at(double x, double y, int delay_ms) {
  Json move;
  move["type"] = "mouseMoved";
  move["x"] = x;
  move["y"] = y;
  const std::pair<double, double> target{x, y};
  // The move is skipped when the pointer is known to be at exactly these coordinates. If the move
  // fails or is cancelled, the position stays unknown and the next click moves again.
  if (mouse_at != target) {
    mouse_at.reset();  // unknown until the move is confirmed
    co_await call("Input.dispatchMouseEvent", move);
    mouse_at = target;
  }
  // Press and release are built from the move event, so all three share one point. The buttons
  // field tells which buttons are held after the event: 1 for the left one, then 0.
  Json press = move;
  press["type"] = "mousePressed";
  press["button"] = "left";
  press["buttons"] = 1;
  press["clickCount"] = 1;
  co_await call("Input.dispatchMouseEvent", press);
  Json release = press;
  release["type"] = "mouseReleased";
  release["buttons"] = 0;
  // Whatever stops us between press and release (a time-out cancels this coroutine), the button
  // must not stay down: the page would see a drag on every later move.
  std::exception_ptr failure;
  // The error is only stored here, and the clean-up follows outside the handler. The release is
  // inside the try as well, so a cancelled or failed release is also followed up.
  try {
    if (delay_ms > 0) co_await sleep_for(std::chrono::milliseconds(delay_ms));
    co_await call("Input.dispatchMouseEvent", release);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Runs as separate work on the connection's executor, because a cancelled coroutine can no
    // longer await a reply itself. A closed page has no button left to release.
    if (!closed()) spawn_logged(conn->executor(), release_button(session, release), "releasing the mouse button");
    std::rethrow_exception(failure);
  }
}

}  // namespace detail

namespace {

// Returned, not thrown, as time-out callbacks must do. The text reads like: page.goto: Timeout
// 5000ms exceeded while followed by the activity.
std::exception_ptr timeout_error(const std::string& op, std::chrono::milliseconds t, const std::string& what) {
  return std::make_exception_ptr(TimeoutError(fmt::format("{}: Timeout {}ms exceeded while {}", op, t.count(), what)));
}

}  // namespace

namespace {

// What one navigation waits for, kept current by handlers that live exactly as long as it does.
// Built by a plain function so that no coroutine frame owns what the handlers capture.
struct NavigationWatch {
  std::string main_frame;
  std::string loader;  // the navigation waited for; empty until Page.navigate answers
  // Ids are collected from the start because the load event can arrive before the reply to
  // Page.navigate says which loader to wait for; done() then finds it already in the set.
  std::set<std::string> loaded;
  std::vector<Session::Subscription> subscriptions;
  bool done() const { return !loader.empty() && loaded.count(loader) > 0; }
};

std::shared_ptr<NavigationWatch> watch_navigation(Session& session, std::string main_frame) {
  auto w = std::make_shared<NavigationWatch>();
  w->main_frame = std::move(main_frame);
  NavigationWatch* raw = w.get();  // the subscriptions are members: they never outlive it
  w->subscriptions.push_back(session.on("Page.lifecycleEvent", [raw](const Json& p) {
    // Other lifecycle stages and the loads of subframes are ignored, so an embedded frame that
    // finishes early does not end the wait.
    if (p.value("name", std::string()) == "load" && p.value("frameId", std::string()) == raw->main_frame) {
      raw->loaded.insert(p.value("loaderId", std::string()));
    }
  }));
  w->subscriptions.push_back(session.on("Page.frameNavigated", [raw](const Json& p) {
    auto f = p.find("frame");
    if (f == p.end() || !f->is_object()) return;
    // A later navigation of the main frame (a redirect by script) replaces the one we wait for.
    if (!f->contains("parentId") && !raw->loader.empty()) raw->loader = f->value("loaderId", raw->loader);
  }));
  return w;
}

// The returned check shares ownership of the watch, so the handlers stay subscribed for as long as
// somebody may still ask.
std::function<bool()> navigation_done(std::shared_ptr<NavigationWatch> w) {
  return [w] { return w->done(); };
}

awaitable<void> navigate(std::shared_ptr<detail::PageState> st, std::string url, std::chrono::milliseconds t) {
  // Set up before the request is sent, because a fast page may finish loading while the reply is
  // still on its way.
  auto watch = watch_navigation(*st->session, st->main_frame);
  Json params;
  params["url"] = url;
  params["frameId"] = watch->main_frame;
  Json r = co_await st->call("Page.navigate", std::move(params), t);
  // The browser reports failures such as an unknown host in a normal reply, so they must be turned
  // into an exception here.
  if (r.contains("errorText") && !r["errorText"].get<std::string>().empty()) {
    throw NavigationError(r["errorText"].get<std::string>() + " at " + url);
  }
  if (!r.contains("loaderId")) {  // same-document navigation: its event may come after the reply
    st->url = url;
    co_return;
  }
  // From this moment a new main-frame document may replace the loader. Until then the handler
  // leaves it empty, so done() cannot become true early.
  watch->loader = r["loaderId"].get<std::string>();
  std::vector<std::string> events{"Page.lifecycleEvent"};
  std::function<bool()> check = navigation_done(watch);
  co_await st->wait_until(std::move(events), std::move(check));
}

std::function<bool()> url_matches(std::shared_ptr<detail::PageState> st, std::function<bool(const std::string&)> pred) {
  return [st, pred = std::move(pred)] { return pred(st->url); };
}

// Both events are needed: one covers new documents, the other address changes within a document.
// Since wait_until checks first, an address that matches already returns at once.
awaitable<std::string> wait_for_url_op(std::shared_ptr<detail::PageState> st,
                                       std::function<bool(const std::string&)> pred) {
  std::vector<std::string> events{"Page.frameNavigated", "Page.navigatedWithinDocument"};
  std::function<bool()> check = url_matches(st, std::move(pred));
  co_await st->wait_until(std::move(events), std::move(check));
  co_return st->url;
}

}  // namespace

awaitable<void> Page::goto_url(std::string url, int timeout_ms) {
  // The copy in the coroutine frame keeps the state alive even if the Page object goes away during
  // the wait.
  auto st = state_;
  st->ensure_open();
  auto t = st->timeout(timeout_ms);
  base::TimeoutFn on_timeout = [=] {
    return timeout_error("page.goto", t, "navigating to \"" + url + "\", waiting until \"load\"");
  };
  // The same limit bounds the single request and the navigation as a whole, so time spent on the
  // request is not added to the wait for the load.
  co_await base::with_timeout(navigate(st, url, t), t, std::move(on_timeout));
}

awaitable<void> Page::wait_for_network_idle(int timeout_ms) {
  auto st = state_;
  st->ensure_open();
  auto t = st->timeout(timeout_ms);
  // The state is a parameter and not a capture, so the coroutine's own frame holds it and does not
  // rely on the lambda object.
  auto op = [](std::shared_ptr<detail::PageState> st) -> awaitable<void> {
    const auto start = std::chrono::steady_clock::now();
    const auto window = std::chrono::milliseconds(500);
    for (;;) {
      st->ensure_open();
      // The quiet period starts no earlier than this call. If the last change was long ago, the
      // wait still takes 500 ms; a request finishing 200 ms after the start moves the earliest
      // return to 700 ms.
      auto since = std::max(start, st->last_network_change);
      auto now = std::chrono::steady_clock::now();
      if (st->inflight.empty() && now - since >= window) co_return;
      co_await detail::sleep_for(std::chrono::milliseconds(50));
    }
  };
  base::TimeoutFn on_timeout = [st, t] {
    // The count is read when the time runs out, so the message shows what was still pending at
    // that moment.
    return timeout_error("page.waitForLoadState", t,
                         fmt::format("waiting for network idle ({} requests in flight)", st->inflight.size()));
  };
  co_await base::with_timeout(op(st), t, std::move(on_timeout));
}

// Gives the address remembered from events without asking the browser; a Page without state yields
// an empty string.
std::string Page::url() const { return state_ ? state_->url : std::string(); }

awaitable<std::string> Page::wait_for_url(std::function<bool(const std::string&)> pred, std::string description,
                                          int timeout_ms) {
  auto st = state_;
  st->ensure_open();
  auto t = st->timeout(timeout_ms);
  base::TimeoutFn on_timeout = [=] {
    return timeout_error("page.waitForURL", t, "waiting for the address to match " + description);
  };
  co_return co_await base::with_timeout(wait_for_url_op(st, std::move(pred)), t, std::move(on_timeout));
}

namespace {
// How an anonymous script is named in errors: its beginning with the white space folded, which
// also shows the start of its body when the first line is only "(a) => {".
std::string script_name(const std::string& function) {
  // Leading white space is dropped and each later run becomes one space, so "(a) => {", a line
  // break and an indented "return 1" are shown as "(a) => { return 1".
  std::string folded;
  for (char c : function) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character. The cut waits for a byte that starts
    // a new one, so the text may slightly exceed 100 bytes.
    const bool continuation = (static_cast<unsigned char>(c) & 0xC0) == 0x80;
    if (folded.size() >= 100 && !continuation) {  // never cut inside a UTF-8 sequence
      folded += "...";
      break;
    }
    const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (space && (folded.empty() || folded.back() == ' ')) continue;
    folded += space ? ' ' : c;
  }
  return "\"" + folded + "\"";
}
}  // namespace

// The argument is the source of a function, which is called with arg and may be async. An
// undefined result is sent as null, because JSON.stringify would leave the field out. An empty
// name is replaced before the source is built into the expression.
awaitable<Json> Page::evaluate(std::string function, Json arg, std::string name) {
  auto st = state_;
  if (name.empty()) name = script_name(function);
  // The line break ends a trailing line comment of the function's source.
  std::string expr = "(async () => { const __f = (" + function + "\n); const __v = await __f(" +
                     arg.dump(-1, ' ', false, Json::error_handler_t::replace) +
                     "); return JSON.stringify({ v: __v === undefined ? null : __v }); })()";
  co_return co_await st->eval_json_expression(std::move(expr), std::move(name));
}

namespace {
// Follows JavaScript's notion of truth for JSON values: null, false, 0 and "" are false, whereas
// "0", [] and {} are true.
bool truthy(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get<std::string>().empty();
  return true;
}

// Falsy results and lost documents both lead to another round after the pause, but an exception
// thrown by the script ends the wait at once. The loop is bounded only by the time-out in
// wait_for_function.
awaitable<Json> poll_function(Page page, std::string function, Json arg, int polling_ms) {
  for (;;) {
    try {
      Json v = co_await page.evaluate(function, arg);
      if (truthy(v)) co_return v;
    } catch (const std::exception& e) {
      if (!detail::is_context_lost(e)) throw;
    }
    co_await detail::sleep_for(std::chrono::milliseconds(polling_ms));
  }
}
}  // namespace

awaitable<Json> Page::wait_for_function(std::string function, Json arg, int timeout_ms, int polling_ms) {
  auto st = state_;
  st->ensure_open();
  auto t = st->timeout(timeout_ms);
  base::TimeoutFn on_timeout = [t] {
    return timeout_error("page.waitForFunction", t, "waiting for the page function to return a truthy value");
  };
  co_return co_await base::with_timeout(poll_function(*this, std::move(function), std::move(arg), polling_ms), t,
                                          std::move(on_timeout));
}

awaitable<void> Page::press(std::string keys, int delay_ms) {
  auto st = state_;
  co_await st->key(keys, delay_ms);
}

// The text arrives as one insertion at the focused element, without a key press for each
// character.
awaitable<void> Page::insert_text(std::string text) {
  auto st = state_;
  Json p;
  p["text"] = std::move(text);
  co_await st->call("Input.insertText", p);
}

awaitable<void> Page::mouse_click(double x, double y, int delay_ms) {
  auto st = state_;
  co_await st->click_at(x, y, delay_ms);
}

awaitable<std::string> Page::screenshot(int timeout_ms) {
  auto st = state_;
  st->ensure_open();
  auto t = st->timeout(timeout_ms);
  Json p;
  p["format"] = "png";
  // Limits the picture to the visible part of the page.
  p["captureBeyondViewport"] = false;
  Json r;
  try {
    r = co_await st->call("Page.captureScreenshot", std::move(p), t);
  } catch (const TimeoutError&) {
    // Replaces the time-out error of the protocol call by one that names the operation; other
    // errors pass through unchanged.
    std::rethrow_exception(timeout_error("page.screenshot", t, "taking a screenshot"));
  }
  std::string b64 = r.value("data", std::string());
  // The size is an upper bound that ignores padding, so the buffer is cut afterwards: the four
  // characters "TQ==" reserve 3 bytes and decode to 1. A reply without data gives an empty string.
  std::string out(boost::beast::detail::base64::decoded_size(b64.size()), '\0');
  auto [written, read] = boost::beast::detail::base64::decode(out.data(), b64.data(), b64.size());
  out.resize(written);
  co_return out;
}

// Starts a chain of one step without contacting the page, so a selector that matches nothing shows
// up only when the locator is used.
Locator Page::locator(std::string selector) const {
  std::vector<Locator::Step> chain;
  chain.push_back({std::move(selector), std::nullopt});
  return Locator(state_, std::move(chain));
}

namespace {
awaitable<void> wait_session_closed(std::shared_ptr<Session> session) {
  // The notifier precedes the subscription that refers to it, so it is destroyed after it.
  // Subscribing before the first look at closed() means a closing in between is not missed.
  base::Notifier gone(co_await asio::this_coro::executor);
  auto sub = detail::wake_on(*session, "Session.closed", gone);
  while (!session->closed()) co_await gone.wait();
}
}  // namespace

awaitable<void> Page::close() {
  auto st = state_;
  if (!st || st->closed()) co_return;
  // Set before the first suspension, so it is already visible to whatever runs while the tab goes
  // away.
  st->closed_by_us = true;
  // The request goes through the browser's session because the tab's own session ends together
  // with the tab.
  auto browser = st->conn->browser_session();
  Json p;
  p["targetId"] = st->target_id;
  try {
    co_await browser->call("Target.closeTarget", std::move(p), std::chrono::seconds(10));
  } catch (const TargetClosedError&) {
    co_return;  // already gone
  }
  // The reply comes before the tab is gone; wait (briefly) until the browser detaches us from it.
  base::TimeoutFn on_timeout = [] { return std::make_exception_ptr(TimeoutError("page.close")); };
  try {
    co_await base::with_timeout(wait_session_closed(st->session), std::chrono::seconds(5), std::move(on_timeout));
  } catch (const TimeoutError&) {
    // closing was asked for; the browser is merely slow to confirm it
  }
}

// A Page without state counts as closed.
bool Page::is_closed() const { return !state_ || state_->closed(); }

const std::vector<JavaScriptDialog>& Page::dialogs() const { return state_->dialogs; }
// Holds a single callback, so a second call replaces the first. It runs inside the event handler,
// after the dialog has been added to dialogs().
void Page::on_dialog(std::function<void(const JavaScriptDialog&)> fn) { state_->on_dialog = std::move(fn); }

int Page::default_timeout_ms() const { return state_->default_timeout_ms; }
// Stored in the shared state, so it also applies to locators made from this page earlier, for
// operations that start afterwards.
void Page::set_default_timeout_ms(int ms) { state_->default_timeout_ms = ms; }

}  // namespace zentrel::cdp
