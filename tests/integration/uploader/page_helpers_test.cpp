// The catalogue's page scripts and the locator, dialog and diagnostics helpers on small pages in
// a real headless Chromium.
#include <chrono>

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "cdp/errors.h"
#include "support/browser_fixture.h"
#include "support/log_capture.h"
#include "support/studio_uploader_peer.h"
#include "uploader/studio_uploader.h"
#include "uploader/tiktok_selectors.h"

namespace zentrel::uploader {
namespace {

namespace sel = tiktok_selectors;
using boost::asio::awaitable;
using cdp::Page;
using testing::TempDir;
using testing::with_page;
using namespace std::chrono_literals;

// GoogleTest takes ownership of the environment, so nothing here may delete it. Registering it
// from a namespace-scope initialiser makes it known before the tests run.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new testing::SharedChromium);

// Malformed text throws here instead of giving a null value. Spacing in the literals has no effect
// on a comparison, because parsed values are compared, not strings.
Json obj(const char* text) { return Json::parse(text); }

// The same script is read in three page states: no pagination list, page 2 of 3 with a usable
// right arrow, and the same page with that arrow disabled.
TEST(CatalogueScripts, PaginationInfo) {
  with_page("<div role=dialog><table><tbody></tbody></table></div>", [](Page& page, TempDir&) -> awaitable<void> {
    EXPECT_EQ(co_await page.evaluate(sel::PRODUCT_PAGINATION_INFO_JS), obj(R"({"total":0,"current":1,"hasNext":false})"));
    // All five list items carry tiktok-pagination-item, yet the expected total is 3, so the two
    // arrows must not be counted. The active item's text is " 2 " with spaces and must still come
    // back as the number 2.
    co_await page.evaluate(R"(() => { document.body.insertAdjacentHTML('beforeend',
      '<ul><li class="tiktok-pagination-item tiktok-pagination-item-left-arrow"></li>' +
      '<li class="tiktok-pagination-item">1</li><li class="tiktok-pagination-item tiktok-pagination-item-active"> 2 </li>' +
      '<li class="tiktok-pagination-item">3</li><li class="tiktok-pagination-item tiktok-pagination-item-right-arrow"></li></ul>'); })");
    EXPECT_EQ(co_await page.evaluate(sel::PRODUCT_PAGINATION_INFO_JS), obj(R"({"total":3,"current":2,"hasNext":true})"));
    // Only a class changes and the page is still 2 of 3, so hasNext has to follow the state of the
    // arrow and not the page numbers.
    co_await page.evaluate(R"(() => document.querySelector('.tiktok-pagination-item-right-arrow').classList.add('tiktok-pagination-item-disabled'))");
    EXPECT_EQ((co_await page.evaluate(sel::PRODUCT_PAGINATION_INFO_JS))["hasNext"], false);
  });
}

// The first row holds the id but has no radio button, so it is passed over. The second holds
// 1729000111222 only as the start of 1729000111222999 and still wins over the exact match below
// it: rows are matched by contained text, in page order.
TEST(CatalogueScripts, RowScanTakesTheFirstRowContainingTheId) {
  const char* html = R"HTML(<div role="dialog"><table><tbody>
<tr><td>1729000111222 no radio</td></tr>
<tr><td><input type="radio" name="p" id="r1"></td><td>Long id 1729000111222999</td></tr>
<tr><td><input type="radio" name="p" id="r2"></td><td>Exact 1729000111222</td></tr>
</tbody></table></div>)HTML";
  with_page(html, [](Page& page, TempDir&) -> awaitable<void> {
    Json r = co_await page.evaluate(sel::PRODUCT_PICKER_ROW_SCAN_JS, "1729000111222");
    EXPECT_EQ(r["found"], true);
    EXPECT_EQ(r["preview"], "Long id 1729000111222999");
    // The scan also selects: nothing else in the test touches the radios, so r1 being checked is
    // the script's own doing.
    EXPECT_EQ(co_await page.evaluate("() => [r1.checked, r2.checked]"), obj("[true, false]"));
    // On a miss, rowCount is 3, which includes the row without a radio button.
    EXPECT_EQ(co_await page.evaluate(sel::PRODUCT_PICKER_ROW_SCAN_JS, "555"), obj(R"({"found":false,"rowCount":3})"));
  });
}

TEST(CatalogueScripts, NameSanitizer) {
  // The search box comes first in the dialog, so taking the first text input would pick the wrong
  // field. The listener records the value at each input event, which shows whether the page was
  // told of a change.
  const char* html = R"HTML(<meta charset="utf-8"><div role="dialog" title="Agrega enlaces al producto">
<input type="text" placeholder="search"><input type="text" id="name" value="!!! ... ???"></div>
<script>window.seen = []; document.getElementById('name').addEventListener('input', e => seen.push(e.target.value));</script>)HTML";
  with_page(html, [](Page& page, TempDir&) -> awaitable<void> {
    EXPECT_EQ(co_await page.evaluate(sel::PRODUCT_NAME_SANITIZE_JS),
              obj(R"({"changed":true,"before":"!!! ... ???","after":""})"));
    // One recorded empty string means that exactly one input event was fired, and only after the
    // field had been cleared. Punctuation alone sanitises to an empty name.
    EXPECT_EQ(co_await page.evaluate("() => [document.getElementById('name').value, window.seen]"), obj(R"(["", [""]])"));
    // Assigning value from a script fires no event. In the expected result the outer spaces, comma
    // and dash are gone and runs of spaces have become one: "Crema facial 50ml piel seca y " is
    // exactly 30 characters, the last being the space before "sensible".
    co_await page.evaluate(R"(() => { document.getElementById('name').value = '  Crema   facial, 50ml — piel seca y sensible extra grande '; })");
    // The cut to 30 characters comes after the trim, so it may end in a space.
    EXPECT_EQ(co_await page.evaluate(sel::PRODUCT_NAME_SANITIZE_JS),
              obj(R"({"changed":true,"before":"  Crema   facial, 50ml — piel seca y sensible extra grande ","after":"Crema facial 50ml piel seca y "})"));
    // Chinese characters count as letters and are kept. A name that needs no change is reported
    // under "value", without the before and after fields.
    co_await page.evaluate(R"(() => { document.getElementById('name').value = 'Crema 面霜 50ml'; })");
    EXPECT_EQ(co_await page.evaluate(sel::PRODUCT_NAME_SANITIZE_JS), obj(R"({"changed":false,"value":"Crema 面霜 50ml"})"));
    // The name input is still on the page, so notFound here comes from the dialog no longer being
    // recognised by its title.
    co_await page.evaluate("() => document.querySelector('[role=dialog]').removeAttribute('title')");
    EXPECT_EQ(co_await page.evaluate(sel::PRODUCT_NAME_SANITIZE_JS), obj(R"({"changed":false,"notFound":true})"));
  });
}

TEST(CatalogueScripts, ContentCheckProbeAndToggle) {
  // The switch flips its own data-state on every click, so a second click by the toggle script
  // would bring it back to "unchecked" and show up in the result.
  const char* html = R"HTML(<div class="content-check__divider"></div>
<div><span class="Switch__content" data-state="unchecked" onclick="this.dataset.state = this.dataset.state === 'checked' ? 'unchecked' : 'checked'"></span></div>)HTML";
  with_page(html, [](Page& page, TempDir&) -> awaitable<void> {
    EXPECT_EQ(co_await page.evaluate(sel::CONTENT_CHECK_LITE_JS), obj(R"({"found":true,"state":"unchecked"})"));
    EXPECT_EQ(co_await page.evaluate(sel::CONTENT_CHECK_LITE_TOGGLE_JS), obj(R"({"toggled":true,"after":"checked"})"));
    // The divider stays and only the section after it goes. The toggle script then gives a reason,
    // while the probe just reports found as false.
    co_await page.evaluate("() => document.querySelector('.content-check__divider').nextElementSibling.remove()");
    EXPECT_EQ(co_await page.evaluate(sel::CONTENT_CHECK_LITE_TOGGLE_JS), obj(R"({"toggled":false,"reason":"no section after divider"})"));
    EXPECT_EQ(co_await page.evaluate(sel::CONTENT_CHECK_LITE_JS), obj(R"({"found":false})"));
  });
}

// The first dialog has a discard title but only a neutral button, d1 has both a title and a
// primary button, and d2 has a primary button but no title. The fixed positions keep d1 and d2
// from covering each other, and clicks records which button was really hit.
const char* const kDialogs = R"HTML(<!doctype html><meta charset="utf-8"><body>
<div role="dialog" title="Discard this post?" id="noprimary"><button class="Button__root--type-neutral">Cancel</button></div>
<div role="dialog" title="Descartar esta publicación" id="d1" style="position:fixed;left:0;top:0;width:300px;height:100px">
  <button class="Button__root--type-primary" onclick="clicks.push('d1')">Descartar</button></div>
<div role="dialog" id="d2" style="position:fixed;left:0;top:150px;width:300px;height:100px">
  <button class="TUXButton--primary" onclick="clicks.push('d2')">OK</button></div>
<script>window.clicks = [];</script></body>)HTML";

TEST(DialogHelpers, FindTitledModalByExactTitleWithAPrimaryButton) {
  with_page(kDialogs, [](Page& page, TempDir&) -> awaitable<void> {
    // The dialog with the English title comes first in the page, but it has no primary button, so
    // the search has to go on to the Spanish title and return d1.
    auto found = co_await detail::_find_titled_modal(page, sel::MODAL_DISCARD_CONFIRM, 400);
    EXPECT_TRUE(found.has_value());
    if (found) EXPECT_EQ(co_await found->get_attribute("id"), "d1");
    // A titled dialog without a primary button is never taken, and each absent title is probed
    // for half the time-out, but at least 250 ms.
    co_await page.evaluate("() => document.getElementById('d1').remove()");
    // Half of 400 is 200, which is raised to 250; half of 2500 is 1250. With two titles probed one
    // after the other, the search must last at least 500 ms and 2500 ms. The 1500 ms of slack
    // still fails a search that spends the whole 2500 ms on each title, as that would take 5000
    // ms.
    const std::pair<int, int> cases[] = {{400, 250}, {2500, 1250}};
    for (auto [timeout, probe] : cases) {
      auto start = std::chrono::steady_clock::now();
      auto none = co_await detail::_find_titled_modal(page, sel::MODAL_DISCARD_CONFIRM, timeout);
      auto elapsed = std::chrono::steady_clock::now() - start;
      EXPECT_FALSE(none.has_value());
      EXPECT_GE(elapsed, std::chrono::milliseconds(2 * probe));
      EXPECT_LT(elapsed, std::chrono::milliseconds(2 * probe + 1500));
    }
  });
}

TEST(DialogHelpers, DismissAnyBlockingDialogClicksOnlyTheFirstVisible) {
  with_page(kDialogs, [](Page& page, TempDir&) -> awaitable<void> {
    // The click handlers leave the dialogs open, so d2 is still there to be clicked. Its absence
    // from the list shows that one call presses one button.
    EXPECT_TRUE(co_await detail::_dismiss_any_blocking_dialog(page));
    EXPECT_EQ(co_await page.evaluate("() => window.clicks"), obj(R"(["d1"])"));
    // A primary button that the normal click never accepts still gets the forced click.
    co_await page.evaluate(R"(() => { clicks.length = 0; document.getElementById('d1').style.display = 'none';
      document.querySelector('#d2 button').setAttribute('aria-disabled', 'true'); })");
    EXPECT_TRUE(co_await detail::_dismiss_any_blocking_dialog(page));
    EXPECT_EQ(co_await page.evaluate("() => window.clicks"), obj(R"(["d2"])"));
  });
}

TEST(DialogHelpers, RequireLocatorNamesWhatItLookedFor) {
  with_page("<p>nothing here</p>", [](Page& page, TempDir&) -> awaitable<void> {
    try {
      // The call is expected to throw once 200 ms have passed. If it returns instead, the next
      // line records the failure without ending the test body.
      co_await detail::_require_locator(page, sel::UPLOAD_FILE_INPUT, "file input", 200, cdp::ElementState::attached);
      ADD_FAILURE() << "found a file input on an empty page";
    } catch (const PublishError& e) {
      EXPECT_STREQ(e.what(), "could not find file input; tried 2 selectors");
      EXPECT_EQ(failure_kind(e), "PublishError");
    }
    // A coroutine may not await inside a catch handler, so the page is changed only after the
    // block has ended.
    co_await page.evaluate("() => document.body.insertAdjacentHTML('beforeend', '<input type=file>')");
    auto input = co_await detail::_require_locator(page, sel::UPLOAD_FILE_INPUT, "file input", 200, cdp::ElementState::attached);
    EXPECT_EQ(input.description(), "locator('input[type=\"file\"]') >> nth=0");
  });
}

TEST(Diagnostics, DomSnapshotDigestAndHtml) {
  // The button and the 130 generated nodes make 131 elements with data-e2e, more than the digest
  // keeps. The script and style elements are there to be stripped from the saved HTML.
  const char* html = R"HTML(<!doctype html><title>Studio</title><body>
<div role="dialog" title="Add link" class="m"><input type="text" placeholder="Name" aria-label="n"><textarea></textarea>
<button class="TUXButton--primary" data-e2e="next" data-x="1">  Next  </button></div>
<script>for (let i = 0; i < 130; i++) { const d = document.createElement('div'); d.dataset.e2e = 'n' + i;
d.setAttribute('style', 'color:red'); d.textContent = 'node ' + i; document.body.appendChild(d); }</script>
<style>.m{}</style></body>)HTML";
  with_page(html, [](Page& page, TempDir& dir) -> awaitable<void> {
    testing::LogCapture logs;
    // The test itself creates neither shots nor _dom below it. The page comes from the fixture and
    // is handed straight to the peer.
    StudioUploader up("http://127.0.0.1:9", dir / "shots", shell::UploaderSettings{}, base::real_seams());
    testing::StudioUploaderTestPeer peer(up);
    co_await peer.dom_snapshot(page, "01_loaded");
    Json digest = Json::parse(testing::read_file(dir / "shots" / "_dom" / "01_loaded.json"));
    std::vector<std::string> keys;
    for (auto& [k, v] : digest.items()) keys.push_back(k);
    // The expected order is not alphabetical, so this also checks that the keys are written, and
    // read back, in a fixed order.
    EXPECT_EQ(keys, (std::vector<std::string>{"url", "title", "ts", "data_e2e", "dialogs", "html_bytes"}));
    EXPECT_EQ(digest["title"], "Studio");
    EXPECT_EQ(digest["data_e2e"].size(), 120u);
    // Entry 0 is the button, which comes first in the document, so n0 is at index 1. The node also
    // has a style attribute, which must not appear under attrs.
    EXPECT_EQ(digest["data_e2e"][1], obj(R"({"tag":"div","cls":"","attrs":{"data-e2e":"n0"},"text":"node 0","childCount":0})"));
    const Json& d = digest["dialogs"][0];
    EXPECT_EQ(d["buttons"], obj(R"([{"text":"Next","cls":"TUXButton--primary","data":{"data-e2e":"next","data-x":"1"}}])"));
    // The textarea's nulls mean that attributes are read as written in the markup: the DOM
    // property type would give "textarea" and placeholder an empty string.
    EXPECT_EQ(d["inputs"], obj(R"([{"tag":"input","type":"text","placeholder":"Name","aria":"n"},
                                   {"tag":"textarea","type":null,"placeholder":null,"aria":null}])"));
    std::string out = testing::read_file(dir / "shots" / "_dom" / "01_loaded.html");
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // check.
    EXPECT_EQ(out.rfind("<!-- url=file://", 0), 0u) << out.substr(0, 100);
    EXPECT_NE(out.find(" title=Studio ts="), std::string::npos);
    EXPECT_NE(out.find("\n\n\n<!-- body -->\n<body>"), std::string::npos);
    EXPECT_EQ(out.find("<script>"), std::string::npos);
    EXPECT_EQ(out.find("<style>"), std::string::npos);
    // The log gives the capped count of 120, not the 131 nodes on the page.
    EXPECT_TRUE(logs.contains("dom snapshot [01_loaded] saved (120 e2e nodes, 1 dialogs, html "));

    // A focus area beyond 10 MiB leaves only the marker.
    co_await page.evaluate("() => { const p = document.createElement('pre'); p.textContent = 'x'.repeat(10485760); document.body.appendChild(p); }");
    // Areas are written in the order given. The small dialog is saved normally, then body, which
    // now holds 10485760 characters of text plus its markup, goes over the limit.
    std::vector<std::string> focus{"[role=dialog]", "body"};
    co_await peer.dom_snapshot(page, "big", focus);
    Json big = Json::parse(testing::read_file(dir / "shots" / "_dom" / "big.json"));
    // html_bytes tells the size before the cut: it exceeds 10 MiB although the file checked below
    // stays under 100000 bytes.
    EXPECT_GT(big["html_bytes"].get<long long>(), 10485760);
    std::string big_html = testing::read_file(dir / "shots" / "_dom" / "big.html");
    EXPECT_LT(big_html.size(), 100000u);
    EXPECT_NE(big_html.find("<!-- [role=dialog] -->"), std::string::npos);
    EXPECT_TRUE(big_html.ends_with("\n\n\n<!-- TRUNCATED at 10MB safety rail; selector body was too broad -->"));
  });
}

TEST(Diagnostics, ShotWritesThePngAndAClosedPageOnlyLogs) {
  with_page("<p>hello</p>", [](Page& page, TempDir& dir) -> awaitable<void> {
    testing::LogCapture logs;
    StudioUploader up("http://127.0.0.1:9", dir / "shots", shell::UploaderSettings{}, base::real_seams());
    testing::StudioUploaderTestPeer peer(up);
    co_await peer.shot(page, "01_loaded");
    // A PNG file starts with one non-text byte followed by the letters "PNG", hence the offset of
    // 1.
    EXPECT_EQ(testing::read_file(dir / "shots" / "01_loaded.png").substr(1, 3), "PNG");
    co_await page.close();
    // Neither call may throw on the closed page: an exception would leave the test body before the
    // log checks. Diagnostics must not be able to end a publish attempt.
    co_await peer.shot(page, "02_file_set");
    co_await peer.dom_snapshot(page, "02_file_set");
    EXPECT_FALSE(std::filesystem::exists(dir / "shots" / "02_file_set.png"));
    EXPECT_TRUE(logs.contains("WARNING uploader screenshot 02_file_set failed: "));
    EXPECT_TRUE(logs.contains("WARNING uploader dom snapshot [02_file_set] failed: "));
  });
}

TEST(Cleanup, JoyrideAndDraftPopup) {
  // The portal covers the whole window at z-index 99 and would take the mouse clicks meant for the
  // buttons below. The draft's Discard button only reveals the confirmation, and the
  // confirmation's own button is the one that sets window.discarded.
  const char* html = R"HTML(<!doctype html><body>
<div id="react-joyride-portal" style="position:fixed;inset:0;z-index:99"></div>
<div data-e2e="local_draft_container"><button class="Button__root--type-neutral" onclick="confirmDlg.hidden = false">Discard</button></div>
<div role="dialog" title="Discard this post?" id="confirmDlg" hidden>
  <button class="Button__root--type-primary" onclick="window.discarded = true; confirmDlg.hidden = true">Discard</button></div>
</body>)HTML";
  with_page(html, [](Page& page, TempDir& dir) -> awaitable<void> {
    testing::LogCapture logs;
    StudioUploader up("http://127.0.0.1:9", dir / "shots", shell::UploaderSettings{}, base::real_seams());
    testing::StudioUploaderTestPeer peer(up);
    // The overlay has to go first, since the draft popup is dismissed by clicking through the page
    // it covers.
    co_await peer.nuke_joyride(page);
    EXPECT_EQ(co_await page.evaluate("() => !!document.getElementById('react-joyride-portal')"), false);
    co_await peer.dismiss_draft_popup(page);
    // True here proves that both dialogs were answered. The comparison inside the script turns an
    // unset value into false.
    EXPECT_EQ(co_await page.evaluate("() => window.discarded === true"), true);
    EXPECT_TRUE(logs.contains("draft popup — clicking Discard (neutral button in draft container)"));
    EXPECT_TRUE(logs.contains("confirmed discard"));
  });
}

TEST(PostDialogs, EachOpenDialogIsReadAsItsKind) {
  // Titles are expected trimmed, from h1 as well as h2. A hidden dialog counts as none, with an
  // empty title. A primary button alone does not make a review dialog: "Publicar ahora" does,
  // while "OK" without a heading gives unknown and the placeholder title.
  struct Case {
    const char* html;
    DialogKind kind;
    const char* title;
  } cases[] = {
      {"<p>editor</p>", DialogKind::none, ""},
      {"<div role=dialog class=TUXModal hidden><h2>Hidden</h2><button aria-label=Replace>x</button></div>",
       DialogKind::none, ""},
      {"<div role=dialog class=TUXModal><h2> Content may be restricted </h2><button aria-label=Replace>x</button></div>",
       DialogKind::content_restricted, "Content may be restricted"},
      {"<div role=dialog class=TUXModal><h1>Etiqueta IA</h1><button aria-label='Activar etiqueta'>x</button></div>",
       DialogKind::ai_label, "Etiqueta IA"},
      {"<div role=dialog class=TUXModal><h2>Continue to post?</h2><button aria-label=Post>Post</button></div>",
       DialogKind::continue_to_post, "Continue to post?"},
      {"<div role=dialog class=TUXModal><h2>Review</h2><button class=TUXButton--primary> Publicar ahora </button></div>",
       DialogKind::pre_publish_review, "Review"},
      {"<div role=dialog class=TUXModal><button class=TUXButton--primary>OK</button></div>", DialogKind::unknown,
       "(no heading)"},
  };
  // The coroutine reads cases by reference through the lambda, so the array and the lambda must
  // both outlive the run.
  with_page("<body></body>", [&cases](Page& page, TempDir& dir) -> awaitable<void> {
    StudioUploader up("http://127.0.0.1:9", dir / "shots", shell::UploaderSettings{}, base::real_seams());
    testing::StudioUploaderTestPeer peer(up);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.html);
      // Replacing the whole body removes the previous case's dialog, so each classification sees
      // one dialog at most.
      co_await page.evaluate("(html) => { document.body.innerHTML = html; }", Json(c.html));
      const OpenDialog open = co_await peer.classify_open_dialog(page);
      EXPECT_EQ(open.kind, c.kind);
      EXPECT_EQ(open.title, c.title);
    }
  });
}

}  // namespace
}  // namespace zentrel::uploader
