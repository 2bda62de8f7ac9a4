#include "batch_store/ledger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "base/text.h"
#include "batch_store/logger.h"
#include "shell/locations.h"

namespace zentrel::batch_store {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& p, int err) {
  throw fs::filesystem_error(what, p, std::error_code(err, std::generic_category()));
}

Json to_json(const LedgerEvent& e) {
  Json j;
  j["event"] = e.event;
  j["container_code"] = e.container_code;
  j["batch_id"] = e.batch_id;
  j["filename"] = e.filename;
  j["size"] = e.size;
  j["sha256"] = e.sha256;
  j["scheduled_at"] = e.scheduled_at ? Json(*e.scheduled_at) : Json(nullptr);
  j["at"] = e.at;
  if (e.url) j["url"] = *e.url;
  if (e.error) j["error"] = *e.error;
  return j;
}

std::optional<std::string> opt(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

LedgerEvent from_json(const Json& j) {
  LedgerEvent e;
  e.event = j.at("event").get<std::string>();
  e.container_code = j.at("container_code").get<int64_t>();
  e.batch_id = j.at("batch_id").get<std::string>();
  e.filename = j.at("filename").get<std::string>();
  e.size = j.value("size", uint64_t{0});
  e.sha256 = j.value("sha256", std::string());
  e.scheduled_at = opt(j, "scheduled_at");
  e.at = j.value("at", std::string());
  e.url = opt(j, "url");
  e.error = opt(j, "error");
  return e;
}

}  // namespace

PostingLedger::PostingLedger(fs::path file) : file_(std::move(file)) {}

void PostingLedger::append(const LedgerEvent& event) {
  // Texts from the page may carry broken bytes; the line must stay valid JSON.
  const std::string line = to_json(event).dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  if (!file_.parent_path().empty()) fs::create_directories(file_.parent_path());
  const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot open the posting ledger", file_, errno);
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      fail("cannot write the posting ledger", file_, err);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    fail("cannot sync the posting ledger", file_, err);
  }
  ::close(fd);
}

void PostingLedger::catch_up() {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;  // no ledger yet: nothing was ever clicked
  in.seekg(0, std::ios::end);
  const auto end = static_cast<uint64_t>(in.tellg());
  if (end < read_offset_) {
    // The file was replaced or emptied: read it again from the start.
    read_offset_ = 0;
    by_video_.clear();
    posted_by_content_.clear();
  }
  if (end == read_offset_) return;
  in.seekg(static_cast<std::streamoff>(read_offset_));
  std::string chunk(end - read_offset_, '\0');
  in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  chunk.resize(static_cast<size_t>(in.gcount()));
  // Only whole lines count; a line still being written is read next time.
  const size_t last_nl = chunk.rfind('\n');
  if (last_nl == std::string::npos) return;
  size_t start = 0;
  while (start <= last_nl) {
    const size_t nl = chunk.find('\n', start);
    const std::string_view line(chunk.data() + start, nl - start);
    if (!base::trim(line).empty()) {
      try {
        index(from_json(Json::parse(line)));
      } catch (const std::exception& e) {
        logger()->warn("posting ledger {}: skipping an unreadable line at byte {}: {}", file_.string(),
                       read_offset_ + start, e.what());
      }
    }
    start = nl + 1;
  }
  read_offset_ += last_nl + 1;
}

void PostingLedger::index(const LedgerEvent& e) {
  by_video_[{e.batch_id, e.filename}] = e;
  if (e.event == LEDGER_POSTED) posted_by_content_[{e.container_code, e.sha256}] = e;
}

std::optional<LedgerEvent> PostingLedger::last_for_video(const std::string& batch_id, const std::string& filename) {
  std::lock_guard lock(mutex_);
  catch_up();
  auto it = by_video_.find({batch_id, filename});
  if (it == by_video_.end()) return std::nullopt;
  return it->second;
}

std::optional<LedgerEvent> PostingLedger::last_posted(int64_t container_code, const std::string& sha256) {
  std::lock_guard lock(mutex_);
  catch_up();
  auto it = posted_by_content_.find({container_code, sha256});
  if (it == posted_by_content_.end()) return std::nullopt;
  return it->second;
}

bool PostingLedger::has_posts_for(int64_t container_code) {
  std::lock_guard lock(mutex_);
  catch_up();
  auto it = posted_by_content_.lower_bound({container_code, std::string()});
  return it != posted_by_content_.end() && it->first.first == container_code;
}

fs::path posting_ledger_path() { return shell::user_data_root() / "posting_ledger.jsonl"; }

std::string sha256_file(const fs::path& file, const std::atomic<bool>* abandon) {
  std::ifstream in(file, std::ios::binary);
  if (!in) fail("cannot read the file to hash it", file, errno ? errno : ENOENT);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<char> buf(1 << 20);
  while (in) {
    if (abandon && abandon->load()) throw std::runtime_error("hashing " + file.filename().string() + " abandoned");
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) fail("cannot read the file to hash it", file, EIO);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(hex[md[i] >> 4]);
    out.push_back(hex[md[i] & 15]);
  }
  return out;
}

}  // namespace zentrel::batch_store
