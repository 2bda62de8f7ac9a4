#pragma once
// Every handle on the TikTok Studio upload page in one place: CSS selectors, data-e2e values,
// dialog titles (English and Mexican Spanish), address fragments and the small page scripts the
// steps evaluate. Lists are tried in the order given. No logic lives here.
#include <string>
#include <vector>

namespace zentrel::uploader::tiktok_selectors {

using List = std::vector<std::string>;

// Buttons, dialogs and overlays.
extern const std::string BTN_PRIMARY_SEL;
extern const List MODAL_DISCARD_CONFIRM;
extern const List MODAL_AI_LABEL;
extern const List MODAL_ADD_LINK;
extern const List MODAL_PRODUCT_PICKER;
extern const std::string JOYRIDE_PORTAL_ID;

// Page addresses.
extern const std::string LOGIN_REDIRECT_URL_CONTAINS;
extern const std::string POST_SUCCESS_URL_EXCLUDES;

// Local-draft pop-up.
extern const std::string DRAFT_POPUP_CONTAINER;
extern const std::string DRAFT_POPUP_DISCARD;

// Upload and submit.
extern const List UPLOAD_FILE_INPUT;
extern const List UPLOAD_COMPLETE_HINT;
extern const List POST_BUTTON;
extern const List SAVE_DRAFT_BUTTON;

// Caption and privacy.
extern const std::string CAPTION_CONTAINER;
extern const List CAPTION_EDITOR;
extern const List PRIVACY_DROPDOWN_TRIGGER;
extern const std::string PRIVACY_OPTION;
// "public" -> 0, "friends" -> 1, "private" -> 2; -1 for any other (lower-cased) name.
int PRIVACY_INDEX(const std::string& lower_name);

// Settings switches: data-e2e values of the containers, not selectors.
extern const std::string ADVANCED_SETTINGS_CONTAINER;
extern const std::string AI_DISCLOSURE_CONTAINER;
extern const std::string COMMERCIAL_CONTENT_CONTAINER;

// Product link.
extern const std::string ANCHOR_CONTAINER;
extern const std::string ANCHOR_ADD_BUTTON;
extern const std::string ANCHOR_TAG;
extern const std::string ANCHOR_TAG_LABEL;
extern const std::string PRODUCT_PAGINATION_NEXT;

// Music editor.
extern const std::string EDITOR_SOUNDS_BUTTON;
extern const std::string EDITOR_TAB_FAVORITOS;
extern const std::string EDITOR_PANEL_FAVORITOS;
extern const std::string MUSIC_LISTITEM;
extern const std::string MUSIC_ITEM_TITLE;
extern const std::string MUSIC_ITEM_ADD_BUTTON;
extern const List EDITOR_SAVE_TEXT;

// Schedule.
extern const std::string SCHEDULE_CONTAINER;
extern const std::string SCHEDULE_RADIO_SCHEDULE;
extern const std::string SCHEDULE_READONLY_INPUTS;
extern const std::string TIME_PICKER_OPTION_ITEM;

// Page scripts (JavaScript functions for the client's evaluate).
extern const std::string CONTENT_CHECK_LITE_JS;         // () -> {found, state?}
extern const std::string CONTENT_CHECK_LITE_TOGGLE_JS;  // () -> {toggled, after? | reason?}
extern const std::string PRODUCT_PICKER_ROW_SCAN_JS;    // (productId) -> {found, preview? | rowCount?}
extern const std::string PRODUCT_PAGINATION_INFO_JS;    // () -> {total, current, hasNext}
extern const std::string PRODUCT_NAME_SANITIZE_JS;      // () -> {changed, notFound? | value? | before, after}

// `[role="dialog"][title="<title>"]` for one title.
std::string dialog_with_title(const std::string& title);

}  // namespace zentrel::uploader::tiktok_selectors
