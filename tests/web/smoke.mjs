// Starts the web console harness, connects to its view over the DevTools protocol and checks
// that the SEO/GEO page answers a command through the program. Usage: node smoke.mjs <harness>
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import assert from 'node:assert/strict';
import puppeteer from 'puppeteer-core';

const harness = spawn(process.argv[2], [], { stdio: ['pipe', 'pipe', 'inherit'] });
const lines = createInterface({ input: harness.stdout });
let browser;
try {
  // The time limit is cleared once the harness is ready: an armed timer keeps node running.
  let limit;
  const [line] = await Promise.race([
    once(lines, 'line'),
    new Promise((_, reject) => {
      limit = setTimeout(() => reject(new Error('harness not ready')), 60000);
    }),
  ]).finally(() => clearTimeout(limit));
  const port = Number(/^READY (\d+)$/.exec(line)[1]);
  browser = await puppeteer.connect({ browserURL: `http://127.0.0.1:${port}`, defaultViewport: null });
  const pages = await browser.pages();
  const page = pages.find((p) => p.url() === 'velmora://console/seo');
  assert.ok(page, `no console page among ${pages.map((p) => p.url())}`);

  assert.equal(await page.title(), 'SEO/GEO增强');
  const reply = await page.evaluate(() => hostInvoke('analyze_competitors', { siteUrl: 'https://example.com' }));
  assert.equal(reply.competitors.length, 2);
  const refused = await page.evaluate(() => hostInvoke('no_such_command').catch((e) => e.message));
  assert.equal(refused, '未知命令: no_such_command');
  if (process.env.VELMORA_SCREENSHOTS) {
    await page.screenshot({ path: `${process.env.VELMORA_SCREENSHOTS}/web_console_seo_devtools.png` });
  }
  console.log('smoke test passed');
} finally {
  if (browser) browser.disconnect();
  harness.stdin.end();
  await once(harness, 'exit');
}
