// The progress views in a real Chromium, over batches made on disk for the test: counters,
// accounts by badge, a day's batches with a failed video's category, advice, raw text and
// screenshot, cancelling, the bundle download, sending the application log, and auto-refresh
// keeping what the operator opened. Starts the program itself (sign-in off, no worker) and
// stops it after.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { PNG, e2eConfig, launchChromium, mexicoNow, startApp, stopAll, writeProgramRoot } from "./harness.mjs";

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "zentrel-e2e-mon-"));
const home = path.join(tmp, "home");
const root = path.join(tmp, "root");
const incoming = path.join(root, "data", "incoming");
const done = path.join(root, "data", "done");
const children = [];
let browser;
let base;

function video(filename, status, error = null) {
  return { filename, caption: "#e2e", product_id: null, scheduled_at: null, status, attempts: status === "pending" ? 0 : 1,
    error, posted_url: status === "done" ? "https://www.tiktok.com/@x/video/1" : null, started_at: null, finished_at: null };
}

function makeBatch(area, jobId, code, account, createdAt, status, videos, ageSeconds) {
  const dir = path.join(area, jobId);
  fs.mkdirSync(dir, { recursive: true });
  const job = { job_id: jobId, account_name: account, container_code: code, created_at: createdAt, status, videos,
    music_name: null, skip_music: false, content_check: true, cancel_requested: false, error: null };
  fs.writeFileSync(path.join(dir, "job.json"), JSON.stringify(job, null, 2));
  const t = new Date(Date.now() - ageSeconds * 1000);
  fs.utimesSync(path.join(dir, "job.json"), t, t);  // a write of the record is activity too
  fs.utimesSync(dir, t, t);
  return dir;
}

const today = mexicoNow().slice(0, 10);
const FAILED_JOB = `Publish_tienda_${today.replaceAll("-", "")}_080000`;
const RUNNING_JOB = `Publish_runner_${today.replaceAll("-", "")}_090000`;

before(async () => {
  fs.mkdirSync(home, { recursive: true });
  writeProgramRoot(root, e2eConfig({ logUploadUrl: "http://127.0.0.1:9/api/upload" }));

  // A finished batch with a content-restricted failure, a running one whose entry is 10 minutes
  // old (stuck), and an older day's batch.
  const failed = makeBatch(done, FAILED_JOB, 11, "tienda", `${today}T08:00:00`, "failed", [
    video("1729384756_01_a.mp4", "done"),
    video("02_b.mp4", "failed", "ContentRestricted: see 07_content_restricted.png"),
  ], 30);
  fs.mkdirSync(path.join(failed, "_shots", "01_02_b.mp4"), { recursive: true });
  fs.writeFileSync(path.join(failed, "_shots", "01_02_b.mp4", "06c_content_restricted_1.png"), PNG);
  makeBatch(incoming, RUNNING_JOB, 22, "runner", `${today}T09:00:00`, "running",
    [video("01_c.mp4", "running"), video("02_d.mp4", "pending")], 600);
  makeBatch(done, "Publish_old_20240101_100000", 33, "old", "2024-01-01T10:00:00", "done",
    [video("01_e.mp4", "done")], 3600);
  fs.utimesSync(path.join(done, FAILED_JOB), new Date(Date.now() - 30000), new Date(Date.now() - 30000));

  base = await startApp({ home, root, children });
  browser = await launchChromium(tmp);
});

after(() => stopAll(browser, children, tmp));

async function refreshAndWait(page) {
  const refreshes = Number(await page.getAttribute("#mon-status", "data-refreshes"));
  await page.click("#mon-refresh");
  await page.waitForFunction((n) => Number(document.getElementById("mon-status").dataset.refreshes) > n, refreshes);
}

test("progress views: counters, accounts, a failed video with its screenshot, cancel, bundles", async () => {
  const context = await browser.newContext({ acceptDownloads: true });
  const page = await context.newPage();
  const clientErrors = [];
  page.on("pageerror", (e) => clientErrors.push(e.message));
  const policyErrors = [];
  page.on("console", (m) => {
    if (m.type() === "error" && /Content Security Policy/.test(m.text())) policyErrors.push(m.text());
  });
  await page.goto(base + "/");

  // Counters for today: two batches of two accounts, one of them running.
  await page.waitForSelector("#mon-overview .mon-counter");
  const counters = await page.$$eval("#mon-overview .mon-counter-value", (ns) => ns.map((n) => n.textContent));
  assert.deepEqual(counters, ["2", "2", "4"]);

  // Accounts sorted by badge: stuck first, then the one to resend, then done.
  const badges = await page.$$eval("#mon-accounts .mon-account", (ns) => ns.map((n) => n.dataset.badge));
  assert.deepEqual(badges, ["stuck", "needs_resend", "done"]);
  assert.match(await page.textContent('#mon-accounts .mon-account[data-badge="stuck"]'), /卡住[\s\S]*10 分钟前/);
  assert.match(await page.textContent('#mon-accounts .mon-account[data-badge="needs_resend"]'), /内容受限 ×1/);

  // Every account's progress bar draws under the page's own policy, and still after a refresh.
  const barWidths = () =>
    page.$$eval("#mon-accounts .mon-seg", (ns) => ns.map((n) => Math.round(n.getBoundingClientRect().width)));
  const drawn = await barWidths();
  assert.ok(drawn.length >= 3 && drawn.every((w) => w > 0), `bar segments drawn: ${drawn}`);

  // Today's group is open; open the failed batch and look at its failed video.
  const day = page.locator(`.mon-day[data-date="${today}"]`);
  assert.equal(await day.evaluate((d) => d.open), true);
  const batch = page.locator(`.mon-batch[data-job="${FAILED_JOB}"]`);
  await batch.locator("summary").click();
  const failure = batch.locator('.mon-failure[data-category="content_restricted"]');
  await failure.waitFor();
  assert.match(await failure.textContent(), /内容受限[\s\S]*不会自动重试/);
  // Label and advice are the server's, from its list of categories.
  const { categories } = await page.evaluate(() => fetch("/api/failure-categories").then((r) => r.json()));
  const restricted = categories.find((c) => c.name === "content_restricted");
  assert.equal(await failure.locator(".mon-badge").textContent(), restricted.label);
  assert.equal(await failure.locator(".mon-advice").textContent(), restricted.hint);
  const raw = failure.locator(".mon-raw");
  assert.equal(await raw.isVisible(), false);
  await failure.locator(".mon-raw-toggle").click();
  assert.equal(await raw.textContent(), "ContentRestricted: see 07_content_restricted.png");

  // The thumbnail is the telling screenshot; clicking it opens it full size.
  const thumb = failure.locator("img.mon-thumb");
  await page.waitForFunction((job) => {
    const img = document.querySelector(`.mon-batch[data-job="${job}"] img.mon-thumb`);
    return img && img.complete && img.naturalWidth === 1;
  }, FAILED_JOB);
  assert.match(await thumb.getAttribute("src"), /06c_content_restricted_1\.png$/);
  await thumb.click();
  await page.waitForSelector("#mon-lightbox:not([hidden])");
  assert.equal(await page.getAttribute("#mon-lightbox-img", "src"), await thumb.getAttribute("src"));
  await page.click("#mon-lightbox-close");
  await page.waitForSelector("#mon-lightbox", { state: "hidden" });

  // A refresh keeps the opened batch and the shown raw text, and updates rows in place: the
  // loaded thumbnail and the selected text are the same nodes afterwards.
  await thumb.evaluate((img) => { window.keptThumb = img; });
  await raw.evaluate((pre) => { window.getSelection().selectAllChildren(pre); });
  await refreshAndWait(page);
  assert.deepEqual(await barWidths(), drawn);
  assert.equal(await batch.evaluate((d) => d.open), true);
  assert.equal(await batch.locator(".mon-raw").isVisible(), true);
  assert.equal(await thumb.evaluate((img) => img === window.keptThumb), true);
  assert.equal(await page.evaluate(() => window.getSelection().toString()), "ContentRestricted: see 07_content_restricted.png");

  // The bundle downloads under the batch's name.
  const [download] = await Promise.all([page.waitForEvent("download"), batch.locator(".mon-download").click()]);
  await batch.locator(".message.success").waitFor();
  assert.match(await batch.locator(".message.success").textContent(), /日志包已下载（\d+\.\d MB）/);
  assert.equal(download.suggestedFilename(), `${FAILED_JOB}_log.zip`);
  const zipPath = path.join(tmp, "bundle.zip");
  await download.saveAs(zipPath);
  assert.equal(fs.readFileSync(zipPath).subarray(0, 2).toString(), "PK");

  // Cancel the running batch after confirming.
  const running = page.locator(`.mon-batch[data-job="${RUNNING_JOB}"]`);
  await running.locator("summary").click();
  page.once("dialog", (d) => d.accept());
  await running.locator(".mon-cancel").click();
  await running.locator(".message.success").waitFor();
  const job = JSON.parse(fs.readFileSync(path.join(incoming, RUNNING_JOB, "job.json"), "utf8"));
  assert.equal(job.cancel_requested, true);
  // The pending cancel shows after any later refresh: the button says so and cannot be pressed again.
  await refreshAndWait(page);
  assert.equal(await running.locator(".mon-cancel").textContent(), "取消中");
  assert.equal(await running.locator(".mon-cancel").isDisabled(), true);

  // The filter by account leaves that account's rows only.
  await page.selectOption("#mon-account-filter", "22");
  await page.waitForFunction(() => document.querySelectorAll("#mon-accounts .mon-account").length === 1);
  assert.deepEqual(await page.$$eval(".mon-batch", (ns) => ns.map((n) => n.dataset.job)), [RUNNING_JOB]);
  await page.selectOption("#mon-account-filter", "");
  await page.waitForFunction(() => document.querySelectorAll("#mon-accounts .mon-account").length === 3);

  // Sending the application log without a sign-in session says so.
  await page.click("#mon-app-log");
  await page.waitForSelector("#mon-app-log-msg.error");
  assert.match(await page.textContent("#mon-app-log-msg"), /401[\s\S]*本地没有有效的 Sentorra 会话/);

  // All days: the counters cover every batch and the older day is listed after today. The days come
  // with their totals only, none open; a day's batches are asked for when it is opened, by that day.
  const listings = [];
  page.on("request", (r) => { if (/\/api\/(by-date|days)/.test(r.url())) listings.push(new URL(r.url()).pathname + new URL(r.url()).search); });
  const daysAnswer = page.waitForResponse((r) => r.url().endsWith("/api/days"));
  await page.check('input[name="mon-scope"][value="all"]');
  await page.waitForFunction(() => /范围：全部/.test(document.getElementById("mon-overview").textContent));
  const summary = await (await daysAnswer).json();
  assert.deepEqual(summary.dates.map((g) => [g.date, g.batches_total, "batches" in g]), [[today, 2, false], ["2024-01-01", 1, false]]);
  const days = await page.$$eval(".mon-day", (ns) => ns.map((n) => n.dataset.date));
  assert.deepEqual(days, [today, "2024-01-01"]);
  assert.equal(await page.locator(`.mon-day[data-date="${today}"]`).evaluate((d) => d.open), false);
  assert.equal(await page.locator("#mon-days .mon-batch").count(), 0);
  assert.match(await page.textContent(`.mon-day[data-date="${today}"] > summary`), /批次 2/);
  assert.match(await page.textContent('.mon-day[data-date="2024-01-01"] > summary'), /批次 1/);
  assert.ok(!listings.some((u) => u.startsWith("/api/by-date")), listings.join(" "));

  // A bundle whose batch went away meanwhile: the error answer is reported, nothing is saved.
  await page.locator('.mon-day[data-date="2024-01-01"] > summary').click();
  await page.locator('.mon-batch[data-job="Publish_old_20240101_100000"]').waitFor();
  assert.ok(listings.includes("/api/by-date?date=2024-01-01"), listings.join(" "));
  assert.ok(!listings.includes("/api/by-date"), "no answer carries every day's batches: " + listings.join(" "));
  const old = page.locator('.mon-batch[data-job="Publish_old_20240101_100000"]');
  await old.locator("summary").click();
  fs.rmSync(path.join(done, "Publish_old_20240101_100000"), { recursive: true });
  let saved = false;
  page.once("download", () => { saved = true; });
  await old.locator(".mon-download").click();
  await old.locator(".message.error").waitFor();
  assert.match(await old.locator(".message.error").textContent(), /下载失败（404）/);
  assert.equal(saved, false);
  assert.deepEqual(clientErrors, []);
  assert.deepEqual(policyErrors, []);
  await context.close();
});

test("another scope chosen while a refresh is slow is shown at once, and the slow answer never overwrites it", async () => {
  makeBatch(done, "Publish_older_20240202_100000", 44, "", "2024-02-02T10:00:00", "done",
    [video("01_f.mp4", "done")], 7200);
  const context = await browser.newContext();
  const page = await context.newPage();
  const HOLD_MS = 6000;
  let held = 0;
  await page.route(/\/api\/by-date\?date=/, async (route) => {
    held++;
    await new Promise((resolve) => setTimeout(resolve, HOLD_MS));
    try { await route.continue(); } catch { /* the page gave up on it meanwhile */ }
  });
  await page.goto(base + "/");
  while (held === 0) await new Promise((resolve) => setTimeout(resolve, 20));

  // Today's first load hangs on its day listing; 全部 does not wait for it.
  await page.check('input[name="mon-scope"][value="all"]');
  await page.waitForFunction(() => /范围：全部/.test(document.getElementById("mon-overview").textContent), null,
    { timeout: HOLD_MS - 2000 });
  const olderDay = '.mon-day[data-date="2024-02-02"]';
  await page.waitForSelector(olderDay);

  // Once the held answer could have come, the page still shows every day.
  await page.waitForTimeout(HOLD_MS);
  assert.match(await page.textContent("#mon-overview"), /范围：全部/);
  assert.equal(await page.locator(olderDay).count(), 1);
  assert.doesNotMatch(await page.textContent("#mon-status"), /刷新失败/);

  // A closed day holds only its summary line; opening it draws its batches.
  assert.equal(await page.locator(`${olderDay} .mon-batch`).count(), 0);
  // An environment without a name is called the same in every view.
  await page.locator(`${olderDay} > summary`).click();
  assert.match(await page.textContent(`${olderDay} .mon-batch summary`), /env_44/);
  assert.match(await page.textContent('#mon-accounts .mon-account[data-code="44"]'), /env_44/);
  assert.match(await page.textContent('#mon-account-filter option[value="44"]'), /env_44 \(44\)/);

  // A refresh that finds nothing changed is answered 304 and leaves the page's nodes alone.
  await page.unrouteAll({ behavior: "ignoreErrors" });
  await refreshAndWait(page);
  const statuses = [];
  page.on("response", (r) => { if (r.url().includes("/api/by-account")) statuses.push(r.status()); });
  await page.locator(olderDay).evaluate((d) => { window.keptDay = d; });
  const minuteBefore = mexicoNow().slice(0, 16);
  await refreshAndWait(page);
  if (mexicoNow().slice(0, 16) === minuteBefore) {
    assert.deepEqual(statuses, [304]);
    assert.equal(await page.locator(olderDay).evaluate((d) => d === window.keptDay), true);
  }
  await context.close();
});

// The page names its first listings in its head, so they arrive while its modules load: its own
// first requests must take those answers, not ask again.
test("the first refresh takes the listings the page asked for with itself", async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const warnings = [];
  page.on("console", (m) => { if (/preload/i.test(m.text())) warnings.push(m.text()); });
  await page.goto(base + "/");
  await page.waitForSelector("#mon-accounts .mon-account");
  await page.waitForFunction(() => Number(document.getElementById("mon-status").dataset.refreshes) >= 1);
  const asked = await page.evaluate(() => performance.getEntriesByType("resource")
    .filter((e) => /\/api\/(overview|by-account|by-date|days)/.test(e.name))
    .map((e) => ({ path: e.name.slice(location.origin.length), by: e.initiatorType })));
  const today = mexicoNow().slice(0, 10);
  assert.deepEqual(asked.map((a) => a.path).sort(),
    ["/api/by-account?only_unfinished=true", `/api/by-date?date=${today}`, "/api/overview"]);
  assert.deepEqual(asked.map((a) => a.by), ["link", "link", "link"]);
  assert.deepEqual(warnings, []);

  // Later refreshes ask for themselves.
  await refreshAndWait(page);
  const later = await page.evaluate(() => performance.getEntriesByType("resource")
    .filter((e) => e.name.includes("/api/by-account")).map((e) => e.initiatorType));
  assert.equal(later[0], "link");
  assert.ok(later.length >= 2 && later.slice(1).every((by) => by === "fetch"), later.join());
  await context.close();
});

test("the account list shows twenty-five accounts a page and finds one by name or code", async () => {
  for (let i = 0; i < 60; i++) {
    const code = 500 + i;
    makeBatch(done, `Publish_many${i}_20240303_1000${String(i).padStart(2, "0")}`, code, `many ${i}`, "2024-03-03T10:00:00",
      "done", [video("01_x.mp4", "done")], 90000 + i);
  }
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(base + "/");
  await page.waitForSelector("#mon-accounts .mon-pager");
  const cards = page.locator("#mon-accounts .mon-account");
  assert.equal(await cards.count(), 25);
  const total = Number((await page.textContent("#mon-accounts .mon-pager")).match(/共 (\d+) 个账号/)[1]);
  assert.ok(total > 60, `every account counted: ${total}`);
  const pages = Math.ceil(total / 25);
  assert.match(await page.textContent(".mon-page-at"), new RegExp(`第 1 / ${pages} 页`));
  await page.click(".mon-page-next");
  await page.waitForFunction(() => /第 2 \//.test(document.querySelector(".mon-page-at").textContent));
  assert.equal(await cards.count(), 25);
  for (let p = 2; p < pages; p++) {
    await page.click(".mon-page-next");
    await page.waitForFunction((n) => new RegExp(`第 ${n} /`).test(document.querySelector(".mon-page-at").textContent), p + 1);
  }
  assert.equal(await cards.count(), total - 25 * (pages - 1));

  // The search matches every word against name and code, from the first page.
  await page.fill("#mon-account-search", "many 3");  // 3, 13, 23, 30–39, 43, 53
  await page.waitForFunction(() => document.querySelectorAll("#mon-accounts .mon-account").length === 15);
  assert.equal(await page.locator("#mon-accounts .mon-pager").count(), 0);
  await page.fill("#mon-account-search", "559 MANY");
  await page.waitForFunction(() => document.querySelectorAll("#mon-accounts .mon-account").length === 1);
  assert.match(await cards.first().textContent(), /many 59[\s\S]*#559/);
  // A refresh keeps the search.
  await refreshAndWait(page);
  assert.equal(await cards.count(), 1);

  // The table sorts by a column, and a second click turns the order round.
  await page.fill("#mon-account-search", "many 4");  // 4, 14, 24, 34, 40–49, 54
  await page.waitForFunction(() => document.querySelectorAll("#mon-accounts .mon-account").length === 15);
  const names = () => page.$$eval("#mon-accounts .mon-account-open", (ns) => ns.map((n) => n.textContent));
  const byName = (list) => list.slice().sort((a, b) => a.localeCompare(b, "zh"));
  await page.click('#mon-accounts .mon-sort[data-sort="name"]');
  await page.waitForSelector('#mon-accounts th[aria-sort="ascending"] .mon-sort[data-sort="name"]');
  const ascending = await names();
  assert.deepEqual(ascending, byName(ascending));
  assert.notDeepEqual(ascending.slice(0, 3), ["many 54", "many 49", "many 48"]);
  await page.click('#mon-accounts .mon-sort[data-sort="name"]');
  await page.waitForSelector('#mon-accounts th[aria-sort="descending"] .mon-sort[data-sort="name"]');
  assert.deepEqual(await names(), ascending.slice().reverse());

  // An account's name opens its batches: the views narrow to it.
  await page.click('#mon-accounts .mon-account[data-code="547"] .mon-account-open');
  await page.waitForFunction(() => document.getElementById("mon-account-filter").value === "547");
  await page.fill("#mon-account-search", "");
  await page.waitForFunction(() => document.querySelectorAll("#mon-accounts .mon-account").length === 1);
  assert.equal(await cards.first().getAttribute("data-code"), "547");
  await page.selectOption("#mon-account-filter", "");

  // A day typed as YYYY-MM-DD (short parts read in full) shows that day alone; an impossible one is
  // marked and changes nothing.
  await page.fill("#mon-day", "2024-3-3");
  await page.press("#mon-day", "Tab");
  await page.waitForFunction(() => /范围：2024-03-03/.test(document.getElementById("mon-overview").textContent));
  assert.deepEqual(await page.$$eval(".mon-day", (ns) => ns.map((n) => n.dataset.date)), ["2024-03-03"]);
  await page.fill("#mon-day", "2024-02-30");
  await page.press("#mon-day", "Tab");
  assert.equal(await page.getAttribute("#mon-day", "aria-invalid"), "");
  assert.match(await page.textContent("#mon-overview"), /范围：2024-03-03/);

  // A day of many batches draws twenty, and fifty more on asking.
  await page.check('input[name="mon-scope"][value="all"]');
  const busyDay = page.locator('.mon-day[data-date="2024-03-03"]');
  await busyDay.locator("summary").click();
  await busyDay.locator(".mon-day-more").waitFor();
  assert.equal(await busyDay.locator(".mon-batch").count(), 20);
  assert.equal(await busyDay.locator(".mon-day-more").textContent(), "显示更多（还有 40 个批次）");
  await busyDay.locator(".mon-day-more").click();
  assert.equal(await busyDay.locator(".mon-batch").count(), 60);
  assert.equal(await busyDay.locator(".mon-day-more").count(), 0);
  await refreshAndWait(page);  // a refresh keeps what was asked for
  assert.equal(await busyDay.locator(".mon-batch").count(), 60);

  // Months of history list their latest days, and earlier ones on asking.
  const oldDays = [];
  for (let d = 1; d <= 15; d++) {
    const day = `2023-01-${String(d).padStart(2, "0")}`;
    oldDays.push(makeBatch(done, `Publish_day${d}_${day.replaceAll("-", "")}_100000`, 700, "days", `${day}T10:00:00`,
      "done", [video("01_x.mp4", "done")], 100000 + d));
  }
  await refreshAndWait(page);
  assert.equal(await page.locator("#mon-days .mon-day").count(), 14);
  assert.equal(await page.locator('.mon-day[data-date="2023-01-01"]').count(), 0);
  assert.match(await page.textContent(".mon-days-more"), /显示更早的日期（还有 \d+ 天）/);
  await page.click(".mon-days-more");
  await page.locator('.mon-day[data-date="2023-01-01"]').waitFor();
  assert.equal(await page.locator(".mon-days-more").count(), 0);
  for (const dir of oldDays) fs.rmSync(dir, { recursive: true });
  // Back in 今天, today's group is open again: 全部 drew it closed, which was no choice of the operator.
  await page.check('input[name="mon-scope"][value="today"]');
  await page.waitForFunction((d) => document.querySelector(`.mon-day[data-date="${d}"]`)?.open === true, today);
  await context.close();
});

// The attention panel: an account on hold is listed first with its category's advice and the batch
// that stopped, and lifting it there removes the hold from the program's database. (The hold is
// written as the worker writes it, into the database the program made at its start.)
test("a held account is listed above the counters with its advice and is lifted there", async () => {
  const db = path.join(root, "zentrel.db");
  const sql = (statement) => execFileSync("sqlite3", ["-cmd", ".timeout 5000", db, statement]).toString().trim();
  sql(`INSERT INTO account_holds (container_code, account_name, category, error, held_at, batch_id)
       VALUES (11, 'tienda', 'login_required', 'login required: redirected to the sign-in page', '${today}T07:05:09', '${FAILED_JOB}')`);
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(base + "/");
  const row = page.locator('#mon-attention .mon-hold[data-code="11"]');
  await row.waitFor();
  const text = await row.textContent();
  assert.match(text, /tienda/);
  assert.match(text, /请重新登录/);
  assert.match(text, new RegExp(`暂停于 ${today} 07:05`));
  assert.match(text, /解除暂停/);
  assert.equal(await row.locator(`a[href="#batch/done/${FAILED_JOB}"]`).count(), 1);
  // Above the counters, so it is the first thing seen.
  const above = await page.evaluate(() => document.getElementById("mon-attention").getBoundingClientRect().top <
    document.getElementById("mon-overview").getBoundingClientRect().top);
  assert.ok(above);

  await row.locator(".mon-hold-lift").click();
  await page.waitForFunction(() => /没有暂停的账号/.test(document.getElementById("mon-attention").textContent));
  assert.match(await page.textContent("#mon-attention-msg"), /已解除 1 个账号的暂停/);
  assert.equal(sql("SELECT COUNT(*) FROM account_holds"), "0");
  await context.close();
});

// Today's failures by category sit in the attention panel; one clicked narrows the account and day
// views to what failed that way and shows its advice, and a second click shows everything again.
test("a failure category chosen in the attention panel narrows the accounts and days to it", async () => {
  // An account that failed that way on another day only is not one of today's.
  makeBatch(done, "Publish_earlier_20240202_100000", 66, "earlier", "2024-02-02T10:00:00", "failed",
    [video("01_r.mp4", "failed", "ContentRestricted: earlier")], 7200);
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(base + "/");
  const chip = page.locator('#mon-attention .mon-cat-filter[data-cat="content_restricted"]');
  await chip.waitFor();
  assert.match(await chip.textContent(), /×1/);
  const accounts = () => page.$$eval("#mon-accounts .mon-account", (ns) => ns.map((n) => n.dataset.code));
  const batches = () => page.$$eval("#mon-days .mon-batch", (ns) => ns.map((n) => n.dataset.job));
  assert.ok((await accounts()).length > 1);
  assert.ok((await batches()).includes(RUNNING_JOB));

  await chip.click();
  await page.waitForFunction(() => document.querySelectorAll("#mon-accounts .mon-account").length === 1);
  assert.deepEqual(await accounts(), ["11"]);
  assert.deepEqual(await batches(), [FAILED_JOB]);
  assert.equal(await chip.getAttribute("aria-pressed"), "true");
  assert.match(await page.textContent("#mon-attention .mon-failures"), /内容受限：/);

  await page.locator('#mon-attention .mon-cat-filter[data-cat="content_restricted"]').click();
  await page.waitForFunction(() => document.querySelectorAll("#mon-accounts .mon-account").length > 1);
  assert.ok((await batches()).includes(RUNNING_JOB));
  await context.close();
});

// The attention panel says what the worker is doing: the batch publishing now opens its drawer, and
// the queued batches of every account are cancelled at once after a confirmation.
test("the attention panel names the batch publishing now and cancels every queued batch at once", async () => {
  const stamp = today.replaceAll("-", "");
  const queued = [77, 78, 79].map((code) => makeBatch(incoming, `Publish_queue${code}_${stamp}_1000${code - 70}0`, code,
    `queue ${code}`, `${today}T10:00:00`, "pending", [video("01_q.mp4", "pending"), video("02_q.mp4", "pending")], 5));
  const cancelRequested = (dir) => JSON.parse(fs.readFileSync(path.join(dir, "job.json"), "utf8")).cancel_requested;
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(base + "/");
  const work = page.locator("#mon-attention .mon-work");
  await page.waitForSelector("#mon-attention .mon-work-running");
  assert.equal(await page.getAttribute("#mon-attention .mon-work-running", "href"), `#batch/incoming/${RUNNING_JOB}`);
  assert.match(await work.textContent(), /正在发布（1）：runner（0\/2）/);
  assert.match(await work.textContent(), /排队中：3 个账号的 3 个批次/);

  // The ticked accounts' queue alone, from the account table.
  await page.check('#mon-accounts .mon-pick[data-pick="79"]');
  let asked = "";
  page.once("dialog", (d) => { asked = d.message(); d.accept(); });
  await page.click("#mon-bulk-cancel");
  await page.waitForFunction(() => /已取消 1 个/.test(document.getElementById("mon-attention-msg").textContent));
  assert.match(asked, /确定取消所选 1 个账号的 1 个排队中的批次吗/);
  assert.deepEqual(queued.map(cancelRequested), [false, false, true]);
  await page.waitForFunction(() => /排队中：2 个账号的 2 个批次/.test(document.querySelector("#mon-attention .mon-work").textContent));

  page.once("dialog", (d) => d.accept());
  await page.click("#mon-attention .mon-cancel-queued");
  await page.waitForSelector("#mon-attention-msg:not([hidden])");
  await page.waitForFunction(() => /已取消 2 个/.test(document.getElementById("mon-attention-msg").textContent));
  assert.match(await page.textContent("#mon-attention-msg"), /已取消 2 个排队中的批次。$/);
  for (const dir of queued) assert.equal(cancelRequested(dir), true);
  await page.waitForFunction(() => !document.querySelector("#mon-attention .mon-cancel-queued"));
  assert.doesNotMatch(await work.textContent(), /排队中/);
  await context.close();
});
