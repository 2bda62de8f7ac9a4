// The other side of cdp_bench: drives the same browser with playwright-core (the dashboard tests'
// dependency) in a browser context of its own. Reads "<operation> <iterations>" lines on stdin and
// answers each with the milliseconds the iterations took; "quit" ends it.
'use strict';
const path = require('path');
const readline = require('readline');
const { chromium } = require(path.join(__dirname, '..', 'tests', 'e2e', 'node_modules', 'playwright-core'));

async function main() {
  const [endpoint, pageUrl] = process.argv.slice(2);
  const browser = await chromium.connectOverCDP(endpoint);
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(pageUrl);
  await page.locator('#ed').click();

  const ops = {
    evaluate: () => page.evaluate(() => 1 + 1),
    click: () => page.locator('#b').click(),
    click_appearing: async () => {
      await page.evaluate(() => { const b = document.getElementById('late'); b.style.display = 'none';
        setTimeout(() => { b.style.display = ''; }, 100); });
      await page.locator('#late').click();
    },
    fill: () => page.locator('#in').fill('a caption of some length #tag'),
    select_all_insert: async () => {
      await page.keyboard.press('Control+A');
      await page.keyboard.insertText('a caption of some length #tag');
    },
    screenshot: () => page.screenshot(),
    scan_50_rows: async () => {
      const rows = page.locator('tr');
      const n = await rows.count();
      for (let i = 0; i < Math.min(n, 50); i++) await rows.nth(i).textContent();
    },
    new_tab: async () => { const p = await context.newPage(); await p.close(); },
  };

  const rl = readline.createInterface({ input: process.stdin });
  for await (const line of rl) {
    const [op, n] = line.trim().split(/\s+/);
    if (op === 'quit') break;
    if (op === 'refocus') { await page.locator('#ed').click(); process.stdout.write('0\n'); continue; }
    const fn = ops[op];
    if (!fn) { process.stdout.write('error unknown operation ' + op + '\n'); continue; }
    const t0 = process.hrtime.bigint();
    for (let i = 0; i < Number(n); i++) await fn();
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    process.stdout.write(ms.toFixed(3) + '\n');
  }
  await context.close();
  await browser.close();  // after connectOverCDP this only disconnects
}

main().catch((e) => { process.stderr.write(String(e && e.stack || e) + '\n'); process.exit(1); });
