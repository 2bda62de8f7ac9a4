// Takes the README's pictures of the dashboard from a running demo (`make run`):
//
//   node scripts/dashboard_shots.mjs [address]      (default http://127.0.0.1:8787, or $ZENTREL_URL)
//
// It signs in as the demo operator, sends the sample videos of the demo folder as two batches (the
// top folder now to the first account, the "more" folder on a schedule to the second), waits for the
// batches to go through on the stand-ins and writes docs/img/dashboard.png, batch.png and
// calendar.png. When the demo folder holds no videos any more (a run before took them), it pictures
// the batches that are there. DEMO_USER and DEMO_PASSWORD override the sign-in; CHROMIUM the browser.
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";

// playwright-core is installed for the dashboard tests only; take it from there.
const require = createRequire(new URL("../tests/e2e/package.json", import.meta.url));
let chromium;
try {
  ({ chromium } = require("playwright-core"));
} catch (e) {
  console.error("dashboard_shots: playwright-core is missing from tests/e2e; scripts/bootstrap installs it (make run does)");
  process.exit(1);
}

const BASE = (process.argv[2] || process.env.ZENTREL_URL || "http://127.0.0.1:8787").replace(/\/$/, "");
const USER = process.env.DEMO_USER || "demo";
const PASSWORD = process.env.DEMO_PASSWORD || "zentrel-demo";
const OUT = path.resolve(import.meta.dirname, "../docs/img");
const VIEWPORT = { width: 1280, height: 860 };
const BATCH_LIMIT_MS = 6 * 60 * 1000;
const LOCALE = "zh-CN";

function log(text) { console.log("dashboard_shots: " + text); }

async function signIn(page) {
  await page.goto(BASE + "/");
  if (new URL(page.url()).pathname === "/login") {
    await page.fill("#login-username", USER);
    await page.fill("#login-password", PASSWORD);
    await page.click("#login-submit");
    await page.waitForURL(BASE + "/");
  }
  await page.waitForSelector("#hub-status.ok");
  await page.waitForFunction(() => document.querySelectorAll("#account-select option:not([value=''])").length > 0);
}

async function scanDefaultFolder(page) {
  await page.click("#scan-btn");
  await page.waitForFunction(() => /共 \d+ 个视频|扫描失败/.test(document.getElementById("scan-summary").textContent));
  return page.$$eval(".group", (gs) => gs.map((g) => ({ folder: g.dataset.folder, count: g.querySelectorAll(".video-check").length })));
}

async function chooseAccount(page, index) {
  // Emptied, the search lists every account (a click alone does not reopen it while it has focus).
  await page.click("#account-search");
  await page.fill("#account-search", "");
  const options = page.locator("#account-options li[role=option]");
  await options.nth(Math.min(index, (await options.count()) - 1)).click();
  await page.waitForFunction(() => document.getElementById("account-select").value !== "");
}

// Ticks one folder's videos, picks the account and the publish mode; leaves the submit to the caller.
async function fillForm(page, folder, accountIndex, mode) {
  await page.check(`.group[data-folder="${folder}"] .group-all`);
  await chooseAccount(page, accountIndex);
  await page.check(`input[name="publish-mode"][value="${mode}"]`);
  if (mode === "schedule") await page.waitForSelector("#schedule-preview ol.times li");
}

async function submit(page) {
  await page.click("#submit-btn");
  await page.waitForSelector("#submit-message.success, #submit-message.error");
  const text = await page.textContent("#submit-message");
  const m = /批次 (\S+)（/.exec(text);
  if (!m) throw new Error("submission refused: " + text);
  log("submitted " + m[1]);
  return m[1];
}

async function tasks(page) {
  const r = await page.request.get(BASE + "/api/tasks");
  if (!r.ok()) throw new Error("GET /api/tasks: HTTP " + r.status());
  return (await r.json()).tasks;
}

async function waitForBatch(page, jobId) {
  const until = Date.now() + BATCH_LIMIT_MS;
  for (;;) {
    const t = (await tasks(page)).find((b) => b.job_id === jobId);
    if (t && !["pending", "running"].includes(t.status)) { log(`${jobId}: ${t.status}`); return t; }
    if (Date.now() > until) throw new Error(`${jobId} still ${t ? t.status : "missing"} after ${BATCH_LIMIT_MS / 1000} s`);
    await page.waitForTimeout(3000);
  }
}

async function main() {
  fs.mkdirSync(OUT, { recursive: true });
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run", "--disable-background-networking"],
    // An operator's browser in Chinese, so that the date and time fields read as theirs do: the
    // context's locale alone leaves the form controls in the browser's own language, which Chromium
    // takes from the environment (its Chinese resources come with Debian's chromium-l10n).
    env: { ...process.env, LANGUAGE: LOCALE.replace("-", "_"), LANG: LOCALE.replace("-", "_") + ".UTF-8" },
  });
  try {
    const context = await browser.newContext({ viewport: VIEWPORT, deviceScaleFactor: 1, locale: LOCALE });
    const page = await context.newPage();
    const problems = [];
    page.on("pageerror", (e) => problems.push(e.message));
    await signIn(page);

    let groups = await scanDefaultFolder(page);
    let nowJob = null;
    if (groups.some((g) => g.folder === ".")) {
      await fillForm(page, ".", 0, "now");
      nowJob = await submit(page);
      await waitForBatch(page, nowJob);
      groups = await scanDefaultFolder(page);
    } else {
      log("no videos at the top of the scanned folder: picturing the batches already there");
    }
    const later = groups.find((g) => g.folder !== "." && g.count > 0);
    if (later) await fillForm(page, later.folder, 1, "schedule");

    // The main page: the filled form beside the progress views, with the finished batch opened.
    const all = await tasks(page);
    const shown = all.find((b) => b.job_id === nowJob) || all.find((b) => b.status === "done") || all[0];
    if (!shown) throw new Error("no batch to picture");
    // The progress views refresh every few seconds: ask for two more (a click during a refresh joins
    // it, and that one may have read the batch before its end), so they agree with the batch's end.
    for (let i = 0; i < 2; ++i) {
      const refreshes = await page.$eval("#mon-status", (s) => Number(s.dataset.refreshes || 0));
      await page.click("#mon-refresh");
      await page.waitForFunction((n) => Number(document.getElementById("mon-status").dataset.refreshes) > n, refreshes);
    }
    const row = page.locator(`.mon-batch[data-job="${shown.job_id}"]`);
    await row.waitFor();
    if (!(await row.evaluate((d) => d.open))) await row.locator("summary").first().click();
    await page.mouse.move(0, 0);
    await page.screenshot({ path: path.join(OUT, "dashboard.png") });
    log("wrote dashboard.png");

    const laterJob = later ? await submit(page) : null;

    // A batch's page with each video's status and step screenshots.
    await page.evaluate((h) => { location.hash = h; }, `#batch/${shown.area}/${shown.job_id}`);
    const drawer = page.locator(`#batch-drawer .drawer-inner[data-job="${shown.job_id}"]`);
    await drawer.waitFor();
    await page.waitForFunction(() => [...document.querySelectorAll("#batch-drawer img")].every((i) => i.complete));
    await page.screenshot({ path: path.join(OUT, "batch.png") });
    log("wrote batch.png");
    await page.keyboard.press("Escape");
    await page.waitForSelector("#batch-drawer", { state: "hidden" });

    // The week calendar: published and scheduled posts per account. Beside the form its column is
    // too narrow for a whole week, so it is taken in the one-column layout of a narrower window.
    if (laterJob) await waitForBatch(page, laterJob);
    await page.setViewportSize({ width: 1000, height: VIEWPORT.height });
    await page.reload();
    if (!(await page.locator("#calendar-fold").evaluate((d) => d.open))) await page.click("#calendar-fold > summary");
    await page.waitForSelector("#calendar-root .cal-post");
    const cal = page.locator("#calendar");
    await cal.scrollIntoViewIfNeeded();
    await cal.screenshot({ path: path.join(OUT, "calendar.png") });
    log("wrote calendar.png");

    if (problems.length) throw new Error("the page reported errors: " + problems.join("; "));
  } finally {
    await browser.close();
  }
}

main().catch((e) => { console.error("dashboard_shots: " + (e.stack || e.message)); process.exit(1); });
