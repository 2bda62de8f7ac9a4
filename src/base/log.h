#pragma once
// Named loggers. Every unit logs under its own name; all loggers share one set of sinks, so the
// process decides once where lines go (standard error, the application log, a test's capture).
// Lines read "YYYY-MM-DD HH:MM:SS,mmm LEVEL name message" with the level names DEBUG, INFO,
// WARNING, ERROR and CRITICAL.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/logger.h>

namespace zentrel::log {

using Logger = std::shared_ptr<spdlog::logger>;

// The logger of a unit, made on first use; later calls with the same name return the same one.
Logger get(const std::string& name);

// A unit's logger as a named constant, looked up once on first use:
//   const log::UnitLogger logger{"worker.batch"};  ...  logger->info("...");
// (logger() gives the shared logger itself.) Usable from static initialisation on.
class UnitLogger {
 public:
  explicit constexpr UnitLogger(const char* name) : name_(name) {}
  UnitLogger(const UnitLogger&) = delete;
  UnitLogger& operator=(const UnitLogger&) = delete;

  const Logger& operator()() const {
    std::call_once(once_, [this] { logger_ = get(name_); });
    return logger_;
  }
  spdlog::logger* operator->() const { return (*this)().get(); }

 private:
  const char* name_;
  mutable std::once_flag once_;
  mutable Logger logger_;
};

// The level below which lines are dropped, for every logger (INFO at start).
void set_level(spdlog::level::level_enum level);

// Where lines go. At start the only sink writes to standard error.
void add_sink(const spdlog::sink_ptr& sink);
void remove_sink(const spdlog::sink_ptr& sink);
void clear_sinks();

// The pattern every sink receives when added.
std::unique_ptr<spdlog::formatter> make_formatter();

// Writes "[a, b, c]" for log lines that carry lists.
std::string bracketed(const std::vector<std::string>& items);

}  // namespace zentrel::log
