#pragma once
// Where an upload attempt leaves its evidence, and the screenshot labels the dashboard looks for.
// The worker makes one folder per video below the batch entry; the uploader writes "<label>.png"
// (and "<label>.html" for DOM digests) into it; the dashboard and the bundles read them back.
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace zentrel::uploader::diagnostics {

// The folder below a batch entry that holds one sub-folder per video.
inline constexpr std::string_view SHOTS_DIR = "_shots";

// The video's own folder: its 0-based position, two digits at least, then its file name.
inline std::string video_folder_name(std::size_t position, const std::string& filename) {
  char idx[32];
  std::snprintf(idx, sizeof idx, "%02zu", position);
  return std::string(idx) + "_" + filename;
}

// Attempts at clicking Post; the per-attempt labels below end in the attempt's number.
inline constexpr int POST_CLICK_ATTEMPTS = 3;

inline constexpr std::string_view RESTRICTED_AFTER_POST = "07_content_restricted";
inline constexpr std::string_view UNKNOWN_DIALOG_AFTER_POST = "07_unknown_dialog";

inline std::string restricted_at_click(int attempt) {
  return "06c_content_restricted_" + std::to_string(attempt);
}
inline std::string unknown_dialog_at_click(int attempt) { return "06d_unknown_dialog_" + std::to_string(attempt); }

// Per attempt, the responses of the upload page's own host (method, path, status, duration),
// relative to the video's folder.
inline constexpr std::string_view NETWORK_LOG = "_dom/network.json";

// The screenshot file of a label.
inline std::string shot_file(std::string_view label) { return std::string(label) + ".png"; }

// The screenshot taken when the n-th (from 1) JavaScript dialog of an attempt was answered.
inline std::string js_dialog_shot(std::size_t n, const std::string& type) {
  return "js_dialog_" + std::to_string(n) + "_" + type;
}

// The screenshots that best show a failure of the dialog kinds, best first: the one taken while
// waiting for the post's result, then those of the click attempts, latest first.
inline std::vector<std::string> restricted_evidence() {
  std::vector<std::string> out{shot_file(RESTRICTED_AFTER_POST)};
  for (int n = POST_CLICK_ATTEMPTS; n >= 1; --n) out.push_back(shot_file(restricted_at_click(n)));
  return out;
}
inline std::vector<std::string> unknown_dialog_evidence() {
  std::vector<std::string> out{shot_file(UNKNOWN_DIALOG_AFTER_POST)};
  for (int n = POST_CLICK_ATTEMPTS; n >= 1; --n) out.push_back(shot_file(unknown_dialog_at_click(n)));
  return out;
}

}  // namespace zentrel::uploader::diagnostics
