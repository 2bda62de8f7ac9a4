// One batch's page, sending its failed videos again (one batch, or every batch of ticked accounts),
// the week calendar with its short names, and the intake pre-flight in a real Chromium, over
// batches made on disk for the test. Starts the program itself (sign-in off, no worker) and stops
// it after. A failing test leaves a screenshot of the page in the build folder's e2e-artifacts.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { distinctNames } from "../../src/static/dashboard/distinct_names.js";
import { BINARY, PNG, e2eConfig, launchChromium, mexicoNow, startApp, stopAll, writeProgramRoot } from "./harness.mjs";

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "zentrel-e2e-detail-"));
const home = path.join(tmp, "home");
const root = path.join(tmp, "root");
const incoming = path.join(root, "data", "incoming");
const done = path.join(root, "data", "done");
const children = [];
let browser;
let base;

function video(filename, status, error = null, scheduledAt = null) {
  return { filename, caption: "#detail caption", product_id: /^\d{10,}_/.test(filename) ? filename.split("_")[0] : null,
    scheduled_at: scheduledAt, status, attempts: status === "pending" ? 0 : 2, error,
    posted_url: status === "done" ? "https://www.tiktok.com/@x/video/1" : null, started_at: null, finished_at: null };
}

function makeBatch(area, jobId, code, account, createdAt, status, videos) {
  const dir = path.join(area, jobId);
  fs.mkdirSync(dir, { recursive: true });
  const job = { job_id: jobId, account_name: account, container_code: code, created_at: createdAt, status, videos,
    music_name: "Song A", skip_music: false, content_check: false, cancel_requested: false, error: null };
  fs.writeFileSync(path.join(dir, "job.json"), JSON.stringify(job, null, 2));
  return dir;
}

const now = mexicoNow();
const today = now.slice(0, 10);
const FAILED_JOB = `Publish_tienda_${today.replaceAll("-", "")}_080000`;
const SCHEDULED_JOB = `Publish_agenda_${today.replaceAll("-", "")}_070000`;

before(async () => {
  fs.mkdirSync(home, { recursive: true });
  writeProgramRoot(root, e2eConfig({ schedule: true }));
  const failed = makeBatch(done, FAILED_JOB, 11, "tienda", `${today}T08:00:00`, "failed", [
    video("1729384756_01_a.mp4", "done"),
    video("02_b.mp4", "failed", "ContentRestricted: see 07_content_restricted.png"),
    video("03_c.mp4", "failed", "something odd"),
  ]);
  const shots = path.join(failed, "_shots", "01_02_b.mp4");
  fs.mkdirSync(shots, { recursive: true });
  fs.writeFileSync(path.join(shots, "01_uploaded.png"), PNG);
  fs.writeFileSync(path.join(shots, "06c_content_restricted_1.png"), PNG);
  fs.mkdirSync(path.join(failed, "_failed"));
  fs.writeFileSync(path.join(failed, "_failed", "02_b.mp4"), "video b");
  fs.writeFileSync(path.join(failed, "_failed", "03_c.mp4"), "video c");
  makeBatch(incoming, SCHEDULED_JOB, 22, "agenda", `${today}T07:00:00`, "pending",
    [video("01_later.mp4", "pending", null, `${today}T23:55`)]);
  makeBatch(incoming, `Publish_busy_${today.replaceAll("-", "")}_060000`, 23, "busy", `${today}T06:00:00`, "pending",
    [0, 1, 2, 3, 4].map((i) => video(`0${i + 1}_busy.mp4`, "pending", null, `${today}T20:${i}0`)));

  // Accounts to resend together: a post-success timeout is worth a retry, a product missing from
  // the shop is not. 33 is never ticked; 34's resend is refused.
  for (const [code, name] of [[31, "bulk uno"], [32, "bulk dos"], [33, "bulk tres"], [34, "bulk cuatro"]]) {
    const word = name.split(" ")[1];
    const dir = makeBatch(done, `Publish_${word}_${today.replaceAll("-", "")}_090000`, code, name, `${today}T09:00:00`, "failed", [
      video(`01_${word}_ok.mp4`, "done"),
      video(`02_${word}_timeout.mp4`, "failed", "no post-success hint within 60s"),
      video(`1729384756_03_${word}_product.mp4`, "failed", "product not found: 1729384756"),
    ]);
    fs.mkdirSync(path.join(dir, "_failed"));
    for (const f of [`02_${word}_timeout.mp4`, `1729384756_03_${word}_product.mp4`])
      fs.writeFileSync(path.join(dir, "_failed", f), "video " + f);
  }
  // A finished batch with nothing failed is not even checked.
  makeBatch(done, `Publish_dos_${today.replaceAll("-", "")}_050000`, 32, "bulk dos", `${today}T05:00:00`, "done",
    [video("01_dos_early.mp4", "done")]);

  const drop = path.join(home, "drop");
  fs.mkdirSync(drop);
  fs.writeFileSync(path.join(drop, "empty.mp4"), "");
  fs.writeFileSync(path.join(drop, "123456789012345678901_long.mp4"), "x");
  fs.writeFileSync(path.join(drop, "fine.mp4"), "fine");
  fs.writeFileSync(path.join(drop, "02_copy.mp4"), "fine");  // the same content under a numbered name

  base = await startApp({ home, root, children });
  browser = await launchChromium(tmp);
});

after(() => stopAll(browser, children, tmp));

// Runs a test body on a fresh page; on failure keeps a screenshot of the page.
async function onPage(name, body) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const clientErrors = [];
  page.on("pageerror", (e) => clientErrors.push(e.message));
  try {
    await page.goto(base + "/");
    await body(page);
    assert.deepEqual(clientErrors, []);
  } catch (e) {
    const dir = path.join(BINARY, "e2e-artifacts");
    fs.mkdirSync(dir, { recursive: true });
    await page.screenshot({ path: path.join(dir, `detail-${name}.png`), fullPage: true }).catch(() => {});
    throw e;
  } finally {
    await context.close();
  }
}

test("a batch's page: settings, failure with hint and step screenshots, then resend of the failed videos", async () => {
  await onPage("batch", async (page) => {
    const batch = page.locator(`.mon-batch[data-job="${FAILED_JOB}"]`);
    await batch.locator("summary").click();
    await batch.locator(".mon-open-detail").click();
    const drawer = page.locator(`#batch-drawer .drawer-inner[data-job="${FAILED_JOB}"]`);
    await drawer.waitFor();
    assert.match(await drawer.locator(".detail-settings").textContent(), /Song A[\s\S]*关闭[\s\S]*1729384756[\s\S]*#detail caption/);
    assert.equal(await drawer.locator("#detail-cancel").count(), 0, "a finished batch cannot be cancelled");
    assert.match(await drawer.locator(".detail-zone").textContent(), /墨西哥城时间/);
    // File names wrap between their parts, never inside a word.
    const names = drawer.locator(".detail-video td.mon-file");
    assert.equal(await names.first().textContent(), "1729384756_01_a.mp4");
    assert.equal(await names.first().locator("wbr").count(), 3);

    const failure = drawer.locator('.detail-failure[data-category="content_restricted"]');
    assert.match(await failure.textContent(), /内容受限[\s\S]*不会自动重试[\s\S]*ContentRestricted/);
    const labels = await drawer.locator(".detail-shot figcaption").allTextContents();
    // Steps read in Chinese; the file's own name stays at hand in the tooltip.
    assert.deepEqual(labels, ["01_uploaded", "内容受限提示（1）"]);
    assert.equal(await drawer.locator(".detail-shot figcaption").nth(1).getAttribute("title"), "06c_content_restricted_1");
    await page.waitForFunction(() => [...document.querySelectorAll(".detail-shot img")].every((i) => i.complete && i.naturalWidth === 1));
    await drawer.locator(".detail-shot img").nth(1).click();
    await page.waitForSelector("#detail-lightbox:not([hidden])");
    assert.equal(await page.textContent("#detail-lightbox-cap"), "内容受限提示（1） · 06c_content_restricted_1");
    await page.keyboard.press("Escape");
    await page.waitForSelector("#detail-lightbox", { state: "hidden" });

    // The bundle download from the drawer says how much arrived and saves a real archive.
    const [download] = await Promise.all([page.waitForEvent("download"), drawer.locator("#detail-download").click()]);
    assert.equal(download.suggestedFilename(), `${FAILED_JOB}_log.zip`);
    const zipPath = path.join(tmp, "detail-bundle.zip");
    await download.saveAs(zipPath);
    assert.equal(fs.readFileSync(zipPath).subarray(0, 2).toString(), "PK");
    await page.waitForFunction(() => /日志包已下载/.test(document.getElementById("detail-message").textContent));

    // Resend: the odd failure is ready; the restricted content, whose advice says a retry does not
    // help, is offered only once the operator ticks it, with that advice beside it. Publish now.
    await drawer.locator("#detail-resend").click();
    await page.waitForSelector(".detail-resend-list li");
    const states = await page.$$eval(".detail-resend-list li", (ns) => ns.map((n) => n.dataset.state));
    assert.deepEqual(states, ["not_retryable", "ready"]);
    assert.match(await page.textContent('.detail-resend-list li[data-state="not_retryable"]'), /重试无用[\s\S]*请更换或修改视频/);
    await page.check("#resend-not-retryable");
    await page.check('input[name="resend-mode"][value="now"]');
    await page.click("#resend-confirm");
    const link = page.locator("#resend-new-batch");
    await link.waitFor();
    const newJob = (await link.textContent()).trim();
    const job = JSON.parse(fs.readFileSync(path.join(incoming, newJob, "job.json"), "utf8"));
    assert.deepEqual(job.videos.map((v) => v.filename), ["01_b.mp4", "02_c.mp4"]);
    assert.equal(job.music_name, "Song A");
    assert.equal(fs.existsSync(path.join(done, FAILED_JOB, "_failed", "02_b.mp4")), false);

    // The link opens the new batch, which can be cancelled; the old one says where its videos went.
    await link.click();
    await page.locator(`#batch-drawer .drawer-inner[data-job="${newJob}"] #detail-cancel`).waitFor();
    await page.goBack();
    await page.locator(`#batch-drawer .drawer-inner[data-job="${FAILED_JOB}"] .detail-resent`).first().waitFor();
    assert.match(await page.locator(".detail-resent").first().textContent(), new RegExp("已重发到 " + newJob));

    // Once the new batch has finished and moved to the done folder, the note still opens it.
    fs.renameSync(path.join(incoming, newJob), path.join(done, newJob));
    await page.locator(".detail-resent a").first().click();
    await page.locator(`#batch-drawer .drawer-inner[data-job="${newJob}"]`).waitFor();
    assert.equal(page.url().endsWith(`#batch/done/${newJob}`), true, page.url());
  });
});

test("the week calendar shows scheduled posts per account and opens a post's batch", async () => {
  await onPage("calendar", async (page) => {
    const chip = page.locator('#calendar-root tr[data-code="22"] .cal-post');
    // Folded until opened, and then open again on the next visit.
    const fold = page.locator("#calendar-fold");
    assert.equal(await fold.evaluate((d) => d.open), false);
    await page.click("#calendar-fold > summary");
    await chip.waitFor();
    await page.reload();
    await chip.waitFor();
    assert.equal(await fold.evaluate((d) => d.open), true);
    // A post shows the part of its name that tells it from the row's others (alone in its row: the
    // whole name without the extension); the whole name is in the tooltip.
    assert.equal(await chip.textContent(), "23:55 01_later");
    assert.match(await chip.getAttribute("title"), /^01_later\.mp4 · /);
    assert.match(await page.textContent("#cal-range"), new RegExp(today.slice(0, 4)));

    // A day of many posts shows their count and opens to list them.
    const busy = page.locator('#calendar-root tr[data-code="23"] details.cal-more');
    assert.equal(await busy.locator("summary").textContent(), "5 条");
    assert.equal(await busy.locator(".cal-post").first().isVisible(), false);
    await busy.locator("summary").click();
    assert.deepEqual(await busy.locator(".cal-post .cal-name").allTextContents(), ["01", "02", "03", "04", "05"]);
    assert.equal(await busy.locator(".cal-post").first().isVisible(), true);
    // One account search for the calendar and the account table.
    await page.fill("#cal-search", "agenda");
    await page.waitForFunction(() => !document.querySelector('#calendar-root tr[data-code="23"]'));
    assert.equal(await page.inputValue("#mon-account-search"), "agenda");
    await chip.waitFor();
    await page.fill("#mon-account-search", "busy");
    await page.waitForFunction(() => !document.querySelector('#calendar-root tr[data-code="22"]'));
    assert.equal(await page.inputValue("#cal-search"), "busy");
    await page.fill("#cal-search", "");
    await chip.waitFor();
    await page.click("#cal-next");
    await page.waitForFunction(() => !document.querySelector('#calendar-root tr[data-code="22"]'));
    await page.click("#cal-this");
    await chip.click();
    await page.locator(`#batch-drawer .drawer-inner[data-job="${SCHEDULED_JOB}"]`).waitFor();
  });
});

test("pre-flight lists the problems of the chosen files before submit", async () => {
  await onPage("preflight", async (page) => {
    await page.fill("#path-input", path.join(home, "drop"));
    await page.click("#scan-btn");
    await page.waitForSelector(".video-check");
    for (const box of await page.$$(".video-check")) await box.check();
    // A slow machine may check the boxes further apart than the pre-flight waits, so a first answer
    // can be of some of them: wait for the one about all of them.
    const listed = () => page.$$eval("#preflight li", (ns) => ns.map((n) => n.dataset.code + ":" + n.className).sort());
    await page.waitForFunction((n) => document.querySelectorAll("#preflight li").length === n, 3).catch(() => {});
    assert.deepEqual(await listed(), ["duplicate_in_submission:warning", "empty:blocking", "product_id:blocking"]);
    assert.doesNotMatch(await page.textContent("#preflight"), /null/);
    // What blocks and what only warns stand under headings of their own; a numbering prefix is no
    // product id, so "02_" brings no warning.
    assert.match(await page.textContent("#preflight .preflight-blocking"), /提交被拒绝[\s\S]*empty\.mp4/);
    const warned = await page.textContent("#preflight .preflight-warnings");
    assert.match(warned, /提交前请注意[\s\S]*内容相同/);
    assert.doesNotMatch(warned, /商品 ID/);
    // Unchecking the faulty files and the copy clears the list.
    for (const name of ["empty.mp4", "123456789012345678901_long.mp4", "02_copy.mp4"])
      await page.uncheck(`.video-check[data-path$="/${name}"]`);
    await page.waitForSelector("#preflight", { state: "hidden" });
  });
});

test("a calendar row's names keep only what tells them apart", () => {
  const cases = [
    // [names, shown]
    [["03_tienda_summer_sale_v2.mp4", "07_tienda_summer_sale_v2.mp4"], ["03", "07"]],
    [["promo_a_final.mp4", "promo_bb_final.mov", "promo_c_final.mp4"], ["a", "bb", "c"]],
    [["summer-sale.v1.mp4", "summer-sale.v2.mp4"], ["v1", "v2"]],
    [["promo clip 1.mp4", "promo clip 2.mp4"], ["1", "2"]],
    // cut only between parts: "summer1" and "summer2" share no whole part
    [["summer1.mp4", "summer2.mp4"], ["summer1", "summer2"]],
    [["a_b.mp4", "a_b_c.mp4"], ["b", "b_c"]],
    // never empty: a lone name, a name that is all common parts, and the same name twice
    [["01_later.mp4"], ["01_later"]],
    [["a_.mp4", "a_b.mp4"], ["a_", "b"]],
    [["x_1.mp4", "x_1.mp4", "x_2.mp4"], ["1", "1", "2"]],
    [["same.mp4", "same.mp4"], ["same", "same"]],
    [["tienda_🔥_a.mp4", "tienda_🔥_b.mp4"], ["a", "b"]],
    [["a_🔥.mp4", "b_🔥.mp4"], ["a", "b"]],
    [[], []],
  ];
  for (const [names, shown] of cases) assert.deepEqual(distinctNames(names), shown, JSON.stringify(names));
});

// The new batches in the incoming folder made for the accounts `codes`, each as its account and the
// videos' names without their numbering.
function resentBatches(codes) {
  return fs.readdirSync(incoming).map((d) => path.join(incoming, d, "job.json")).filter((f) => fs.existsSync(f))
    .map((f) => JSON.parse(fs.readFileSync(f, "utf8")))
    .filter((j) => codes.includes(j.container_code))
    .map((j) => ({ code: j.container_code, videos: j.videos.map((v) => v.filename.replace(/^\d{2}_/, "")) }))
    .sort((a, b) => a.code - b.code);
}

test("ticked accounts: one confirmation, then only the videos a retry can help are resent", async () => {
  await onPage("bulk-resend", async (page) => {
    const box = (code) => page.locator(`#mon-accounts .mon-pick[data-pick="${code}"]`);
    await box(31).waitFor();
    // The page box ticks every account shown, and clears them again.
    const shownCount = await page.locator("#mon-accounts .mon-account").count();
    await page.check("#mon-pick-page");
    assert.equal(await page.textContent(".mon-bulk-count"), `已选 ${shownCount} 个账号`);
    await page.uncheck("#mon-pick-page");
    assert.equal(await page.locator("#mon-accounts .mon-pick:checked").count(), 0);
    assert.equal(await page.isDisabled("#mon-bulk-resend"), true);

    // Ticks stay through a search that hides them and a refresh.
    await box(31).check();
    await page.fill("#mon-account-search", "bulk dos");
    await page.waitForFunction(() => !document.querySelector('#mon-accounts .mon-account[data-code="31"]'));
    await box(32).check();
    await page.fill("#mon-account-search", "");
    await box(31).waitFor();
    const refreshes = Number(await page.getAttribute("#mon-status", "data-refreshes"));
    await page.click("#mon-refresh");
    await page.waitForFunction((n) => Number(document.getElementById("mon-status").dataset.refreshes) > n, refreshes);
    assert.deepEqual(await page.$$eval("#mon-accounts .mon-pick:checked", (ns) => ns.map((n) => n.dataset.pick).sort()), ["31", "32"]);
    assert.equal(await page.textContent(".mon-bulk-count"), "已选 2 个账号");

    await page.click("#mon-bulk-resend");
    await page.waitForSelector("#bulk-resend-summary");
    assert.match(await page.textContent("#bulk-resend-summary"), /将重发 2 个视频，来自 2 个账号的 2 个批次/);
    assert.equal(await page.textContent("#bulk-resend-held"),
      "不重发 2 个视频（重试无用 2），留在原批次里。结果未知或重试无用的视频，请在各批次的页面里确认后再重发。");
    // Only the batches with failures were checked, and nothing moved before the confirmation.
    assert.equal(await page.locator("#bulk-resend .bulk-list li").count(), 2);
    assert.doesNotMatch(await page.textContent("#bulk-resend"), /null|undefined/);
    assert.deepEqual(resentBatches([31, 32]), []);

    await page.check('input[name="bulk-resend-mode"][value="now"]');
    assert.equal(await page.isDisabled("#bulk-resend-first-at-date"), true);
    await page.click("#bulk-resend-confirm");
    await page.waitForSelector("#bulk-resend-report");
    assert.equal(await page.textContent("#bulk-resend-report"),
      "已创建 2 个重发批次，共 2 个视频。\n不重发 2 个视频（重试无用 2），留在原批次里。");
    assert.equal(await page.locator("#bulk-resend .bulk-new-batch").count(), 2);
    assert.equal(await page.locator("#bulk-resend-refused").count(), 0);
    assert.doesNotMatch(await page.textContent("#bulk-resend"), /null|undefined/);

    assert.deepEqual(resentBatches([31, 32, 33]), [
      { code: 31, videos: ["uno_timeout.mp4"] },
      { code: 32, videos: ["dos_timeout.mp4"] },
    ]);
    for (const word of ["uno", "dos"]) {
      const failed = path.join(done, `Publish_${word}_${today.replaceAll("-", "")}_090000`, "_failed");
      assert.deepEqual(fs.readdirSync(failed), [`1729384756_03_${word}_product.mp4`]);
    }
    // The views are refreshed: the accounts now wait for their new batches; the ticks are cleared.
    await page.waitForSelector('#mon-accounts .mon-account[data-code="31"][data-badge="pending"]');
    assert.equal(await page.locator("#mon-accounts .mon-pick:checked").count(), 0);
    await page.click("#bulk-resend-close");
    assert.equal(await page.locator("#bulk-resend").count(), 0);
  });
});

test("a resend the server refuses is reported with its reason and the account stays ticked", async () => {
  await onPage("bulk-refused", async (page) => {
    await page.locator('#mon-accounts .mon-pick[data-pick="34"]').check();
    await page.click("#mon-bulk-resend");
    await page.waitForSelector("#bulk-resend-summary");
    // A first time in the past: the server refuses it.
    await page.fill("#bulk-resend-first-at-date", "2020-01-01");
    await page.fill("#bulk-resend-first-at-time", "10:00");
    await page.click("#bulk-resend-confirm");
    await page.waitForSelector("#bulk-resend-refused");
    assert.match(await page.textContent("#bulk-resend-refused"), /1 个批次没有重发：[\s\S]*bulk cuatro[\s\S]*排程时间太近/);
    assert.match(await page.textContent("#bulk-resend-report"), /已创建 0 个重发批次/);
    assert.deepEqual(resentBatches([34]), []);
    await page.click("#bulk-resend-close");
    assert.equal(await page.isChecked('#mon-accounts .mon-pick[data-pick="34"]'), true);
  });
});
