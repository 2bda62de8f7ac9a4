#pragma once
// A program root full of batches for the benchmarks: a temporary folder with its own configuration,
// HOME and area folders, holding `batches` batch folders of five videos each. Half of the entries
// are real folders inside the area, half are links to batch folders elsewhere (as batch creation
// makes them); 40% lie in the incoming folder (pending, a few running), the rest in the done folder
// (done or failed, with failed videos whose diagnostics folders hold screenshots and DOM digests).
// Header-only: link zentrel_batch_store and zentrel_test_support.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/seams.h"
#include "batch_store/folders.h"
#include "batch_store/job.h"
#include "bench_util.h"
#include "shell/config.h"
#include "support/store.h"
#include "support/temp_dir.h"
#include "support/test_root.h"

namespace zentrel::bench {

namespace fs = std::filesystem;

struct CorpusOptions {
  int batches = 200;
  int videos_per_batch = 5;
  int accounts = 20;
  int days = 10;                 // created_at spreads over this many days
  int shots_per_failed = 0;      // screenshots in each failed video's diagnostics folder
  std::size_t shot_bytes = 4096;  // size of each screenshot
  bool noisy_shots = false;       // screenshots of incompressible bytes, as real PNG files are
};

// Failure texts of the kinds the worker stores, one per failure category.
inline const std::vector<std::string>& sample_errors() {
  static const std::vector<std::string> errors = {
      "ProductNotFound: product 1729384756 not found in picker",
      "product picker modal did not close within 60000 ms",
      "music 'Canción' not found in Favoritos (scanned 0 items)",
      "music 'Canción' not found in Favoritos (scanned 12 items)",
      "no post-success hint within 120000 ms",
      "ContentRestricted: content restricted by TikTok",
      "LoginRequired: login required (redirected to sign-in)",
      "captcha/risk: verification puzzle shown",
      "HubStudio start_browser failed: Chrome[120] 内核不存在",
      "HubStudio start_browser failed: environment is busy",
      "unknown dialog blocking post: 'Continue editing?'",
      "net::ERR_HTTP_RESPONSE_CODE_FAILURE at upload page",
      "TimeoutError: locator.click: Timeout 30000ms exceeded"};
  return errors;
}

inline void write_bytes(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

class Corpus {
 public:
  explicit Corpus(CorpusOptions options) : options_(options), dir_("zentrel-bench") {
    shell::write_settings_file(root() / "config" / "publish.yaml", testing::default_settings());
    dir_.write("root/VERSION", "1.0.0\n");
    fs::create_directories(root() / "src");
    fs::create_directories(home());
    activate();
    folders_ = testing::configured_folders();
    incoming_ = folders_.incoming_dir();
    done_ = folders_.done_dir();
    fs::create_directories(incoming_);
    fs::create_directories(done_);
    for (int i = 0; i < options_.batches; ++i) add_batch(i);
  }

  // Points ZENTREL_ROOT and HOME at this corpus and forgets the cached configuration.
  void activate() const {
    ::setenv("ZENTREL_ROOT", root().c_str(), 1);
    ::setenv("HOME", home().c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_STATE_HOME");
    shell::reset_caches();
  }

  fs::path root() const { return dir_.path() / "root"; }
  fs::path home() const { return dir_.path() / "home"; }
  const fs::path& incoming() const { return incoming_; }
  const fs::path& done() const { return done_; }
  const batch_store::StoreFolders& folders() const { return folders_; }
  // The store on the corpus's folders with the real clock.
  batch_store::Store store() const { return {folders_, base::real_seams()}; }

  // The job.json files of the incoming entries, and of every entry of both areas.
  // Kept as plain texts: a path object also keeps each of its components, which made these lists
  // weigh about 10 MiB at 5,000 batches, inflating the memory the listing benchmark reports.
  const std::vector<std::string>& incoming_records() const { return incoming_records_; }
  const std::vector<std::string>& all_records() const { return all_records_; }
  // The diagnostics folders of every failed video.
  const std::vector<std::string>& failed_shot_folders() const { return failed_shot_folders_; }
  // The entries of batches with failed videos.
  const std::vector<std::string>& failed_entries() const { return failed_entries_; }
  // A container code that has pending batches.
  int64_t pending_account() const { return 1000; }
  int batches() const { return options_.batches; }

 private:
  void add_batch(int i) {
    using batch_store::JobStatus;
    using batch_store::VideoStatus;
    const bool incoming = i % 5 < 2;
    const bool linked = i % 2 == 1;
    const int account = i % options_.accounts;

    batch_store::Job job;
    char stamp[64];
    const int day = 1 + i % options_.days;
    std::snprintf(stamp, sizeof stamp, "202503%02d_%02d%02d%02d", day, (i / 60) % 24, i % 60, i % 60);
    job.job_id = "clips" + std::to_string(i) + "_Cuenta_" + std::to_string(account) + "_" + stamp;
    job.account_name = "Cuenta " + std::to_string(account);
    job.container_code = 1000 + account;
    std::snprintf(stamp, sizeof stamp, "2025-03-%02dT%02d:%02d:%02d", day, (i / 60) % 24, i % 60, i % 60);
    job.created_at = stamp;
    job.status = incoming ? (i % 25 == 0 ? JobStatus::running : JobStatus::pending)
                          : (i % 3 == 0 ? JobStatus::failed : JobStatus::done);
    job.music_name = "Canción";

    const fs::path folder = linked ? dir_.path() / "sources" / job.job_id : (incoming ? incoming_ : done_) / job.job_id;
    for (int v = 0; v < options_.videos_per_batch; ++v) {
      batch_store::VideoItem item;
      item.filename = "17293847" + std::to_string(10 + v) + "_0" + std::to_string(v + 1) + "_clip.mp4";
      item.caption = "#fyp #tiktokshop oferta del día";
      item.product_id = item.filename.substr(0, 10);
      item.scheduled_at = job.created_at.substr(0, 16);
      if (incoming) {
        item.status = VideoStatus::pending;
        write_bytes(folder / item.filename, "v");
      } else if (job.status == JobStatus::failed && v % 2 == 0) {
        item.status = VideoStatus::failed;
        item.attempts = 3;
        item.error = sample_errors()[(i + v) % sample_errors().size()];
        write_bytes(folder / "_failed" / item.filename, "v");
        write_bytes(folder / "_failed" / (item.filename + ".error.txt"), *item.error);
        add_shots(folder / "_shots" / shots_name(v, item.filename));
      } else {
        item.status = VideoStatus::done;
        item.attempts = 1;
        item.posted_url = "https://www.tiktok.com/@cuenta/video/73" + std::to_string(100000 + i * 10 + v);
        write_bytes(folder / "_done" / item.filename, "v");
      }
      job.videos.push_back(std::move(item));
    }
    write_bytes(folder / "job.json", batch_store::dump_job(job));

    const fs::path entry = (incoming ? incoming_ : done_) / job.job_id;
    if (linked) fs::create_directory_symlink(folder, entry);
    if (job.status == JobStatus::failed) failed_entries_.push_back(entry.string());
    (incoming ? incoming_records_ : done_records_).push_back((entry / "job.json").string());
    all_records_.push_back((entry / "job.json").string());
  }

  static std::string shots_name(int v, const std::string& filename) {
    char idx[16];
    std::snprintf(idx, sizeof idx, "%02d_", v);
    return idx + filename;
  }

  void add_shots(const fs::path& folder) {
    if (options_.shots_per_failed <= 0) return;
    std::string png(options_.shot_bytes, 'p');
    for (int s = 0; s < options_.shots_per_failed; ++s) {
      if (options_.noisy_shots) fill_noise(png);
      write_bytes(folder / ("0" + std::to_string(s + 1) + "_step_" + std::to_string(s) + ".png"), png);
    }
    write_bytes(folder / "01_step_0.dom.json", R"({"url":"http://127.0.0.1/upload","dialogs":[]})");
    failed_shot_folders_.push_back(folder.string());
  }

  void fill_noise(std::string& bytes) {
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      noise_ ^= noise_ << 13;
      noise_ ^= noise_ >> 7;
      noise_ ^= noise_ << 17;
      std::memcpy(bytes.data() + i, &noise_, 8);
    }
  }

  CorpusOptions options_;
  std::uint64_t noise_ = 0x9E3779B97F4A7C15ull;
  testing::TempDir dir_;
  batch_store::StoreFolders folders_;
  fs::path incoming_, done_;
  std::vector<std::string> incoming_records_, done_records_, all_records_;
  std::vector<std::string> failed_shot_folders_;
  std::vector<std::string> failed_entries_;
};

// Merely reads and parses the records: the floor any listing of them stands on.
inline std::size_t read_and_parse(const std::vector<std::string>& records) {
  std::size_t n = 0;
  for (const auto& file : records) {
    auto j = nlohmann::ordered_json::parse(testing::read_file(file));
    n += j.size();
  }
  return n;
}

}  // namespace zentrel::bench
