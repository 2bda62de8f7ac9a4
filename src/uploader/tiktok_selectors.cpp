/*
 * Holds the page's handles as constants, plus two small functions that map a privacy name to an
 * index and build a dialog selector from a title. The strings come in different forms: complete
 * CSS selectors, bare attribute values or ids, dialog titles, address fragments and JavaScript
 * functions that return a small result object. Several repeat the same class, id or title, so a
 * change on the page can mean editing more than one. They are built during static initialization,
 * so namespace-scope objects in other source files must not read them while being initialized
 * themselves.
 */
#include "uploader/tiktok_selectors.h"

namespace zentrel::uploader::tiktok_selectors {

// A comma list matches either button style. Putting an ancestor in front of it would bind to the
// first alternative alone, which is why DRAFT_POPUP_DISCARD spells out its container twice.
const std::string BTN_PRIMARY_SEL = "button.Button__root--type-primary, button.TUXButton--primary";
// Titles are whole attribute values, one per page language; dialog_with_title compares them
// exactly, so case and accents count.
const List MODAL_DISCARD_CONFIRM = {"Discard this post?", "Descartar esta publicación"};
const List MODAL_AI_LABEL = {"Tagging AI-generated content", "Labeling AI-generated content",
                             "Etiquetado del contenido generado por IA"};
const List MODAL_ADD_LINK = {"Add link", "Agregar enlace"};
const List MODAL_PRODUCT_PICKER = {"Add product links", "Agrega enlaces al producto"};
// A bare id without "#", unlike EDITOR_PANEL_FAVORITOS, which is a ready selector.
const std::string JOYRIDE_PORTAL_ID = "react-joyride-portal";

const std::string LOGIN_REDIRECT_URL_CONTAINS = "/login";
const std::string POST_SUCCESS_URL_EXCLUDES = "tiktokstudio/upload";

const std::string DRAFT_POPUP_CONTAINER = R"([data-e2e="local_draft_container"])";
const std::string DRAFT_POPUP_DISCARD =
    R"([data-e2e="local_draft_container"] button.Button__root--type-neutral, [data-e2e="local_draft_container"] button.TUXButton--secondary)";

// Narrow before broad: the second entry also matches file inputs that don't take video, so it must
// stay last.
const List UPLOAD_FILE_INPUT = {R"(input[type="file"][accept*="video"])", R"(input[type="file"])"};
// The same button as POST_BUTTON, but matched only while enabled; a disabled Post button is found
// by POST_BUTTON and not by this.
const List UPLOAD_COMPLETE_HINT = {R"(button[data-e2e="post_video_button"]:not([disabled]))"};
const List POST_BUTTON = {R"(button[data-e2e="post_video_button"])"};
const List SAVE_DRAFT_BUTTON = {R"(button[data-e2e="save_draft_button"])"};

const std::string CAPTION_CONTAINER = R"([data-e2e="caption_container"])";
const List CAPTION_EDITOR = {R"([data-e2e="caption_container"] [contenteditable="true"][role="combobox"])",
                             R"([data-e2e="caption_container"] .public-DraftEditor-content)",
                             R"([data-e2e="caption_container"] [contenteditable="true"])"};
const List PRIVACY_DROPDOWN_TRIGGER = {R"([data-e2e="video_visibility_container"] button[role="combobox"])",
                                       R"([data-e2e="video_visibility_container"] button.Select__trigger)"};
const std::string PRIVACY_OPTION = R"([role="option"])";

// The comparison is case-sensitive, so "Public" gives -1; lower the name first, and check for -1
// before using the result as a position.
int PRIVACY_INDEX(const std::string& lower_name) {
  if (lower_name == "public") return 0;
  if (lower_name == "friends") return 1;
  if (lower_name == "private") return 2;
  return -1;
}

const std::string ADVANCED_SETTINGS_CONTAINER = "advanced_settings_container";
const std::string AI_DISCLOSURE_CONTAINER = "aigc_container";
const std::string COMMERCIAL_CONTENT_CONTAINER = "disclose_content_container";

const std::string ANCHOR_CONTAINER = R"([data-e2e="anchor_container"])";
const std::string ANCHOR_ADD_BUTTON = R"([data-e2e="anchor_container"] button)";
const std::string ANCHOR_TAG = R"([data-e2e="anchor_container"] .anchor-tag)";
const std::string ANCHOR_TAG_LABEL = R"([data-e2e="anchor_container"] .anchor-tag-label span)";
// PRODUCT_PAGINATION_INFO_JS looks up this class by its own copy of the name; change both
// together.
const std::string PRODUCT_PAGINATION_NEXT = ".tiktok-pagination-item-right-arrow";

const std::string EDITOR_SOUNDS_BUTTON = R"(button[data-button-name="sounds"])";
// The panel id "panel-favorites" also appears in the next two selectors; the three must agree.
const std::string EDITOR_TAB_FAVORITOS = R"([role="tab"][aria-controls="panel-favorites"])";
const std::string EDITOR_PANEL_FAVORITOS = "#panel-favorites";
const std::string MUSIC_LISTITEM = R"(#panel-favorites [role="listitem"])";
const std::string MUSIC_ITEM_TITLE = ".MusicPanelMusicItem__infoBasicTitle";
const std::string MUSIC_ITEM_ADD_BUTTON = ".MusicPanelMusicItem__operation button";
const List EDITOR_SAVE_TEXT = {"Guardar", "Save"};

const std::string SCHEDULE_CONTAINER = R"([data-e2e="schedule_container"])";
const std::string SCHEDULE_RADIO_SCHEDULE = R"([data-e2e="schedule_container"] input[value="schedule"])";
// Matches the date and time inputs alike; identify_schedule_inputs tells them apart by their
// values.
const std::string SCHEDULE_READONLY_INPUTS = R"([data-e2e="schedule_container"] input[readonly])";
const std::string TIME_PICKER_OPTION_ITEM = ".tiktok-timepicker-option-item";

// The switch is located by position, in the element right after the divider. A missing divider,
// section or switch gives found: false, so absence isn't mistaken for "off"; state is the raw
// data-state attribute.
const std::string CONTENT_CHECK_LITE_JS = R"JS(() => {
  const divider = document.querySelector('.content-check__divider');
  const section = divider ? divider.nextElementSibling : null;
  const sw = section ? section.querySelector('.Switch__content') : null;
  if (!divider || !section || !sw) return { found: false };
  return { found: true, state: sw.getAttribute('data-state') };
})JS";

// The click flips whatever state the switch is in, so read the state first and run this only when
// it differs from the wanted one. `after` is read in the same run as the click, so a change the
// page makes later isn't in it.
const std::string CONTENT_CHECK_LITE_TOGGLE_JS = R"JS(() => {
  const divider = document.querySelector('.content-check__divider');
  if (!divider) return { toggled: false, reason: 'no divider' };
  const section = divider.nextElementSibling;
  if (!section) return { toggled: false, reason: 'no section after divider' };
  const sw = section.querySelector('.Switch__content');
  if (!sw) return { toggled: false, reason: 'no switch' };
  sw.click();
  return { toggled: true, after: sw.getAttribute('data-state') };
})JS";

// Clicks the radio of the first row whose text contains the id, passing over rows without a radio.
// It sees just the rows now in the table, so other result pages need another run; rowCount 0 tells
// an empty table from one lacking the product. The preview is cut by code points, which keeps
// surrogate pairs whole.
const std::string PRODUCT_PICKER_ROW_SCAN_JS = R"JS((productId) => {
  const rows = Array.from(document.querySelectorAll('[role="dialog"] table tbody tr'));
  for (const row of rows) {
    const text = row.textContent || '';
    if (!text.includes(productId)) continue;
    const radio = row.querySelector('input[type="radio"]');
    if (!radio) continue;
    radio.click();
    return { found: true, preview: Array.from(text).slice(0, 200).join('') };
  }
  return { found: false, rowCount: rows.length };
})JS";

// Two items are taken as not being page numbers: 7 items give total 5, and 2 or fewer give 0.
// Without a readable active item, current falls back to 1. A missing arrow counts as no next page,
// just like a disabled one.
const std::string PRODUCT_PAGINATION_INFO_JS = R"JS(() => {
  const items = document.querySelectorAll('.tiktok-pagination-item').length;
  const total = items > 2 ? items - 2 : 0;
  const active = document.querySelector('.tiktok-pagination-item-active');
  const current = (active ? parseInt((active.textContent || '').trim(), 10) : 0) || 1;
  const next = document.querySelector('.tiktok-pagination-item-right-arrow');
  const hasNext = !!next && !next.classList.contains('tiktok-pagination-item-disabled');
  return { total: total, current: current, hasNext: hasNext };
})JS";

// Keeps letters, digits and spaces, then collapses the gaps left behind: "Taza & Plato 50%"
// becomes "Taza Plato 50". The value goes through the prototype's setter and is followed by
// bubbling events, because frameworks such as React track the element's own value property and
// would miss a plain assignment. A name that already fits is left alone, with no events. The two
// dialog titles repeat MODAL_PRODUCT_PICKER and must change with it.
const std::string PRODUCT_NAME_SANITIZE_JS = R"JS(() => {
  const dialog = document.querySelector(
    '[role="dialog"][title="Add product links"], [role="dialog"][title="Agrega enlaces al producto"]');
  const input = dialog ? dialog.querySelector('input[type="text"]:not([placeholder])') : null;
  if (!dialog || !input) return { changed: false, notFound: true };
  const before = input.value;
  // At most 30 UTF-16 units, as the page counts, without keeping half of a surrogate pair.
  let after = before.replace(/[^\p{L}\p{N}\s]/gu, '').replace(/\s+/g, ' ').trim().slice(0, 30);
  if (/[\uD800-\uDBFF]$/.test(after)) after = after.slice(0, -1);
  if (after === before) return { changed: false, value: before };
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  setter.call(input, after);
  input.dispatchEvent(new Event('input', { bubbles: true }));
  input.dispatchEvent(new Event('change', { bubbles: true }));
  return { changed: true, before: before, after: after };
})JS";

// The title is inserted as is, so it must hold no double quote or backslash; the titles listed
// above have neither.
std::string dialog_with_title(const std::string& title) {
  return "[role=\"dialog\"][title=\"" + title + "\"]";
}

}  // namespace zentrel::uploader::tiktok_selectors
