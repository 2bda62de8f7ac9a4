// What the dashboard tests share: locating the built program, starting it on a free loopback
// port, a headless Chromium, and stopping every process a test started.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import readline from "node:readline";
import { chromium } from "playwright-core";

export const SOURCE = process.env.ZENTREL_SOURCE_DIR || path.resolve(import.meta.dirname, "../..");
export const BINARY = process.env.ZENTREL_BINARY_DIR || path.join(SOURCE, "build");

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on("error", reject);
  });
}

export async function waitForHttp(url, limitMs = 20000) {
  const until = Date.now() + limitMs;
  for (;;) {
    try {
      const r = await fetch(url);
      if (r.status < 500) return;
    } catch (e) { /* not up yet */ }
    if (Date.now() > until) throw new Error("no answer from " + url);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Starts `zentrel` with its own HOME and root, its worker not embedded unless `worker`; resolves
// with its address.
export async function startApp({ home, root, children, worker = false }) {
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const env = { ...process.env, HOME: home, ZENTREL_ROOT: root, ZENTREL_PORT: String(port), ZENTREL_NO_BROWSER: "1" };
  if (worker) delete env.ZENTREL_DEV;
  else env.ZENTREL_DEV = "1";
  const app = spawn(path.join(BINARY, "src", "app", "zentrel"), [], {
    env,
    stdio: ["ignore", "inherit", "inherit"],
  });
  children.push(app);
  await waitForHttp(base + "/api/version");
  return base;
}

// Starts a stand-in with the given HOME and resolves with the address named on the first line it
// prints; fails with what it wrote to stderr when it ends first.
export function startStandIn(exe, args, { home, children, env = {} }) {
  const child = spawn(exe, args, { env: { ...process.env, HOME: home, ...env }, stdio: ["ignore", "pipe", "pipe"] });
  children.push(child);
  let errText = "";
  child.stderr.on("data", (d) => { errText += d; });
  return new Promise((resolve, reject) => {
    const rl = readline.createInterface({ input: child.stdout });
    rl.once("line", (line) => resolve(line.match(/http:\/\/[^\s)]+/)[0]));
    child.once("exit", (code) => reject(new Error(`${path.basename(exe)} ended (${code}): ${errText}`)));
  });
}

// A 1×1 PNG, standing in for a screenshot the worker took.
export const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", "base64");

// The schedule zone's wall-clock time as "YYYY-MM-DDTHH:MM:SS", as the program writes it.
export function mexicoNow(offsetMs = 0) {
  const parts = {};
  for (const p of new Intl.DateTimeFormat("en-CA", {
    timeZone: "America/Mexico_City", year: "numeric", month: "2-digit", day: "2-digit",
    hour: "2-digit", minute: "2-digit", second: "2-digit", hourCycle: "h23",
  }).formatToParts(new Date(Date.now() + offsetMs))) parts[p.type] = p.value;
  return `${parts.year}-${parts.month}-${parts.day}T${parts.hour}:${parts.minute}:${parts.second}`;
}

// The configuration the dashboard tests start from, the "dashboard" preset of zentrel-sim-config: no
// HubStudio or upload page unless given, one attempt, one-second pauses, sign-in off unless
// `signinUrl` is given. The answer is the writer's options.
export function e2eConfig({ hubUrl, defaultScan, extensions = [], caption, schedule, signinUrl, logUploadUrl,
  hubCheckSeconds } = {}) {
  const args = ["--preset", "dashboard"];
  if (hubCheckSeconds !== undefined) args.push("--hub-check", String(hubCheckSeconds));
  if (hubUrl) args.push("--hubstudio", hubUrl);
  if (defaultScan) args.push("--default-scan", defaultScan);
  for (const ext of extensions) args.push("--extension", ext);
  if (caption) args.push("--caption", caption);
  if (schedule !== undefined) args.push("--schedule", schedule ? "on" : "off");
  if (signinUrl) args.push("--signin", signinUrl);
  if (logUploadUrl) args.push("--log-upload", logUploadUrl);
  return args;
}

// A program root the dashboard can start from: the page's templates and static files of this
// source tree, a version, and the configuration that zentrel-sim-config writes from `config`.
export function writeProgramRoot(root, config) {
  fs.mkdirSync(path.join(root, "config"), { recursive: true });
  fs.mkdirSync(path.join(root, "src"), { recursive: true });
  fs.symlinkSync(path.join(SOURCE, "src", "templates"), path.join(root, "src", "templates"));
  fs.symlinkSync(path.join(SOURCE, "src", "static"), path.join(root, "src", "static"));
  fs.writeFileSync(path.join(root, "VERSION"), "0.0.1-e2e\n");
  execFileSync(path.join(BINARY, "sim", "zentrel-sim-config"),
    [...config, "--out", path.join(root, "config", "publish.yaml")], { stdio: ["ignore", "inherit", "inherit"] });
}

export function launchChromium(tmp) {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run", "--disable-background-networking"],
    env: { ...process.env, HOME: path.join(tmp, "chromium-home") },
  });
}

// Closes the browser, ends the started processes (SIGTERM, then SIGKILL after 5 s) and removes tmp.
export async function stopAll(browser, children, tmp) {
  if (browser) await browser.close();
  for (const c of children.reverse()) {
    if (c.exitCode === null && c.signalCode === null) {
      c.kill("SIGTERM");
      await new Promise((r) => { c.once("exit", r); setTimeout(() => { c.kill("SIGKILL"); }, 5000).unref(); });
    }
  }
  fs.rmSync(tmp, { recursive: true, force: true });
}
