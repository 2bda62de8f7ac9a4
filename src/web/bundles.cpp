/*
 * Packs diagnostics into zip archives, one kind for a single batch and one for the application's
 * logs with its recent batches. Each kind has one fill function writing to a ZipWriter, shared by
 * a variant that returns the bytes and one that writes a file, so both hold the same entries. Logs
 * are opened through open_own_log and cut to their tail. BundleFile owns a temporary file for the
 * written variant, and write_off_loop runs the blocking work on a small pool and resumes the
 * caller on its own loop.
 */
#include "web/bundles.h"

#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/schedule_zone.h"
#include "base/text.h"
#include "base/zip_writer.h"
#include "shell/config.h"
#include "uploader/diagnostics_names.h"
#include "shell/locations.h"
#include "web/monitoring.h"

namespace zentrel::web {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace diagnostics = uploader::diagnostics;
using Json = nlohmann::ordered_json;

namespace {

const log::UnitLogger logger{"web.diagnostics"};

// The regular files below a folder, at any depth, as paths relative to it with "/" between
// components: each folder's entries in name order, a subfolder's files where the subfolder comes.
// Links are not followed, so nothing outside the folder is reached through one.
void walk(const fs::path& root, const fs::path& rel, std::vector<std::string>& out) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  // The entries are collected before sorting because the iterator gives them in no defined order.
  // An error while iterating ends the collection and keeps what was read.
  for (fs::directory_iterator it(root / rel, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const auto& e : entries) {
    const fs::path child = rel / e.path().filename();
    // symlink_status reports a link as a link, so it matches neither branch below; the plain
    // status would describe its target.
    auto st = e.symlink_status(ec);
    if (ec) continue;
    if (fs::is_directory(st)) walk(root, child, out);
    else if (fs::is_regular_file(st)) out.push_back(child.generic_string());
  }
}

// A root that does not exist or is not a folder gives an empty list, so callers need not test for
// it.
std::vector<std::string> files_below(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  if (fs::is_directory(root, ec)) walk(root, {}, out);
  return out;
}

// Names of the files directly in _failed that end in ".error.txt", in name order.
std::vector<std::string> error_files(const fs::path& batch) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(batch / "_failed", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The length is tested first because size() - 10 would wrap around for a shorter name.
    // "clip.mp4.error.txt" passes.
    if (name.size() >= 10 && name.compare(name.size() - 10, 10, ".error.txt") == 0 &&
        it->is_regular_file(ec)) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string lower_ext(const std::string& rel) {
  return base::lower_ascii(fs::path(rel).extension().string());
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::string local_iso(std::chrono::system_clock::time_point t, bool fraction) {
  // floor rather than a cast keeps the remainder from going negative, so the fraction is always
  // six digits after the second: a quarter past second 5 gives "05.250000".
  const auto secs = std::chrono::floor<std::chrono::seconds>(t);
  std::string out = base::machine_local_format(secs, "%Y-%m-%dT%H:%M:%S");
  if (fraction) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t - secs).count();
    char frac[24];
    std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(us));
    out += frac;
  }
  return out;
}

// Created on first use and shared by everything that goes through write_off_loop, including the
// listing's read-ahead at startup. At most two pieces of work run at once; further ones wait their
// turn.
asio::thread_pool& bundle_pool() {
  static asio::thread_pool pool(2);
  return pool;
}

// Bundle files older than this were left by a process that ended while sending them.
constexpr auto STALE_BUNDLE_FILE = std::chrono::hours(6);
// Used both to create bundle files and to recognise leftovers. The clean-up deletes old files by
// this prefix alone, so other files in the folder must not start with it.
constexpr std::string_view BUNDLE_FILE_PREFIX = "bundle-";

void remove_stale_bundle_files(const fs::path& dir) {
  std::error_code ec;
  const auto cutoff = fs::file_time_type::clock::now() - STALE_BUNDLE_FILE;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(BUNDLE_FILE_PREFIX, 0) != 0) continue;
    // A separate code for each file, so failing on one does not stop the loop. Younger files are
    // left alone because another download may still be sending them. When remove returns false
    // without an error the file was already gone, and nothing is logged.
    std::error_code item_ec;
    const auto written = it->last_write_time(item_ec);
    if (item_ec || written >= cutoff) continue;
    if (fs::remove(it->path(), item_ec)) logger()->info("removed a leftover bundle file {}", it->path().string());
    else if (item_ec) logger()->warn("cannot remove leftover bundle file {}: {}", it->path().string(), item_ec.message());
  }
}

}  // namespace

fs::path bundle_temp_dir() { return shell::data_dir() / "tmp"; }

BundleFile::BundleFile() {
  const fs::path dir = bundle_temp_dir();
  fs::create_directories(dir);
  // Each new bundle clears leftovers first, so files from a process that died do not pile up and
  // no timer is needed.
  remove_stale_bundle_files(dir);
  std::string pattern = (dir / (std::string(BUNDLE_FILE_PREFIX) + "XXXXXX.zip")).string();
  // mkstemps replaces the six X in place and creates the file under a name not yet taken. The 4 is
  // the length of ".zip" and must change with that suffix. The descriptor is not needed, as the
  // archive is written by path.
  const int fd = ::mkstemps(pattern.data(), 4);
  if (fd < 0) throw fs::filesystem_error("cannot create a bundle file", dir, std::error_code(errno, std::generic_category()));
  ::close(fd);
  path_ = pattern;
}

// Uses the error_code form because a destructor must not throw. A file that is already gone is no
// error and logs nothing.
BundleFile::~BundleFile() {
  std::error_code ec;
  fs::remove(path_, ec);
  if (ec) logger()->warn("cannot remove bundle file {}: {}", path_.string(), ec.message());
}

// app.log must stay first: app_log_bundle_files looks for rotated files of the front entry.
std::vector<fs::path> bundle_log_files() {
  return {shell::log_dir() / "app.log", fs::path("/tmp/zrl_worker.log")};
}

std::vector<fs::path> rotated_logs_within(const fs::path& log_file, std::chrono::system_clock::time_point now,
                                          long long window_seconds) {
  std::vector<fs::path> out;
  // The limit is inclusive: with now at 100000 and a window of 3600, a file last written at 96400
  // is still taken.
  const auto cutoff = std::chrono::system_clock::to_time_t(now) - static_cast<std::time_t>(window_seconds);
  const std::string stem = log_file.stem().string(), extension = log_file.extension().string();
  for (int n = 1;; ++n) {
    // For app.log this tries app.1.log, app.2.log and so on. A file that is too old is left out
    // without ending the search; the first missing number ends it.
    const fs::path rotated = log_file.parent_path() / (stem + "." + std::to_string(n) + extension);
    struct stat st {};
    if (::stat(rotated.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) break;  // rotation keeps them numbered in a row
    if (st.st_mtime >= cutoff) out.push_back(rotated);
  }
  return out;
}

std::vector<fs::path> app_log_bundle_files(std::chrono::system_clock::time_point now) {
  std::vector<fs::path> files = bundle_log_files();
  auto rotated = rotated_logs_within(files.front(), now, WINDOW_SECONDS);
  // Placed right behind the current log, giving app.log, its rotated files, then the worker's log.
  files.insert(files.begin() + 1, rotated.begin(), rotated.end());
  return files;
}

std::string read_text_replacing(const fs::path& file) { return utf8_replacing(base::read_file(file)); }

namespace {

// Closes a descriptor when the reader is done with it.
struct FdCloser {
  // Must not be copied: every copy would close the same descriptor number, which may belong to
  // another file by then.
  int fd;
  ~FdCloser() { ::close(fd); }
};

// Opens a log for reading, refusing what another local user could have planted or could change:
// the file must be a regular file reached without a link, owned by this user and writable by no
// one else. The checks are made on the opened file, so the name cannot be swapped in between.
int open_own_log(const fs::path& file) {
  // O_NOFOLLOW makes a link fail with ELOOP, which gets its own message below. O_NONBLOCK keeps
  // the open from hanging on a named pipe, before fstat can tell that it is one. O_CLOEXEC keeps
  // the descriptor out of programs started meanwhile.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, since building the message, or the close in the branch below, may overwrite
    // errno.
    const int error = errno;
    if (error == ELOOP) throw UntrustedLogFile("a link, not read: " + base::escape_control(file.string()));
    throw fs::filesystem_error("cannot open", file, std::error_code(error, std::generic_category()));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    throw fs::filesystem_error("cannot inspect", file, std::error_code(error, std::generic_category()));
  }
  std::string fault;
  // The first fault found is the one reported. A mode of 0644 passes, while 0664 and 0666 are
  // refused. No FdCloser holds the descriptor yet, so each throwing path here closes it itself.
  if (!S_ISREG(st.st_mode)) fault = "not a regular file";
  else if (st.st_uid != ::geteuid()) fault = "owned by another user";
  else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) fault = "writable by other users";
  if (!fault.empty()) {
    ::close(fd);
    throw UntrustedLogFile(fault + ", not read: " + base::escape_control(file.string()));
  }
  return fd;
}

}  // namespace

std::string read_tail_replacing(const fs::path& file, std::size_t n) {
  // Each code point takes at most 4 bytes (an undecodable byte counts as one), so the last 4n bytes
  // hold at least n of them once the cut is moved past up to 3 continuation bytes to a boundary.
  const FdCloser owned{open_own_log(file)};
  struct stat st {};
  // The size is asked of the opened descriptor, not of the name, so it belongs to the file that
  // was checked. Lines appended after this point are not read.
  if (::fstat(owned.fd, &st) != 0)
    throw fs::filesystem_error("cannot inspect", file, std::error_code(errno, std::generic_category()));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // For n = 1000 the window is 4003 bytes, so a file of 10000 bytes is read from 5997. After
  // skipping up to 3 bytes, at least 4000 remain, enough for 1000 code points of 4 bytes.
  const std::uint64_t window = static_cast<std::uint64_t>(n) * 4 + 3;
  const std::uint64_t start = size > window ? size - window : 0;
  std::string bytes(static_cast<std::size_t>(size - start), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    // pread may return fewer bytes than asked, so the loop goes on from where it got to, and a
    // call interrupted by a signal is repeated.
    const ssize_t r = ::pread(owned.fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(start + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) throw fs::filesystem_error("cannot read", file, std::error_code(errno, std::generic_category()));
    if (r == 0) break;  // the file shrank meanwhile
    got += static_cast<std::size_t>(r);
  }
  bytes.resize(got);
  std::size_t skip = 0;
  // Continuation bytes have the form 10xxxxxx. If the cut falls after the first byte of the
  // three-byte "€", the two left over are dropped instead of turning into replacement characters.
  // A read from the start of the file has no cut to mend.
  if (start > 0)
    while (skip < 3 && skip < bytes.size() && (static_cast<unsigned char>(bytes[skip]) & 0xC0) == 0x80) ++skip;
  return tail_code_points(utf8_replacing(std::string_view(bytes).substr(skip)), n);
}

std::string utf8_replacing(std::string_view bytes) {
  // Valid text is copied whole without the walk. Otherwise each undecodable piece becomes U+FFFD,
  // whose three bytes can make the result longer than the input: "a", 0xFF, "b" grows from 3 bytes
  // to 5.
  if (base::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  base::for_each_code_point(bytes, [&](int32_t cp, std::string_view raw) {
    if (cp < 0) out += "\xEF\xBF\xBD";
    else out.append(raw);
  });
  return out;
}

// Expects valid UTF-8, which read_tail_replacing ensures by replacing first. With n = 2, "aé€"
// gives "é€"; a text of n code points or fewer comes back whole.
std::string tail_code_points(std::string_view text, std::size_t n) {
  // Walk back over n code points: every byte that is not a continuation byte starts one.
  std::size_t i = text.size(), seen = 0;
  while (i > 0 && seen < n) {
    --i;
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++seen;
  }
  return std::string(text.substr(i));
}

namespace {

// Failures are treated in two ways: an exception while adding the record, screenshots or error
// texts ends the whole bundle, whereas a log that cannot be read is logged and left out.
void fill_log_bundle(base::ZipWriter& zip, const fs::path& entry, const std::vector<fs::path>& log_files) {
  if (is_regular(entry / "job.json")) zip.add_file("job.json", entry / "job.json");
  const std::string shots(diagnostics::SHOTS_DIR);
  for (const auto& rel : files_below(entry / shots)) zip.add_file(shots + "/" + rel, entry / shots / rel);
  for (const auto& name : error_files(entry)) zip.add_file("_failed/" + name, entry / "_failed" / name);
  for (const auto& log : log_files) {
    // Passes over logs that do not exist without a warning. A link to a regular file gets through,
    // as is_regular follows links, and is then refused by open_own_log.
    if (!is_regular(log)) continue;
    std::string text;
    try {
      text = read_tail_replacing(log, BATCH_LOG_TAIL);
    } catch (const std::exception& e) {
      logger()->warn("log bundle: {} left out: {}", base::escape_control(log.string()), base::escape_control(e.what()));
      continue;
    }
    // Only the file name goes into the entry name, so logs from different folders need different
    // names.
    zip.add("worker.log.tail__" + log.filename().string(), text);
  }
}

}  // namespace

std::string detail::_build_log_bundle(const fs::path& entry, const std::vector<fs::path>& log_files) {
  base::ZipWriter zip;
  fill_log_bundle(zip, entry, log_files);
  return zip.finish();
}

void write_log_bundle(const fs::path& out, const fs::path& entry, const std::vector<fs::path>& log_files) {
  base::ZipWriter zip(out);
  fill_log_bundle(zip, entry, log_files);
  zip.close();
}

std::string app_log_meta(std::chrono::system_clock::time_point now, long long window_seconds) {
  char host[256] = {0};
  // One byte is held back from the zeroed buffer, so the name ends in a null even if it was cut
  // short.
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  struct utsname u {};
  std::string platform = "unknown";
  if (::uname(&u) == 0) platform = std::string(u.sysname) + "-" + u.release + "-" + u.machine;
  Json meta = Json::object();
  meta["version"] = shell::app_version();
  meta["hostname"] = std::string(host);
  meta["platform"] = platform;
  meta["uploaded_at"] = local_iso(now, true);
  meta["kind"] = "app-log";
  // Whole hours by integer division: a window of 5400 seconds is written as 1.
  meta["window_hours"] = window_seconds / 3600;
  meta["cutoff"] = local_iso(now - std::chrono::seconds(window_seconds), false);
  // The replace handler matters for the host name, which need not be valid UTF-8; the default
  // handler would throw.
  return meta.dump(2, ' ', false, Json::error_handler_t::replace);
}

namespace {

// The order of adding decides what survives the size limit. The metadata, logs, records, error
// texts and small diagnostics files go in first and are not held to zip_max. Images are merely
// collected during that pass and added at the end while there is room, those of failed videos
// before the others.
void fill_app_log_bundle(base::ZipWriter& zip, const std::vector<batch_store::BatchRow>& rows,
                         const std::vector<fs::path>& log_files, std::chrono::system_clock::time_point now,
                         const AppLogBundleLimits& limits) {
  zip.add("meta.json", app_log_meta(now, limits.window_seconds));
  for (const auto& log : log_files) {
    if (!is_regular(log)) continue;
    try {
      zip.add("app.log.tail__" + log.filename().string(), read_tail_replacing(log, limits.app_log_max));
    } catch (const std::exception& e) {
      logger()->warn("app-log bundle: {} left out: {}", base::escape_control(log.string()), base::escape_control(e.what()));
    }
  }

  // The batches whose entry changed within the window, newest first.
  const double now_epoch = std::chrono::duration<double>(now.time_since_epoch()).count();
  const double cutoff = now_epoch - static_cast<double>(limits.window_seconds);
  // Holds pointers into rows, which must therefore stay unchanged until this function returns.
  std::vector<std::pair<double, const batch_store::BatchRow*>> kept;
  for (const auto& row : rows) {
    const double mtime = entry_mtime(row.entry);
    if (mtime >= cutoff) kept.emplace_back(mtime, &row);
  }
  // Stable, so batches with equal times keep the order they have in rows.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

  struct Image {
    std::string name;
    fs::path file;
  };
  std::vector<Image> failed_images, other_images;
  // One unreadable file costs its own entry and not the bundle, since a batch may change while it
  // is being packed. as_text replaces invalid UTF-8; without it the bytes go in as they are.
  auto add_quietly = [&](const std::string& name, const fs::path& file, bool as_text) {
    try {
      if (as_text) zip.add(name, read_text_replacing(file));
      else zip.add_file(name, file);
    } catch (const std::exception& e) {
      logger()->warn("app-log bundle: skipped {}: {}", file.string(), e.what());
    }
  };
  for (const auto& [mtime, row] : kept) {
    const fs::path& entry = row->entry;
    const std::string prefix = "batches/" + entry.filename().string() + "/";
    if (is_regular(entry / "job.json")) add_quietly(prefix + "job.json", entry / "job.json", true);
    for (const auto& name : error_files(entry)) add_quietly(prefix + "_failed/" + name, entry / "_failed" / name, false);

    std::vector<std::string> failed_names;
    for (const auto& v : row->job.videos) {
      if (v.status == batch_store::VideoStatus::failed) failed_names.push_back(v.filename);
    }
    const std::string shots(diagnostics::SHOTS_DIR);
    for (const auto& rel : files_below(entry / shots)) {
      const std::string ext = lower_ext(rel);
      const std::string name = prefix + shots + "/" + rel;
      const fs::path file = entry / shots / rel;
      if (ext == ".html" || ext == ".json" || ext == ".txt") {
        add_quietly(name, file, false);
      } else if (ext == ".png" || ext == ".jpg" || ext == ".jpeg") {
        // The first path component is the video's folder, and the video counts as failed when that
        // name contains a failed file name: "x_clip.mp4/01.png" belongs to a failed "clip.mp4".
        // Empty names are ruled out because every string contains the empty one.
        const std::string first = rel.substr(0, rel.find('/'));
        const bool of_failed = std::any_of(failed_names.begin(), failed_names.end(), [&](const std::string& f) {
          return !f.empty() && first.find(f) != std::string::npos;
        });
        (of_failed ? failed_images : other_images).push_back({name, file});
      }
    }
  }

  // Set once the archive has reached the limit. The break leaves just the inner loop, so the flag
  // is what stops the second queue as well.
  bool full = false;
  for (auto* queue : {&failed_images, &other_images}) {
    for (const auto& image : *queue) {
      if (full) break;
      std::error_code ec;
      const auto size = fs::file_size(image.file, ec);
      if (ec) continue;
      const std::uint64_t so_far = zip.size();
      if (so_far >= limits.zip_max) {
        full = true;
        break;
      }
      // Skips this image but goes on, as a smaller one may still fit: with 9 MB written and a
      // limit of 10 MB, a 3 MB image is passed over and a later one of 500 KB is added. The size
      // compared is that of the file before packing.
      if (so_far + size > limits.zip_max) continue;
      add_quietly(image.name, image.file, false);
    }
  }
}

}  // namespace

std::string detail::_build_app_log_bundle(const std::vector<batch_store::BatchRow>& rows, const std::vector<fs::path>& log_files,
                                  std::chrono::system_clock::time_point now, AppLogBundleLimits limits) {
  base::ZipWriter zip;
  fill_app_log_bundle(zip, rows, log_files, now, limits);
  return zip.finish();
}

void write_app_log_bundle(const fs::path& out, const std::vector<batch_store::BatchRow>& rows,
                          const std::vector<fs::path>& log_files, std::chrono::system_clock::time_point now,
                          AppLogBundleLimits limits) {
  base::ZipWriter zip(out);
  fill_app_log_bundle(zip, rows, log_files, now, limits);
  zip.close();
}

asio::awaitable<std::string> build_off_loop(std::function<std::string()> work) {
  // Shared between this coroutine and the work on the pool. It is read after the wait has ended,
  // so the two never touch it at the same time; if the work throws, the wait throws too and the
  // string is not read.
  auto result = std::make_shared<std::string>();
  std::function<void()> build = [result, work = std::move(work)] { *result = work(); };
  co_await write_off_loop(std::move(build));
  std::string out = std::move(*result);
  co_return out;
}

// Runs work on a pool thread while the caller's coroutine is suspended, so the loop keeps serving.
// What work throws comes out of the co_await in the caller. work runs on another thread, so
// whatever it captures must live until then and tolerate that.
asio::awaitable<void> write_off_loop(std::function<void()> work) {
  auto initiate = [](auto handler, std::function<void()> work) {
    // The caller's loop travels to the pool and back by move only: a copy that a pool thread
    // dropped after handing the answer back could outlive a loop torn down at once. The guard
    // keeps the loop running meanwhile, and is released on the loop with the answer.
    auto loop = asio::get_associated_executor(handler);
    // An untracked executor does not count as outstanding work, so the guard alone keeps the loop
    // from running out. The executor has to be fetched before handler is moved into the task
    // below.
    auto home = asio::prefer(loop, asio::execution::outstanding_work.untracked);
    auto guard = asio::make_work_guard(loop);
    asio::post(bundle_pool(), [work = std::move(work), handler = std::move(handler), home = std::move(home),
                               guard = std::move(guard)]() mutable {
      std::exception_ptr failure;
      try {
        work();
      } catch (...) {
        // Kept instead of thrown on, because an exception must not leave the pool's thread. A null
        // pointer tells the handler that the work succeeded.
        failure = std::current_exception();
      }
      // Posted on success and failure alike, since a handler that is never called would leave the
      // coroutine suspended. It is called as an rvalue because it can be used just once.
      asio::post(home, [handler = std::move(handler), guard = std::move(guard), failure]() mutable {
        std::move(handler)(failure);
      });
    });
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(initiate, asio::use_awaitable,
                                                                                         std::move(work));
}

}  // namespace zentrel::web
