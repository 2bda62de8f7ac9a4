// The progress views in a real Chromium at the scale an operator of 450 accounts reaches: 5,000
// finished batches of ten videos over 60 days (about one in eight videos failed, in seven
// categories), 450 HubStudio environments (the stand-in) and a sign-in service (the stand-in).
// Prints, for 今天 and 全部: time from signing in to the attention panel, counters and accounts
// drawn (for 全部, from choosing it), elements on the page, page height, main-thread time and
// bytes of one refresh with nothing changed; and for 全部, how long key presses in the new-batch
// caption box wait while a refresh (nothing changed, then a record changed) is under way.
//   make bench-browser   (or node bench/dashboard_browser.mjs after a build)
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { BINARY, e2eConfig, launchChromium, mexicoNow, startApp, startStandIn, stopAll, writeProgramRoot } from "../tests/e2e/harness.mjs";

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
const USER = "operator";
const PASSWORD = "bench-secret";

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
    if (!/\/api\/(overview|by-account|by-date|days)/.test(r.url())) return;
    try { bytes.push((await r.body()).length); } catch { bytes.push(0); }
  };
  page.on("response", onResponse);
  const before = await cdp.send("Performance.getMetrics");
  const refreshes = Number(await page.getAttribute("#mon-status", "data-refreshes"));
  const t0 = Date.now();
  await page.click("#mon-refresh");
  // Polled every 100 ms rather than every frame: the driver's own checks run on the page's main
  // thread too, and would be counted as the page's work.
  await page.waitForFunction((n) => Number(document.getElementById("mon-status").dataset.refreshes) > n, refreshes,
    { timeout: 120000, polling: 100 });
  const wall = Date.now() - t0;
  const after = await cdp.send("Performance.getMetrics");
  page.off("response", onResponse);
  const spent = (name) => Math.round((after.metrics.find((x) => x.name === name).value -
    before.metrics.find((x) => x.name === name).value) * 1000);
  return {
    wall_ms: wall,
    // Every task of the main thread, the driver's commands included; and the page's own share:
    // its scripts, style and layout.
    main_thread_ms: spent("TaskDuration"),
    page_work_ms: spent("ScriptDuration") + spent("RecalcStyleDuration") + spent("LayoutDuration"),
    driver_commands_ms: spent("DevToolsCommandDuration"),
    bytes: bytes.reduce((a, b) => a + b, 0),
  };
}

const CAPTION = "#fyp summer sale 2x1 envio gratis";

// Every key's wait in the page: from the key event's time stamp to its handler, and to the next
// frame after it (what the operator sees); and the browser's own Event Timing entries of 16 ms and
// more (input delay, handling and the paint after). Set up once per page; `start` clears it.
function watchTyping() {
  const box = document.getElementById("caption-input");
  const t = { keys: [], events: [], since: 0 };
  window.__typing = t;
  box.addEventListener("keydown", (e) => {
    const handled = performance.now();
    requestAnimationFrame(() => t.keys.push({ handler: handled - e.timeStamp, frame: performance.now() - e.timeStamp }));
  });
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      if (e.startTime >= t.since && /^key|input$/.test(e.name))
        t.events.push({ name: e.name, duration: e.duration, input_delay: e.processingStart - e.startTime });
    }
  }).observe({ type: "event", durationThreshold: 16, buffered: true });
}

const ms = (x) => Math.round(x * 10) / 10;
function spread(list) {
  if (!list.length) return { max: 0, median: 0 };
  const sorted = list.slice().sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return { max: ms(sorted[sorted.length - 1]),
    median: ms(sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2) };
}

// A record written again, as the worker does after a video: the next refresh brings and draws it.
function touchRecord() {
  const dir = path.join(done, fs.readdirSync(done)[0]);
  const job = JSON.parse(fs.readFileSync(path.join(dir, "job.json"), "utf8"));
  job.videos[0].attempts += 1;
  fs.writeFileSync(path.join(dir, "job.json.tmp"), JSON.stringify(job));
  fs.renameSync(path.join(dir, "job.json.tmp"), path.join(dir, "job.json"));
}

// Clicks 刷新 and types the caption at once, at a quick typist's pace, going on (the caption again)
// until the refresh has drawn what it brought, so keys fall on every part of it: the wait for the
// answers, their reading and the drawing.
const KEY_GAP_MS = 60;
async function typingDuringRefresh(page, changed) {
  await page.fill("#caption-input", "");
  await page.evaluate(() => { window.__typing.keys = []; window.__typing.events = []; window.__typing.since = performance.now(); });
  if (changed) touchRecord();
  const refreshes = Number(await page.getAttribute("#mon-status", "data-refreshes"));
  const t0 = performance.now();
  await page.click("#mon-refresh");
  let refreshed = null;
  const refreshDone = page.waitForFunction((n) => Number(document.getElementById("mon-status").dataset.refreshes) > n,
    refreshes, { timeout: 120000 }).then(() => { refreshed = performance.now() - t0; });
  await page.focus("#caption-input");
  const sent = [];
  let typed = "";
  while (typed.length < CAPTION.length || refreshed === null) {
    const ch = CAPTION[typed.length % CAPTION.length];
    const k = performance.now();
    await page.keyboard.type(ch);
    sent.push(performance.now() - k);
    typed += ch;
    await new Promise((r) => setTimeout(r, KEY_GAP_MS));
  }
  await refreshDone;
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 200))));
  const t = await page.evaluate(() => window.__typing);
  if ((await page.inputValue("#caption-input")) !== typed) throw new Error("the caption box lost keys");
  return {
    record_changed: changed, keys: typed.length, refresh_ms: Math.round(refreshed),
    key_to_next_frame_ms: spread(t.keys.map((x) => x.frame)),
    key_to_handler_ms: spread(t.keys.map((x) => x.handler)),
    key_round_trip_from_driver_ms: spread(sent),
    event_timing_over_16ms: { entries: t.events.length, ...spread(t.events.map((e) => e.duration)),
      max_input_delay: ms(Math.max(0, ...t.events.map((e) => e.input_delay))) },
  };
}

// When the dashboard first showed the attention panel and the accounts, by the page's own clock:
// the end of the first frame drawn with both (the rendering steps of a frame run after its
// animation callbacks; a task queued from one runs after them). The driver's own wait for the same
// elements comes later by however long its polling and its messages take on a busy machine.
function watchFirstDraw() {
  if (location.pathname !== "/") return;
  const drawn = () => document.querySelector("#mon-attention > *") && document.querySelector("#mon-accounts .mon-account");
  const seen = new MutationObserver(() => {
    if (!drawn()) return;
    seen.disconnect();
    requestAnimationFrame(() => setTimeout(() => { window.__firstDrawAt = performance.timeOrigin + performance.now(); }));
  });
  seen.observe(document, { childList: true, subtree: true });
}

async function measure(browser, base, scope) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, locale: "zh-CN" });
  await context.addInitScript(watchFirstDraw);
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send("Performance.enable");
  await page.goto(base + "/");
  await page.waitForURL(base + "/login");
  await page.fill("#login-username", USER);
  await page.fill("#login-password", PASSWORD);
  const t0 = Date.now();
  await page.click("#login-submit");
  await page.waitForSelector("#mon-attention > *", { timeout: 120000 });
  await page.waitForSelector("#mon-accounts .mon-account", { timeout: 120000 });
  const seenByDriver = Date.now() - t0;
  await page.waitForFunction(() => window.__firstDrawAt, null, { timeout: 120000 });
  let drawn = Math.round((await page.evaluate(() => window.__firstDrawAt)) - t0);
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
  const out = { scope, drawn_ms: drawn, ...(scope === "today" ? { seen_by_driver_ms: seenByDriver } : {}), elements,
    page_height_px: height, screens: +(height / 900).toFixed(1), unchanged_refresh: unchanged };
  if (scope === "all") {
    await page.evaluate(watchTyping);
    out.typing_during_refresh = [await typingDuringRefresh(page, false), await typingDuringRefresh(page, true)];
  }
  await context.close();
  return out;
}

try {
  fs.mkdirSync(home, { recursive: true });
  const signinUrl = await startStandIn(path.join(BINARY, "sim", "zentrel-sim-signin"),
    ["--port", "0", "--user", USER, "--password", PASSWORD, "--uploads", path.join(tmp, "uploads")], { home, children });
  const hubUrl = await startStandIn(path.join(BINARY, "sim", "zentrel-sim-hubstudio"),
    ["--port", "0", "--count", String(ACCOUNTS)], { home, children });
  writeProgramRoot(root, e2eConfig({ hubUrl, signinUrl }));
  const t0 = Date.now();
  makeCorpus();
  console.log(`corpus: ${BATCHES} batches, ${ACCOUNTS} accounts, ${DAYS} days written in ${Date.now() - t0} ms`);
  const base = await startApp({ home, root, children });
  // The operator opens the page of a program that is running: it read its listing as it started.
  // (One listing answered means that first reading is over.)
  const t1 = Date.now();
  const login = await fetch(base + "/api/auth/login", { method: "POST", body: JSON.stringify({ username: USER, password: PASSWORD }),
    headers: { "Content-Type": "application/json", Origin: base } });
  const cookie = (login.headers.get("set-cookie") || "").split(";")[0];
  const first = await fetch(base + "/api/overview", { headers: { Cookie: cookie } });
  if (first.status !== 200) throw new Error(`the listing was not answered: ${first.status}`);
  console.log(`program started; its listing read ${Date.now() - t1} ms after it answered`);
  const browser = await launchChromium(tmp);
  try {
    for (const scope of ["today", "all"]) {
      const out = await measure(browser, base, scope);
      console.log(JSON.stringify(out));
      for (const t of out.typing_during_refresh || []) {
        console.log(`typing during a refresh of 全部 (${t.record_changed ? "a record changed" : "nothing changed"}, ${t.keys} keys over ${t.refresh_ms} ms): ` +
          `key to next frame max ${t.key_to_next_frame_ms.max} ms, median ${t.key_to_next_frame_ms.median} ms; ` +
          `Event Timing ≥16 ms: ${t.event_timing_over_16ms.entries} entries, max ${t.event_timing_over_16ms.max} ms`);
      }
    }
  } finally {
    await stopAll(browser, children, tmp);
  }
} catch (e) {
  console.error(e);
  process.exitCode = 1;
}
