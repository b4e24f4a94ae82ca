'use strict';
// Browser half of bench_web_pages: opens the ordering page in headless Chromium on a phone
// screen and prints, as one JSON line, the time from navigation to the drawn menu and the time
// each "+" tap takes to redraw the dishes and the cart bar.
//
//   node web_timings.js <ordering page URL> <dish count>

const path = require('path');
const { browserPieces, launchBrowser } = require(path.join(__dirname, '..', 'tests', 'e2e', 'station.js'));

const [url, dishCountText] = process.argv.slice(2);
const dishCount = Number(dishCountText);
const LOADS = 5;
const TAPS = 60;

function median(values) {
  const v = values.slice().sort((a, b) => a - b);
  return v[Math.floor((v.length - 1) / 2)];
}
function p95(values) {
  const v = values.slice().sort((a, b) => a - b);
  return v[Math.min(v.length - 1, Math.round(0.95 * (v.length - 1)))];
}

(async () => {
  const { playwright, missing } = browserPieces();
  if (missing.length) {
    console.log(JSON.stringify({ skipped: missing.join('; ') }));
    return;
  }
  const browser = await launchBrowser(playwright);
  try {
    const context = await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
    // Notes the moment the whole menu is in the page, measured from the navigation's start.
    await context.addInitScript((count) => {
      const observer = new MutationObserver(() => {
        if (document.querySelectorAll('.dish-card').length >= count) {
          window.__menuDrawnAt = performance.now();
          observer.disconnect();
        }
      });
      document.addEventListener('DOMContentLoaded', () => observer.observe(document.body, { childList: true, subtree: true }));
    }, dishCount);
    const page = await context.newPage();

    const loads = [];
    for (let i = 0; i < LOADS; ++i) {
      await page.goto(url);
      await page.waitForFunction(() => window.__menuDrawnAt !== undefined, null, { timeout: 10000 });
      loads.push(await page.evaluate(() => window.__menuDrawnAt));
    }

    // Each tap: the click handler's redraw plus the style and layout it forces.
    const taps = await page.evaluate((n) => {
      const times = [];
      for (let i = 0; i < n; ++i) {
        const cards = document.querySelectorAll('.dish-card:not(.sold-out)');
        const plus = cards[i % cards.length].querySelector('.plus');
        const start = performance.now();
        plus.click();
        document.getElementById('cartBar').getBoundingClientRect();
        document.body.offsetHeight;
        times.push(performance.now() - start);
      }
      return times;
    }, TAPS);
    const cartCount = await page.textContent('#cartCount');

    console.log(JSON.stringify({
      dishes: await page.locator('.dish-card').count(),
      loadMedianMs: median(loads), loadMaxMs: Math.max(...loads),
      tapMedianMs: median(taps), tapP95Ms: p95(taps), tapMaxMs: Math.max(...taps),
      taps: TAPS, cartCount,
    }));
  } finally {
    await browser.close();
  }
})().catch((e) => {
  console.log(JSON.stringify({ error: String(e && e.message || e) }));
  process.exitCode = 1;
});
