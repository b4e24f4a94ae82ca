'use strict';
// node phone.js <table id> <dishId>x<qty>[,...] <shot.png>
// One guest orders from a phone through the real ordering page of the main station.
const path = require('path');
const pw = require(process.env.PLAYWRIGHT_CORE
  || path.join(__dirname, '..', '..', 'tests', 'e2e', 'node_modules', 'playwright-core'));
const base = process.env.MAIN_URL || 'http://127.0.0.1:8080';
(async () => {
  const [table, spec, shot] = process.argv.slice(2);
  const browser = await pw.chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox'] });
  try {
    const ctx = await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
    const page = await ctx.newPage();
    page.setDefaultTimeout(15000);
    page.on('dialog', (d) => { console.log('dialog: ' + d.message()); d.accept(); });
    await page.goto(base + '/order?table=' + table);
    await page.waitForSelector('.dish-card');
    for (const part of spec.split(',')) {
      const [id, qty] = part.split('x');
      for (let i = 0; i < Number(qty || 1); i++) await page.tap(`.dish-card[data-dish-id="${id}"] .plus`);
    }
    await page.tap('#cartSubmit');
    console.log('total ' + (await page.textContent('#confirmTotal')).trim());
    await page.tap('#btnSubmitOrder');
    await page.waitForSelector('#successDialog:not([hidden])');
    console.log('order ' + (await page.textContent('#successOrderNo')).trim());
    if (shot) await page.screenshot({ path: shot });
  } finally {
    await browser.close();
  }
})().catch((e) => { console.error(String(e)); process.exit(1); });
