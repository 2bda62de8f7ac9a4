#pragma once
// Failure categories: what kind of trouble ended a video, decided where the failure is raised and
// stored in the video's record beside its text, so that the dashboard can show a badge and advice
// without reading the text. Records written before the category was stored are still sorted by
// the dashboard's substring rules, which give the same category for every text the program raises.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentrel::base {

enum class FailureCategory {
  post_interrupted,      // Post was clicked and the program stopped before the outcome was seen
  product_not_found,     // the product id is not among the account's shop products
  product_commit_stuck,  // the product picker did not close after the choice was confirmed
  music_tab_stuck,       // the favourites tab showed no items: it never switched
  music_not_found,       // the favourites lack the chosen music
  post_timeout,          // posting gave no sign of success in time; the video may be online
  content_restricted,    // the service flagged the video
  login_required,        // the browser profile is signed out of the service
  captcha,               // a captcha or risk check needs a person
  hubstudio_kernel,      // HubStudio lacks the browser kernel the environment needs
  hubstudio_busy,        // HubStudio failed to start the account's browser
  unknown_dialog,        // an unrecognised dialog blocked posting
  tiktok_http_error,     // the service answered a page load with an HTTP error (its rate limit)
  other,                 // none of the above
  none,                  // no failure
};

// The category's name as stored and served ("product_not_found", ...).
std::string_view to_string(FailureCategory c);

// The category of a stored name; nothing for a name this program does not know.
std::optional<FailureCategory> parse_failure_category(std::string_view name);

// Every category in the order above: the order of the dashboard's rules, "other" and "none" last.
const std::vector<FailureCategory>& failure_categories();

// A failure's text together with its category, as the producer of the text decides it.
struct FailureText {
  std::string text;
  FailureCategory category = FailureCategory::other;
};

}  // namespace zentrel::base
