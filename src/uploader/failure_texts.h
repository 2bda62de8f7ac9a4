#pragma once
// The wording of the upload failures that the dashboard sorts into categories. A failure's message
// is stored in the video's record ("<Kind>: <message>") with the category decided here; records of
// older runs carry only the text, which the dashboard matches by fragment, so each fragment below is
// written once and used both by the step that raises the failure and by the categorizer that reads
// it back. The failures whose kind fixes their category (failures.h) give only their text.
#include <string>
#include <string_view>

#include "base/failure_category.h"
#include "uploader/diagnostics_names.h"
#include "uploader/step_rules.h"

namespace zentrel::uploader::failure_wording {

// Fragments the categorizer looks for (compared without regard to case).
inline constexpr std::string_view PRODUCT_NOT_IN_PICKER = "not found in picker";
inline constexpr std::string_view PICKER_DID_NOT_CLOSE = "picker modal did not close";
inline constexpr std::string_view MUSIC_TAB = "Favoritos";
inline constexpr std::string_view MUSIC_NOTHING_SCANNED = "scanned 0 items";
inline constexpr std::string_view MUSIC_NOT_IN_TAB = "not found in Favoritos";
inline constexpr std::string_view NO_POST_SUCCESS = "no post-success hint within";
inline constexpr std::string_view UNKNOWN_DIALOG = "unknown dialog blocking post";

// The messages of the failures above, as the page steps raise them.
inline std::string product_not_found(const std::string& product_id) {
  return "product " + product_id + " " + std::string(PRODUCT_NOT_IN_PICKER) +
         " (scanned all pages) — check that this product_id belongs to the account's TikTok Shop store";
}

inline base::FailureText picker_stuck(const std::string& product_id, int seconds) {
  return {"product " + product_id + ": " + std::string(PICKER_DID_NOT_CLOSE) + " in " + std::to_string(seconds) +
              "s (commit stuck — proxy slow or TikTok rejected)",
          base::FailureCategory::product_commit_stuck};
}

// A favourites list that showed no items at all means the tab never switched, not that the music
// is missing.
inline base::FailureText music_not_found(const std::string& name, int scanned) {
  return {"music: '" + name + "' " + std::string(MUSIC_NOT_IN_TAB) + " (scanned " + std::to_string(scanned) +
              " items)",
          scanned == 0 ? base::FailureCategory::music_tab_stuck : base::FailureCategory::music_not_found};
}

// The favourites tab never held its switched state; `items` is the number of favourites the last
// read saw, so that a tab that showed none (not switched, or an account without favourites) is told
// apart from one that kept reverting.
inline base::FailureText music_tab_unstable(int items) {
  return {"music: " + std::string(MUSIC_TAB) +
              " tab never reached stable state after 3 attempts. Last state had tab / panel / items that didn't "
              "stabilize for 600ms — suggests React reverts the tab switch. See music_02_favoritos DOM for "
              "evidence. (scanned " + std::to_string(items) + " items)",
          items == 0 ? base::FailureCategory::music_tab_stuck : base::FailureCategory::other};
}

inline base::FailureText post_timeout(int seconds) {
  return {std::string(NO_POST_SUCCESS) + " " + std::to_string(seconds) + "s", base::FailureCategory::post_timeout};
}

inline std::string restricted(const std::string& title) {
  return "TikTok flagged the video (low-quality / duplicate / QR / policy). Title shown in dialog: " +
         quoted_literal(title);
}

// A dialog of no known kind blocked the Post click (attempt n) or the wait for its result (n = 0);
// the screenshot label names the evidence left in the video's diagnostics folder.
inline base::FailureText unknown_dialog(int attempt, const std::string& title, const std::string& shot_label) {
  if (attempt > 0)
    return {std::string(UNKNOWN_DIALOG) + " (attempt " + std::to_string(attempt) + "). Dialog heading: " +
                quoted_literal(title) + ". See " + shot_label + ".png + .html in the batch " +
                std::string(diagnostics::SHOTS_DIR) + " dir.",
            base::FailureCategory::unknown_dialog};
  return {std::string(UNKNOWN_DIALOG) + "-result wait. Dialog heading: " + quoted_literal(title) + ". See " +
              shot_label + ".png + .html in " + std::string(diagnostics::SHOTS_DIR) + " dir.",
          base::FailureCategory::unknown_dialog};
}

inline std::string login_page(const std::string& url) { return "login page detected at " + url; }

}  // namespace zentrel::uploader::failure_wording
