#pragma once
// Collects the lines that loggers write while it lives, formatted as in the application log.
#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

namespace zentrel::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  // Lines that contain the text.
  std::vector<std::string> matching(const std::string& text) const;
  bool contains(const std::string& text) const { return !matching(text).empty(); }

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace zentrel::testing
