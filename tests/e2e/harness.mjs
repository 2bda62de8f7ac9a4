// What the dashboard tests share: locating the built program, starting it on a free loopback
// port, a headless Chromium, and stopping every process a test started.
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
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

// Starts `zentrel` (worker not embedded) with its own HOME and root; resolves with its address.
export async function startApp({ home, root, children }) {
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const app = spawn(path.join(BINARY, "src", "app", "zentrel"), [], {
    env: { ...process.env, HOME: home, ZENTREL_ROOT: root, ZENTREL_PORT: String(port), ZENTREL_NO_BROWSER: "1", ZENTREL_DEV: "1" },
    stdio: ["ignore", "inherit", "inherit"],
  });
  children.push(app);
  await waitForHttp(base + "/api/version");
  return base;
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
