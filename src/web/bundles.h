#pragma once
// Diagnostics bundles: ZIP archives of one batch's traces, or of the application log together with
// every batch of the last day. Building one reads files only; it never writes a batch record, so it
// may run off the event loop (see build_off_loop). Bundles that are sent somewhere are written to a
// temporary file (BundleFile) and streamed from there, so their size costs disk, not memory.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "batch_store/queue.h"

namespace zentrel::web {

inline constexpr long long WINDOW_SECONDS = 86400;
inline constexpr std::size_t APP_LOG_MAX = 52428800;     // characters kept of each log file
inline constexpr std::uint64_t ZIP_MAX = 524288000;      // archive bytes after which no image is added
inline constexpr std::size_t BATCH_LOG_TAIL = 200000;    // characters of each log in a batch bundle

// The log files a bundle carries, in order: the application log, then the worker's log.
std::vector<std::filesystem::path> bundle_log_files();

// The files a log has been rotated into ("app.1.log", "app.2.log", ... beside "app.log"), newest
// first, those last written within the window only.
std::vector<std::filesystem::path> rotated_logs_within(const std::filesystem::path& log_file,
                                                       std::chrono::system_clock::time_point now,
                                                       long long window_seconds);

// The log files of an application-log bundle: the application log, its rotated files of the
// window, then the worker's log.
std::vector<std::filesystem::path> app_log_bundle_files(std::chrono::system_clock::time_point now);

// A file's text, read as UTF-8 with undecodable bytes replaced (U+FFFD). Throws
// std::filesystem::filesystem_error when it cannot be read.
std::string read_text_replacing(const std::filesystem::path& file);

// A log that could have been planted or changed by another local user (a link, not a regular file,
// owned by someone else, or writable by others): it is left out of bundles.
class UntrustedLogFile : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The last n code points of a log's text (as read_text_replacing gives it), reading only the end
// of the file: a log of any size costs at most 4n bytes of memory. Throws UntrustedLogFile for a
// file another user could have put or changed there (checked on the opened file, links not
// followed) and std::filesystem::filesystem_error for one that cannot be read.
std::string read_tail_replacing(const std::filesystem::path& file, std::size_t n);

// The bytes as UTF-8 with undecodable bytes replaced (U+FFFD).
std::string utf8_replacing(std::string_view bytes);

// The last n code points of a UTF-8 text (the whole text when it is shorter).
std::string tail_code_points(std::string_view text, std::size_t n);

// A temporary file for one bundle, in the "tmp" folder of the program's data folder; it is removed
// when the last holder lets go, whether the bundle was sent, refused or never finished. Leftovers
// of a process that ended abruptly are removed when a later bundle file is made.
class BundleFile {
 public:
  BundleFile();  // creates the empty file under a unique name; throws std::filesystem::filesystem_error
  ~BundleFile();
  BundleFile(const BundleFile&) = delete;
  BundleFile& operator=(const BundleFile&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The folder bundle files are made in.
std::filesystem::path bundle_temp_dir();

namespace detail {
// The batch bundle of one batch entry: job.json, every file below _shots, the error texts of
// _failed, and the tails of the log files. A shots or error file that cannot be read throws.
std::string _build_log_bundle(const std::filesystem::path& entry,
                              const std::vector<std::filesystem::path>& log_files);
}  // namespace detail

// The same bundle written to `out` as it is built.
void write_log_bundle(const std::filesystem::path& out, const std::filesystem::path& entry,
                      const std::vector<std::filesystem::path>& log_files);

struct AppLogBundleLimits {
  long long window_seconds = WINDOW_SECONDS;
  std::size_t app_log_max = APP_LOG_MAX;
  std::uint64_t zip_max = ZIP_MAX;
};

namespace detail {
// The application-log bundle: meta.json, the log files, and of every batch whose entry changed
// within the window its record, error texts and DOM digests, then its images (those of failed
// videos first) as long as the archive stays within zip_max. Unreadable files are left out.
std::string _build_app_log_bundle(const std::vector<batch_store::BatchRow>& rows,
                                  const std::vector<std::filesystem::path>& log_files,
                                  std::chrono::system_clock::time_point now, AppLogBundleLimits limits = {});
}  // namespace detail

// The same bundle written to `out` as it is built; zip_max bounds the bytes written.
void write_app_log_bundle(const std::filesystem::path& out, const std::vector<batch_store::BatchRow>& rows,
                          const std::vector<std::filesystem::path>& log_files,
                          std::chrono::system_clock::time_point now, AppLogBundleLimits limits = {});

// The meta.json object of an application-log bundle built at `now`.
std::string app_log_meta(std::chrono::system_clock::time_point now, long long window_seconds);

// Runs file-heavy work (building a bundle) on a small pool of threads and resumes the caller on its
// own executor with the result or the failure, so the event loop keeps serving meanwhile.
boost::asio::awaitable<std::string> build_off_loop(std::function<std::string()> work);
boost::asio::awaitable<void> write_off_loop(std::function<void()> work);

}  // namespace zentrel::web
