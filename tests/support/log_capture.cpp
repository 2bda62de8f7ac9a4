/*
 * Hooks a sink into the application's logging for the life of the capture object. Each message is
 * formatted, stripped of its line ending and appended to a list that the query methods copy.
 */
#include "support/log_capture.h"

#include <mutex>

#include "base/log.h"

namespace zentrel::testing {

struct LogCapture::Sink final : spdlog::sinks::base_sink<std::mutex> {
  std::vector<std::string> collected;
  // The base class locks its own mutex around sink_it_; this second one lets lines() read while
  // other threads log.
  mutable std::mutex read_mutex;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    std::string line(buf.data(), buf.size());
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    std::lock_guard lock(read_mutex);
    collected.push_back(std::move(line));
  }
  void flush_() override {}
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { log::add_sink(sink_); }

LogCapture::~LogCapture() { log::remove_sink(sink_); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(sink_->read_mutex);
  return sink_->collected;
}

std::vector<std::string> LogCapture::matching(const std::string& text) const {
  std::vector<std::string> out;
  for (auto& line : lines())
    if (line.find(text) != std::string::npos) out.push_back(line);
  return out;
}

}  // namespace zentrel::testing
