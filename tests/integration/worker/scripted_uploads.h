#pragma once
// Scripted uploaders for the worker's tests: each video's attempts return or raise what the test
// wrote down, and every publish call is recorded with what the uploader was given.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "worker/uploader_seam.h"

namespace zentrel::testing {

struct Outcome {
  enum class Kind { ok, publish_error, login_required, captcha, content_restricted, product_not_found, timeout,
                    plain_error, target_closed };
  Kind kind = Kind::ok;
  std::string text;  // the url for ok, else the failure's message
  bool clicked = false;  // the attempt reaches the Post click (runs the hook) before its outcome

  static Outcome ok(std::string url) { return {Kind::ok, std::move(url)}; }
  static Outcome fail(Kind k, std::string msg) { return {k, std::move(msg)}; }
  static Outcome after_click(Kind k, std::string msg) { return {k, std::move(msg), true}; }
};

struct PublishCall {
  std::string filename;
  int attempt = 0;  // per file, from 1
  std::filesystem::path video_path;
  std::filesystem::path screenshot_dir;
  std::string cdp_url;
  std::string caption;
  std::optional<std::string> product_id;
  std::optional<base::LocalTime> schedule_at;
  shell::UploaderSettings settings;
  std::chrono::system_clock::time_point started;  // read from the clock seam
};

class ScriptedUploads {
 public:
  // The outcomes of a file's attempts in order; attempts past the script succeed.
  void script(const std::string& filename, std::vector<Outcome> outcomes) { scripts_[filename] = std::move(outcomes); }
  // Runs inside each publish call, before its outcome: may change files, request a cancel, or wait.
  std::function<boost::asio::awaitable<void>(const PublishCall&)> during;
  // Runs right after the Post click of an attempt that reaches it, before its outcome.
  std::function<boost::asio::awaitable<void>(const PublishCall&)> after_click;

  worker::UploaderFactory factory();

  const std::vector<PublishCall>& calls() const { return calls_; }
  std::vector<std::string> called_files() const;
  int attempts_of(const std::string& filename) const;

  // Publish calls in flight now, and the most that were ever in flight at once.
  int in_flight() const { return in_flight_; }
  int most_in_flight() const { return most_in_flight_; }

 private:
  friend class ScriptedUploader;
  Outcome next(const std::string& filename, int attempt) const;
  std::map<std::string, std::vector<Outcome>> scripts_;
  std::map<std::string, int> attempts_;
  std::vector<PublishCall> calls_;
  int in_flight_ = 0;
  int most_in_flight_ = 0;
};

}  // namespace zentrel::testing
