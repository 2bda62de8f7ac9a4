/*
 * Builds named loggers that share one distributing sink, so adding or removing a sink also affects
 * loggers made earlier. get() and set_level() go through a registry whose mutex guards the logger
 * table and the current level. Each sink gets its own formatter, whose two custom flags write the
 * level name and the escaped message. The registry is made on first use, so loggers work during
 * static initialisation too.
 */
#include "base/log.h"

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "base/text.h"

namespace zentrel::log {
namespace {

// Level names as the log readers of this program (and its bundles) expect them.
class LevelNameFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name = level_name(msg.level);
    dest.append(name.data(), name.data() + name.size());
  }
  // A pattern formatter copies its custom flags through this when it is itself cloned.
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelNameFlag>();
  }

 private:
  static std::string_view level_name(spdlog::level::level_enum level) {
    switch (level) {
      // Trace has no name of its own and shares DEBUG.
      case spdlog::level::trace:
      case spdlog::level::debug: return "DEBUG";
      case spdlog::level::info: return "INFO";
      case spdlog::level::warn: return "WARNING";
      case spdlog::level::err: return "ERROR";
      case spdlog::level::critical: return "CRITICAL";
      default: return "NOTSET";
    }
  }
};

// The message, kept to lines of its own: control characters and invalid UTF-8 are escaped, and the
// continuation lines of a message that spans several (a trace) are indented, so nothing a message
// carries can start a line that looks like one of the program's own.
class OneEntryFlag final : public spdlog::custom_flag_formatter {
 public:
  // Splits at newlines before escaping, so the message's own line breaks survive as indented
  // lines. The payload "a\nb" comes out as "a", a newline, four spaces and "b"; an empty payload
  // writes nothing.
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view rest(msg.payload.data(), msg.payload.size());
    for (bool first = true;; first = false) {
      const auto eol = rest.find('\n');
      if (!first) dest.append(CONTINUATION.data(), CONTINUATION.data() + CONTINUATION.size());
      const std::string piece = base::escape_control(rest.substr(0, eol));
      dest.append(piece.data(), piece.data() + piece.size());
      if (eol == std::string_view::npos) break;
      rest.remove_prefix(eol + 1);
    }
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<OneEntryFlag>(); }

 private:
  static constexpr std::string_view CONTINUATION = "\n    ";
};

struct Registry {
  std::mutex mutex;
  // Loggers keep this pointer, so the object must stay the same; changes are made to the list
  // inside it.
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = make_default_sinks();
  std::unordered_map<std::string, Logger> loggers;
  spdlog::level::level_enum level = spdlog::level::info;

  static std::shared_ptr<spdlog::sinks::dist_sink_mt> make_default_sinks() {
    auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
    auto err = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    // The distributing sink hands on the unformatted message, so the formatter belongs on the
    // inner sink.
    err->set_formatter(make_formatter());
    dist->add_sink(err);
    return dist;
  }
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: loggers may be used during static teardown
  return *r;
}

}  // namespace

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto f = std::make_unique<spdlog::pattern_formatter>();
  f->add_flag<LevelNameFlag>('*');
  f->add_flag<OneEntryFlag>('&');
  // "%*" and "%&" are the flags added above, so they must be registered before the pattern is set.
  // A warning "x" from logger "worker" ends in "WARNING worker x".
  f->set_pattern("%Y-%m-%d %H:%M:%S,%e %* %n %&");
  return f;
}

Logger get(const std::string& name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.loggers.find(name);
  if (it != r.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(name, r.sinks);
  // set_level() reaches only loggers already in the table, so a new one takes the remembered level
  // here.
  logger->set_level(r.level);
  // Trace is the lowest level, so each line is flushed as it is written.
  logger->flush_on(spdlog::level::trace);
  r.loggers.emplace(name, logger);
  return logger;
}

void set_level(spdlog::level::level_enum level) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.level = level;
  for (auto& [_, logger] : r.loggers) logger->set_level(level);
}

void add_sink(const spdlog::sink_ptr& sink) {
  sink->set_formatter(make_formatter());
  // No registry lock is needed, because the distributing sink guards its list with its own mutex.
  registry().sinks->add_sink(sink);
}

void remove_sink(const spdlog::sink_ptr& sink) { registry().sinks->remove_sink(sink); }

// Removes the standard error sink as well; lines then go nowhere until a sink is added.
void clear_sinks() { registry().sinks->set_sinks({}); }

std::string bracketed(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += items[i];
  }
  return out + "]";
}

}  // namespace zentrel::log
