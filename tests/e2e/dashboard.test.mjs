// The dashboard in a real Chromium: sign in, browse, scan, choose an account and two videos,
// submit, and find the batch folder with its job.json on disk. Starts every server it needs
// (the sign-in and HubStudio stand-ins and the program itself) and stops them after.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { BINARY, PNG, e2eConfig, launchChromium, startApp, startStandIn, stopAll, writeProgramRoot } from "./harness.mjs";

const USER = "operator";
const PASSWORD = "e2e-secret";

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "zentrel-e2e-"));
const home = path.join(tmp, "home");
const root = path.join(tmp, "root");
const children = [];
let browser;

let base;

before(async () => {
  const videos = path.join(home, "Videos", "e2e");
  fs.mkdirSync(path.join(videos, "extra"), { recursive: true });
  for (const name of ["1729384756_blue.mp4", "clip_c.mp4"]) fs.writeFileSync(path.join(videos, name), "video " + name);
  // The same content as the first: the submission warns of the copy and goes through.
  fs.copyFileSync(path.join(videos, "1729384756_blue.mp4"), path.join(videos, "clip_b.mp4"));
  fs.writeFileSync(path.join(videos, "extra", "later.mp4"), "later");

  const signinUrl = await startStandIn(path.join(BINARY, "sim", "zentrel-sim-signin"),
    ["--port", "0", "--user", USER, "--password", PASSWORD, "--uploads", path.join(tmp, "uploads")], { home, children });
  const hubUrl = await startStandIn(path.join(BINARY, "sim", "zentrel-sim-hubstudio"),
    ["--port", "0", "--count", "3"], { home, children });

  writeProgramRoot(root, e2eConfig({
    hubUrl, defaultScan: "~/Videos", extensions: [".mp4", ".mov"], caption: "#e2e #fyp", schedule: true, signinUrl,
  }));

  base = await startApp({ home, root, children });
  browser = await launchChromium(tmp);
});

after(() => stopAll(browser, children, tmp));

test("sign in, scan, pick an account and two videos, submit", async () => {
  const page = await browser.newPage();
  const clientErrors = [];
  page.on("pageerror", (e) => clientErrors.push(e.message));

  await page.goto(base + "/");
  await page.waitForURL(base + "/login");
  // The page says a sign-in service is set up, not where it is.
  await page.waitForFunction(() => document.getElementById("login-server").textContent !== "");
  assert.equal(await page.textContent("#login-server"), "已配置登录服务");
  await page.fill("#login-username", USER);
  await page.fill("#login-password", "wrong");
  await page.click("#login-submit");
  await page.waitForSelector("#login-message.error");
  await page.fill("#login-password", PASSWORD);
  await page.click("#login-submit");
  await page.waitForURL(base + "/");

  // The page has an icon of its own, served as an image.
  const icon = await page.request.get(new URL(await page.getAttribute('link[rel="icon"]', "href"), base).href);
  assert.equal(icon.status(), 200);
  assert.match(icon.headers()["content-type"], /^image\/svg\+xml/);

  // HubStudio status and accounts come from the stand-in.
  await page.waitForSelector("#hub-status.ok");
  await page.waitForFunction(() => document.querySelectorAll("#account-select option").length === 4);
  const codes = await page.$$eval("#account-select option", (os) => os.map((o) => o.value).filter(Boolean));
  // The account picker: every environment matches "account"; the arrow key reaches the second.
  await page.click("#account-search");
  await page.keyboard.type("ACCOUNT");
  assert.equal(await page.locator("#account-options li[role=option]").count(), 3);
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  assert.equal(await page.inputValue("#account-select"), codes[1]);
  assert.equal(await page.isVisible("#account-options"), false);
  // A search by IP narrows to that environment; Escape leaves the choice as it was.
  await page.fill("#account-search", "203.0.113." + (Number(codes[2]) % 250 + 1));
  assert.deepEqual(await page.$$eval("#account-options li[role=option]", (ls) => ls.map((l) => l.dataset.code)), [codes[2]]);
  await page.keyboard.press("Escape");
  assert.match(await page.inputValue("#account-search"), new RegExp(`\\(${codes[1]}\\)$`));
  assert.equal(await page.inputValue("#account-select"), codes[1]);
  // A click on the box that kept its focus opens the whole list again, the chosen account marked,
  // and Enter keeps it.
  await page.click("#account-search");
  assert.equal(await page.locator("#account-options li[role=option]").count(), 3);
  assert.equal(await page.getAttribute('#account-options li[aria-selected="true"]', "data-code"), codes[1]);
  await page.keyboard.press("Enter");
  assert.equal(await page.inputValue("#account-select"), codes[1]);
  await page.waitForFunction(() => document.getElementById("account-info").textContent.includes("上次 IP"));

  // Browse: the proposed folder lists its subfolders; open "e2e" and scan it.
  await page.waitForSelector('#dir-list button.dir[title$="/Videos/e2e"]');
  await page.click('#dir-list button.dir[title$="/Videos/e2e"]');
  await page.waitForFunction(() => document.getElementById("path-input").value.endsWith("/Videos/e2e"));
  // Paths below the home folder read from "~"; the server takes them so.
  assert.equal(await page.inputValue("#path-input"), "~/Videos/e2e");
  await page.click("#scan-btn");
  await page.waitForSelector(".group[data-folder='.'] .video-check");
  assert.match(await page.textContent("#scan-summary"), /^~\/Videos\/e2e · 共 4 个视频/);
  assert.equal(await page.locator(".video-check").count(), 4);
  assert.equal(await page.locator(".group").count(), 2);

  const top = page.locator(".group[data-folder='.'] .video-check");
  await top.nth(0).check();
  await top.nth(1).check();
  await page.waitForFunction(() => document.getElementById("selection-count").textContent.includes("2"));
  // The schedule preview lists two planned times.
  await page.waitForFunction(() => document.querySelectorAll("#schedule-preview ol.times li").length === 2);

  // The first time is a date and a 24-hour time typed the same in every browser; a time typed
  // short is read in full and plans the preview, and an impossible one is marked, not sent.
  const [proposedDay] = (await page.inputValue("#first-at")).split("T");
  assert.equal(await page.inputValue("#first-at-date"), proposedDay);
  assert.match(await page.inputValue("#first-at-time"), /^([01]\d|2[0-3]):[0-5]\d$/);
  const nextDay = new Date(Date.parse(proposedDay + "T00:00:00Z") + 86400000).toISOString().slice(0, 10);
  await page.fill("#first-at-date", nextDay);
  await page.fill("#first-at-time", "25:00");
  assert.equal(await page.getAttribute("#first-at-time", "aria-invalid"), "");
  assert.equal(await page.inputValue("#first-at"), "");
  await page.fill("#first-at-time", "9:05");
  assert.equal(await page.inputValue("#first-at"), nextDay + "T09:05");
  assert.equal(await page.getAttribute("#first-at-time", "aria-invalid"), null);
  await page.waitForFunction((first) => document.querySelector("#schedule-preview ol.times li")?.textContent.startsWith(first),
    nextDay + " 09:05");

  // The session ends while the form is filled: submitting asks to sign in again in a dialog, then
  // goes on with what the form holds.
  await page.evaluate(() => fetch("/api/auth/logout", { method: "POST", credentials: "same-origin" }));
  // The form's own check may still be on its way and meet the 401 first: its dialog then covers the
  // button, and the submit joins that same dialog. So the click goes to the button itself.
  await page.locator("#submit-btn").dispatchEvent("click");
  await page.waitForSelector("dialog#signin-again[open]");
  assert.equal(await page.textContent("#user-name"), "登录已失效");  // the header no longer says signed in
  await page.fill("#signin-again-username", USER);
  await page.fill("#signin-again-password", PASSWORD);
  await page.click("#signin-again-submit");
  await page.waitForSelector("#submit-message.success");
  assert.equal(await page.textContent("#user-name"), "已登录：" + USER);
  assert.equal(page.url(), base + "/");
  assert.equal(await page.locator("dialog#signin-again").count(), 0);
  const message = await page.textContent("#submit-message");
  assert.match(message, /提交成功/);
  assert.match(message, /注意：clip_b\.mp4：/, "the copy the submission warned of stays in view");

  // The batch folder lies beside the scanned folder, holding the two videos and job.json.
  const videosDir = path.join(home, "Videos");
  const batches = fs.readdirSync(videosDir).filter((n) => /^e2e_.+_\d{8}_\d{6}$/.test(n));
  assert.equal(batches.length, 1, fs.readdirSync(videosDir).join(", "));
  const job = JSON.parse(fs.readFileSync(path.join(videosDir, batches[0], "job.json"), "utf8"));
  assert.equal(job.status, "pending");
  assert.equal(String(job.container_code), codes[1]);
  assert.equal(job.videos.length, 2);
  assert.deepEqual(job.videos.map((v) => v.filename), ["1729384756_01_blue.mp4", "02_clip_b.mp4"]);
  assert.equal(job.videos[0].caption, "#e2e #fyp");
  assert.ok(job.videos.every((v) => v.scheduled_at), "scheduled mode plans a time for each video");
  assert.equal(job.videos[0].scheduled_at.slice(0, 16), nextDay + "T09:05");
  assert.ok(!fs.existsSync(path.join(videosDir, "e2e", "clip_b.mp4")), "the video moved into the batch");
  assert.ok(message.includes(batches[0]));
  // After submitting, the list is scanned again: the submitted videos are gone from it.
  await page.waitForFunction(() => document.querySelectorAll(".video-check").length === 2);
  assert.deepEqual(clientErrors, []);
});

// ---- rehearsal ----
test("rehearsal: the account's button files a request and its report shows each step with its screenshot", async () => {
  const page = await browser.newPage();
  const clientErrors = [];
  page.on("pageerror", (e) => clientErrors.push(e.message));
  await page.goto(base + "/");
  await page.waitForURL(base + "/login");  // a page of its own: sign in again
  await page.fill("#login-username", USER);
  await page.fill("#login-password", PASSWORD);
  await page.click("#login-submit");
  await page.waitForURL(base + "/");
  // The section follows the account chosen in the form: none yet, then the second environment.
  await page.waitForFunction(() => document.querySelectorAll("#account-select option").length === 4);
  assert.equal(await page.locator(".rehearsal-btn").count(), 0);
  const code = await page.$$eval("#account-select option", (os) => os.map((o) => o.value).filter(Boolean)[1]);
  await page.click("#account-search");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  await page.waitForSelector(`#rehearsal-root .rehearsal-btn[data-code="${code}"]`);
  assert.equal(await page.locator(".rehearsal-btn").count(), 1);
  const report = `.rehearsal-report[data-code="${code}"]`;

  await page.click(`.rehearsal-btn[data-code="${code}"]`);
  await page.waitForFunction((sel) => document.querySelector(sel).textContent.includes("排队中"), report);
  assert.ok(await page.isDisabled(`.rehearsal-btn[data-code="${code}"]`));
  const dir = path.join(root, "data", "rehearsals", code);
  assert.ok(fs.existsSync(path.join(dir, "request.json")));

  // The worker is not embedded here: play its part, a finished rehearsal whose second step failed.
  fs.mkdirSync(path.join(dir, "shots"), { recursive: true });
  fs.writeFileSync(path.join(dir, "shots", "01_loaded.png"), PNG);
  fs.writeFileSync(path.join(dir, "report.json"), JSON.stringify({
    container_code: Number(code), ok: false, started_at: "2026-01-05T10:00:00", finished_at: "2026-01-05T10:00:09",
    steps: [
      { name: "01_loaded", status: "ok", at: "2026-01-05T10:00:04", seconds: 4.1, screenshot: "01_loaded.png" },
      { name: "rehearsal_failed", status: "failed", at: "2026-01-05T10:00:09", seconds: 5, screenshot: null,
        error: "PublishError: could not find file input; tried 2 selectors" },
    ],
  }));
  fs.rmSync(path.join(dir, "request.json"));

  await page.waitForSelector(`${report} tr.rehearsal-step.failed`, { timeout: 15000 });
  assert.equal(await page.locator(`${report} tr.rehearsal-step`).count(), 2);
  assert.deepEqual(await page.locator(`${report} tr.rehearsal-step td:first-child`).allTextContents(), ["上传页已打开", "试运行失败"]);
  assert.match(await page.textContent(`${report} .rehearsal-error`), /could not find file input/);
  await page.waitForFunction((sel) => {
    const img = document.querySelector(sel + " img.rehearsal-thumb");
    return img && img.complete && img.naturalWidth === 1;
  }, report);
  assert.ok(!(await page.isDisabled(`.rehearsal-btn[data-code="${code}"]`)));
  assert.deepEqual(clientErrors, []);
  await page.close();
});
// ---- end rehearsal ----
