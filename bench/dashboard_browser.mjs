// The progress views in a real Chromium at the scale an operator of 450 accounts reaches: 5,000
// finished batches of ten videos over 60 days (about one in eight videos failed, in seven
// categories). Prints, for 今天 and 全部: time from opening the page to the counters and accounts
// drawn, elements on the page, page height, main-thread time and bytes of one refresh with nothing
// changed, and of one refresh after a record changed.
//   make bench-browser   (or node bench/dashboard_browser.mjs after a build)
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { e2eConfig, launchChromium, mexicoNow, startApp, stopAll, writeProgramRoot } from "../tests/e2e/harness.mjs";

const ACCOUNTS = 450;
const BATCHES = 5000;
const VIDEOS = 10;
const DAYS = 60;
const FAILURES = ["product not found: 1", "ContentRestricted: x", "login required", "music not found",
  "no post-success hint within 60s", "TikTok HTTP 429", "something odd"];

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "zentrel-bench-dash-"));
const home = path.join(tmp, "home");
const root = path.join(tmp, "root");
const done = path.join(root, "data", "done");
const children = [];

function day(offset) {
  const d = new Date(Date.now() - offset * 86400000);
  return d.toISOString().slice(0, 10);
}

function makeCorpus() {
  const today = mexicoNow().slice(0, 10);
  for (let i = 0; i < BATCHES; i++) {
    const code = 1000 + (i % ACCOUNTS);
    const date = i < 220 ? today : day(1 + (i % (DAYS - 1)));
    const jobId = `Publish_acc${code}_${date.replaceAll("-", "")}_${String(100000 + i).slice(-6)}`;
    const videos = [];
    for (let v = 0; v < VIDEOS; v++) {
      const failed = (i * VIDEOS + v) % 8 === 0;
      videos.push({ filename: `${String(v + 1).padStart(2, "0")}_clip_${i}.mp4`, caption: "#fyp", product_id: null,
        scheduled_at: null, status: failed ? "failed" : "done", attempts: 1,
        error: failed ? FAILURES[(i + v) % FAILURES.length] : null,
        posted_url: failed ? null : "https://www.tiktok.com/@x/video/1", started_at: null, finished_at: null });
    }
    const dir = path.join(done, jobId);
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, "job.json"), JSON.stringify({ job_id: jobId, account_name: `tienda ${code}`,
      container_code: code, created_at: `${date}T10:00:00`, status: videos.some((x) => x.status === "failed") ? "failed" : "done",
      videos, music_name: null, skip_music: false, content_check: true, cancel_requested: false, error: null }));
  }
}

async function refreshFigures(page, cdp) {
  const bytes = [];
  const onResponse = async (r) => {
    if (!/\/api\/(overview|by-account|by-date)/.test(r.url())) return;
    try { bytes.push((await r.body()).length); } catch { bytes.push(0); }
  };
  page.on("response", onResponse);
  const before = await cdp.send("Performance.getMetrics");
  const refreshes = Number(await page.getAttribute("#mon-status", "data-refreshes"));
  const t0 = Date.now();
  await page.click("#mon-refresh");
  await page.waitForFunction((n) => Number(document.getElementById("mon-status").dataset.refreshes) > n, refreshes,
    { timeout: 120000 });
  const wall = Date.now() - t0;
  const after = await cdp.send("Performance.getMetrics");
  page.off("response", onResponse);
  const metric = (m, name) => m.metrics.find((x) => x.name === name).value;
  return {
    wall_ms: wall,
    main_thread_ms: Math.round((metric(after, "TaskDuration") - metric(before, "TaskDuration")) * 1000),
    bytes: bytes.reduce((a, b) => a + b, 0),
  };
}

async function measure(browser, base, scope) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, locale: "zh-CN" });
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send("Performance.enable");
  const t0 = Date.now();
  await page.goto(base + "/");
  await page.waitForSelector("#mon-accounts .mon-account", { timeout: 120000 });
  let drawn = Date.now() - t0;
  if (scope === "all") {
    const t1 = Date.now();
    await page.check('input[name="mon-scope"][value="all"]');
    await page.waitForFunction(() => /范围：全部/.test(document.getElementById("mon-overview").textContent), null,
      { timeout: 120000 });
    drawn = Date.now() - t1;
  }
  const elements = await page.evaluate(() => document.getElementsByTagName("*").length);
  const height = await page.evaluate(() => document.documentElement.scrollHeight);
  const unchanged = await refreshFigures(page, cdp);
  const out = { scope, drawn_ms: drawn, elements, page_height_px: height, screens: +(height / 900).toFixed(1),
    unchanged_refresh: unchanged };
  await context.close();
  return out;
}

try {
  fs.mkdirSync(home, { recursive: true });
  writeProgramRoot(root, e2eConfig());
  const t0 = Date.now();
  makeCorpus();
  console.log(`corpus: ${BATCHES} batches, ${ACCOUNTS} accounts, ${DAYS} days written in ${Date.now() - t0} ms`);
  const base = await startApp({ home, root, children });
  const browser = await launchChromium(tmp);
  try {
    for (const scope of ["today", "all"]) console.log(JSON.stringify(await measure(browser, base, scope)));
  } finally {
    await stopAll(browser, children, tmp);
  }
} catch (e) {
  console.error(e);
  process.exitCode = 1;
}
