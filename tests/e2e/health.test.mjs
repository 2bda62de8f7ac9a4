// The header's HubStudio pill and the health banner in a real Chromium, with the worker embedded
// and nothing queued: HubStudio stops, both say so in the operator's words (the raw error behind
// 详情), and once it runs again both say it is back. Starts the HubStudio stand-in and the
// program itself, and stops them after.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { BINARY, e2eConfig, launchChromium, startApp, stopAll, writeProgramRoot } from "./harness.mjs";

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "zentrel-e2e-health-"));
const home = path.join(tmp, "home");
const root = path.join(tmp, "root");
const children = [];
let browser;
let base;
let hub;
let hubPort;

// Starts the HubStudio stand-in on the port (0: any) and resolves with its port.
function startHub(port) {
  hub = spawn(path.join(BINARY, "sim", "zentrel-sim-hubstudio"), ["--port", String(port), "--count", "3"],
    { env: { ...process.env, HOME: home }, stdio: ["ignore", "pipe", "inherit"] });
  children.push(hub);
  return new Promise((resolve, reject) => {
    readline.createInterface({ input: hub.stdout }).once("line", (line) => resolve(Number(line.match(/:(\d+)/)[1])));
    hub.once("exit", (code) => reject(new Error(`the HubStudio stand-in ended (${code})`)));
  });
}

function stopHub() {
  return new Promise((resolve) => {
    hub.once("exit", resolve);
    hub.kill("SIGTERM");
  });
}

before(async () => {
  fs.mkdirSync(home, { recursive: true });
  hubPort = await startHub(0);
  writeProgramRoot(root, e2eConfig({ hubUrl: `http://127.0.0.1:${hubPort}`, hubCheckSeconds: 1 }));
  base = await startApp({ home, root, children, worker: true });
  browser = await launchChromium(tmp);
});

after(() => stopAll(browser, children, tmp));

// Refreshes the progress views until the page shows what `shown` looks for (bounded).
async function refreshUntil(page, shown) {
  for (let turn = 0; turn < 40; turn++) {
    if (await page.evaluate(shown)) return;
    await page.click("#mon-refresh");
    await page.waitForTimeout(250);
  }
  assert.fail("the page never showed it: " + shown);
}

test("HubStudio stopping and coming back shows in the pill and the banner alike, with nothing queued", async () => {
  const page = await (await browser.newContext({ locale: "zh-CN" })).newPage();
  const clientErrors = [];
  page.on("pageerror", (e) => clientErrors.push(e.message));
  await page.goto(base + "/");
  await page.waitForSelector("#hub-status.ok");
  assert.match(await page.textContent("#hub-status"), /HubStudio 已连接 · 3 个环境/);
  assert.equal(await page.isVisible("#health-banner"), false);

  await stopHub();
  await refreshUntil(page, () => document.getElementById("hub-status").classList.contains("bad") &&
    !document.getElementById("health-banner").hidden);
  assert.equal(await page.textContent("#hub-status"), "HubStudio 未连接");
  const said = await page.textContent("#health-banner .health-text");
  assert.match(said, /无法连接 HubStudio，批次保持排队/);
  assert.doesNotMatch(said, /unreachable|127\.0\.0\.1/, "the raw error stays behind 详情");
  assert.equal(await page.isVisible("#health-banner .health-raw"), false);
  await page.click("#health-banner .health-details summary");
  assert.match(await page.textContent("#health-banner .health-raw"), /HubStudio unreachable/);

  await startHub(hubPort);
  await refreshUntil(page, () => document.getElementById("hub-status").classList.contains("ok") &&
    document.getElementById("health-banner").hidden);
  assert.match(await page.textContent("#hub-status"), /HubStudio 已连接/);
  assert.deepEqual(clientErrors, []);
});
