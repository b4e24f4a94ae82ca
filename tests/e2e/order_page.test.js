'use strict';
// The guests' ordering page in headless Chromium, on a phone-sized touch screen, against the
// real station program: menu, cart, order, kitchen progress, my orders, waiter call, going
// back, a lost answer retried, and text that looks like markup.
//
//   node order_page.test.js <station_fixture program> <artifact folder>
//
// Exits 77 (skipped) when Chromium or the node packages are missing, 1 under CI.

const assert = require('assert/strict');
const { browserPieces, skipOrFail, launchBrowser, Station, EventStream, artifactPath } = require('./station');

const [fixtureProgram, artifactFolder] = process.argv.slice(2);
if (!fixtureProgram || !artifactFolder) {
  console.error('usage: node order_page.test.js <station_fixture> <artifact folder>');
  process.exit(2);
}

const MARKUP_TABLE = '<b>雅间</b>"\'&amp;';
const MARKUP_DISH = '<img src=x onerror="window.__injected=1">🍤"&';
const MARKUP_CATEGORY = '<script>window.__injected=2</script>';
const LONG_NAME = '秘制酱香慢火精炖农家散养土鸡配时令野生菌菇砂锅煲';
const LONG_DESCRIPTION = '选用农家散养土鸡，配以云南野生菌菇，文火慢炖四个小时，汤色金黄，鸡肉鲜嫩，菌香浓郁，'.repeat(4);

let passed = 0;
function ok(name) {
  passed += 1;
  console.log('ok ' + passed + ' - ' + name);
}

async function seed(station) {
  const ids = {
    soldOut: await station.addDish({ name: '清蒸石斑鱼', category: '海鲜', price: 168, unit: '条', is_available: 1, is_sold_out: 1 }),
    spicy: await station.addDish({ name: '水煮牛肉', category: '热菜', price: 58, is_available: 1, spicy_level: 5 }),
    markup: await station.addDish({ name: MARKUP_DISH, category: MARKUP_CATEGORY, price: 12.5, unit: '<i>碟</i>', is_available: 1 }),
    long: await station.addDish({ name: LONG_NAME, category: '热菜', price: 12.3, description: LONG_DESCRIPTION, is_available: 1 }),
  };
  const table = await station.addTable({ name: MARKUP_TABLE, capacity: 4, area: '大厅', status: '空闲' });
  return { ids, table };
}

// The text of an element, or null when it is hidden.
function visibleText(page, selector) {
  return page.evaluate((s) => {
    const node = document.querySelector(s);
    return node && !node.closest('[hidden]') ? node.textContent : null;
  }, selector);
}

const card = (id) => `.dish-card[data-dish-id="${id}"]`;

async function run(playwright, station, stream) {
  const { ids, table } = await seed(station);
  const menu = (await station.getJson('/api/menu')).data;
  const orderUrl = station.base + '/order?table=' + table;

  const browser = await launchBrowser(playwright);
  try {
    const context = await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true, deviceScaleFactor: 2 });
    const page = await context.newPage();
    const pageErrors = [];
    const dialogs = [];
    page.on('pageerror', (e) => pageErrors.push(e.message));
    page.on('dialog', (d) => { dialogs.push(d.message()); d.accept(); });
    await page.clock.install();

    await page.goto(orderUrl);
    await page.waitForSelector('.dish-card');
    await page.waitForFunction(() => document.getElementById('tableChip').textContent !== '桌号加载中...');

    // Header chip, categories with their counts, two columns.
    assert.equal(await page.textContent('#tableChip'), MARKUP_TABLE);
    const entries = await page.$$eval('.category', (nodes) => nodes.map((n) => [n.querySelector('.name').textContent, n.querySelector('.count').textContent]));
    const expected = [['全部', menu.dishes.length + '道']].concat(menu.categories.map((c) => [c, menu.dishes.filter((d) => (d.category === null ? '其他' : d.category) === c).length + '道']));
    assert.deepEqual(entries, expected);
    const columns = await page.$$eval('.dish-card', (cards) => new Set(cards.map((c) => Math.round(c.getBoundingClientRect().left))).size);
    assert.equal(columns, 2);
    ok('chip shows the table name, categories their counts, dishes two columns');

    // Markup stays text: no dialog, no injected element or script, literal names.
    assert.equal(await page.textContent(card(ids.markup) + ' .dish-name .text'), MARKUP_DISH);
    assert.equal(await page.textContent(card(ids.markup) + ' .unit'), '/<i>碟</i>');
    assert.ok(entries.some(([name]) => name === MARKUP_CATEGORY));
    assert.equal(await page.evaluate(() => window.__injected), undefined);
    assert.equal(await page.locator('img[src="x"], b, i, [onerror]').count(), 0);
    assert.equal(await page.locator('script').count(), 1);
    await page.tap('.category:has-text("' + 'window.__injected=2' + '")');
    assert.equal(await page.textContent('.section-title'), '🍽️ ' + MARKUP_CATEGORY + ' (1)');
    await page.tap('.category >> nth=0');
    assert.deepEqual(dialogs, []);
    ok('markup in table, dish, unit and category names appears literally');

    // Spicy level 5 shows three peppers; the long name and description keep the grid.
    assert.equal(await page.textContent(card(ids.spicy) + ' .spicy'), ' 🌶️🌶️🌶️');
    const longCard = await page.$eval(card(ids.long), (c) => {
      const d = c.querySelector('.dish-desc');
      return { clipped: d.scrollWidth > d.clientWidth, width: c.getBoundingClientRect().width };
    });
    const widths = await page.$$eval('.dish-card', (cards) => cards.map((c) => c.getBoundingClientRect().width));
    assert.ok(longCard.clipped, 'the long description ends in an ellipsis');
    assert.ok(widths.every((w) => Math.abs(w - longCard.width) < 1), 'every card keeps the column width');
    ok('spicy level above 3 shows three peppers; long texts keep the grid');

    // A sold-out dish cannot be added.
    assert.equal(await page.textContent(card(ids.soldOut) + ' .sold-label'), '已售罄');
    assert.equal(await page.locator(card(ids.soldOut) + ' button').count(), 0);
    await page.locator(card(ids.soldOut)).tap({ force: true });
    assert.equal(await visibleText(page, '#cartBar'), null);
    ok('a sold-out dish cannot be added');

    // "+" and "−": count and whole-yuan total.
    await page.tap(card(ids.markup) + ' .plus');
    await page.tap(card(ids.markup) + ' .plus');
    assert.equal(await visibleText(page, '#cartCount'), '2 道菜');
    assert.equal(await visibleText(page, '#cartTotal'), '¥25');
    await page.tap(card(ids.long) + ' .plus');
    assert.equal(await visibleText(page, '#cartTotal'), '¥37');
    assert.equal(await visibleText(page, '#cartBadge'), '3');
    await page.tap(card(ids.long) + ' .minus');
    assert.equal(await visibleText(page, '#cartCount'), '2 道菜');
    assert.equal(await visibleText(page, '#cartTotal'), '¥25');
    assert.equal(await page.textContent(card(ids.markup) + ' .qty'), '2');
    ok('"+" and "−" change the cart bar count and its total in whole yuan');

    // Confirm and order.
    await page.tap('#cartSubmit');
    assert.equal(await visibleText(page, '#confirmTotal'), '合计: ¥25');
    assert.equal(await visibleText(page, '.confirm-line .name'), MARKUP_DISH);
    const since = stream.events.length;
    await page.tap('#btnSubmitOrder');
    await page.waitForSelector('#successDialog:not([hidden])');
    const newOrder = (await stream.waitFor('new_order', since)).data;
    assert.equal(await visibleText(page, '#successOrderNo'), '订单号: ' + newOrder.order_no);
    assert.equal(await page.isVisible('#cartBar'), false);
    assert.equal(newOrder.table_name, MARKUP_TABLE);
    ok('选好了 then 确认下单 give 下单成功！ with the order number; the stream gets new_order');

    // Progress: 待制作, then 已出餐 after the kitchen and one 30 s tick.
    await page.waitForSelector('#statusBar:not([hidden])');
    assert.equal(await page.textContent('#statusBar .state'), '待制作');
    await page.tap('#btnContinue');
    await station.command('kitchen ' + newOrder.order_id + ' 已出餐');
    assert.equal(await page.textContent('#statusBar .state'), '待制作');
    await page.clock.runFor(30000);
    await page.waitForFunction(() => document.querySelector('#statusBar .state').textContent === '已出餐');
    assert.equal(await visibleText(page, '#readyStrip'), '🎉 您的菜品已出餐，请稍候上菜');
    await page.tap('#statusBar');
    await page.waitForSelector('#progressDialog:not([hidden])');
    assert.deepEqual(await page.$$eval('#progressSteps .step', (s) => s.map((n) => n.className)), ['step done', 'step done', 'step current']);
    await page.screenshot({ path: artifactPath(artifactFolder, 'order_page.png') });
    await page.tap('#btnCloseProgress');
    ok('status bar shows 待制作, then 已出餐 and the 出餐 strip after the kitchen and 30 s');

    // My orders.
    await page.tap('#btnMyOrders');
    await page.waitForSelector('#ordersDialog:not([hidden])');
    const rows = await page.$$eval('.order-row', (r) => r.map((n) => [n.querySelector('.no').textContent, n.querySelector('.state').textContent]));
    assert.deepEqual(rows, [[newOrder.order_no, '已出餐']]);
    ok('我的订单 lists the order');

    // Going back closes the open dialog and stays on the page, with or without a dialog.
    await page.goBack();
    await page.waitForSelector('#ordersDialog', { state: 'hidden' });
    await page.goBack();
    assert.equal(page.url(), orderUrl);
    assert.equal(await page.isVisible('.dish-card >> nth=0'), true);
    ok('going back closes an open dialog and stays on /order');

    // Waiter call.
    const beforeCall = stream.events.length;
    await page.tap('#btnCallWaiter');
    await page.waitForSelector('#waiterDialog:not([hidden])');
    assert.equal(await page.textContent('#waiterDialog h2'), '已呼叫服务员');
    const call = (await stream.waitFor('call_waiter', beforeCall)).data;
    assert.equal(call.table_name, MARKUP_TABLE);
    assert.equal(call.table_id, table);
    await page.tap('#btnWaiterOk');
    ok('呼叫服务员 shows 已呼叫服务员; the stream gets call_waiter with the table name');

    // A lost answer: the station takes the first try, the phone never hears it; the retry
    // carries the same key and is answered from the first, so nothing is ordered twice.
    const keys = [];
    let inFlightDisabled = null;
    await page.route('**/api/order', async (route) => {
      keys.push(route.request().headers()['idempotency-key']);
      if (keys.length === 1) {
        await route.fetch();
        await route.abort('connectionreset');
      } else {
        inFlightDisabled = await page.locator('#btnSubmitOrder').isDisabled();
        await route.continue();
      }
    });
    const newOrdersBefore = stream.count('new_order');
    await page.tap(card(ids.spicy) + ' .plus');
    await page.tap('#cartSubmit');
    await page.tap('#btnSubmitOrder');
    await page.waitForFunction(() => !document.getElementById('btnSubmitOrder').disabled);
    assert.deepEqual(dialogs, ['网络错误，请重试']);
    assert.equal(await page.isVisible('#confirmDialog'), true, 'the cart waits for a retry');
    await page.tap('#btnSubmitOrder');
    await page.waitForSelector('#successDialog:not([hidden])');
    assert.equal(keys.length, 2);
    assert.match(keys[0], /^[0-9a-f]{32}$/);
    assert.equal(keys[1], keys[0]);
    assert.equal(inFlightDisabled, true, '确认下单 takes no second tap while in flight');
    // Appended to the open order: the answer names that order by its own number.
    assert.equal(await visibleText(page, '#successOrderNo'), '订单号: ' + newOrder.order_no);
    const tracked = (await station.getJson('/api/order/track?id=' + newOrder.order_id)).data;
    assert.deepEqual(tracked.items.filter((i) => i.dish_name === '水煮牛肉').map((i) => i.quantity), [1]);
    assert.equal(stream.count('new_order'), newOrdersBefore);
    await page.unroute('**/api/order');
    ok('a retry after a lost answer orders nothing twice');

    assert.deepEqual(pageErrors, []);
    ok('no uncaught error reached the console');
    console.log('screenshot: ' + artifactPath(artifactFolder, 'order_page.png'));
    return table;
  } finally {
    await browser.close();
  }
}

// Answers the station could give, forced with page.route: each shows the page's own text, and
// none raises an uncaught error.
const PLAIN_500 = { status: 500, contentType: 'text/plain; charset=utf-8', body: 'Internal Server Error' };
const PLAIN_404 = { status: 404, contentType: 'text/plain; charset=utf-8', body: 'Route not found' };
const json = (value) => ({ status: 200, contentType: 'application/json', body: JSON.stringify(value) });
const NULL_DISH = { id: 900, name: null, price: null, category: null, description: null, spicy_level: null, image_path: null, is_sold_out: null, unit: null };
const SPINNER = '菜单加载中...';

async function orderTap(page) {
  await page.tap('.dish-card .plus');
  await page.tap('#cartSubmit');
  await page.tap('#btnSubmitOrder');
  await page.waitForFunction(() => !document.getElementById('btnSubmitOrder').disabled);
}
const dishAreaText = (page) => page.textContent('#dishArea');
async function openDialog(page, button, dialog) {
  await page.tap(button);
  await page.waitForSelector(dialog + ':not([hidden])');
}

const FAILURE_CASES = [
  { name: 'menu, no answer', path: '/api/menu', answer: 'abort', read: dishAreaText, expect: '菜单加载失败，请刷新重试' },
  { name: 'menu, plain-text 500', path: '/api/menu', answer: PLAIN_500, read: dishAreaText, expect: SPINNER },
  { name: 'menu, code -1', path: '/api/menu', answer: json({ code: -1, message: '服务器内部错误' }), read: dishAreaText, expect: SPINNER },
  { name: 'menu, slow answer', path: '/api/menu', answer: 'slow', read: dishAreaText, expect: SPINNER },
  {
    name: 'menu, null fields', path: '/api/menu', answer: json({ code: 0, data: { categories: ['其他'], dishes: [NULL_DISH] } }),
    read: (page) => page.$eval('.dish-card', (c) => [c.querySelector('.dish-pic').textContent, c.querySelector('.dish-name').textContent, c.querySelector('.dish-price').textContent, !!c.querySelector('.dish-desc')]),
    expect: ['🍽️', '', '¥0/份', false],
  },
  { name: 'order, refusal with message', path: '/api/order', answer: json({ code: -1, message: '<b>当前未开班，请先开班再下单</b>', data: null }), act: orderTap, dialogs: ['<b>当前未开班，请先开班再下单</b>'] },
  { name: 'order, refusal without message', path: '/api/order', answer: json({ code: -1 }), act: orderTap, dialogs: ['下单失败'] },
  { name: 'order, plain-text 404', path: '/api/order', answer: PLAIN_404, act: orderTap, dialogs: ['下单失败'] },
  { name: 'order, no answer', path: '/api/order', answer: 'abort', act: orderTap, dialogs: ['网络错误，请重试'] },
  {
    name: 'my orders, no answer', path: '/orders', answer: 'abort',
    act: (page) => openDialog(page, '#btnMyOrders', '#ordersDialog'), read: (page) => visibleText(page, '#orderList'), expect: '加载失败',
  },
  {
    name: 'my orders, plain-text 500', path: '/orders', answer: PLAIN_500,
    act: (page) => openDialog(page, '#btnMyOrders', '#ordersDialog'), read: (page) => visibleText(page, '#orderList'), expect: '暂无订单',
  },
  {
    name: 'waiter call, plain-text 500', path: '/api/call-waiter', answer: PLAIN_500,
    act: (page) => openDialog(page, '#btnCallWaiter', '#waiterDialog'), read: (page) => visibleText(page, '#waiterDialog h2'), expect: '已呼叫服务员',
  },
];

async function failureAnswers(playwright, station, table) {
  const browser = await launchBrowser(playwright);
  try {
    const context = await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
    const page = await context.newPage();
    let errors = [];
    let dialogs = [];
    page.on('pageerror', (e) => errors.push(e.message));
    page.on('dialog', (d) => { dialogs.push(d.message()); d.accept(); });
    for (const c of FAILURE_CASES) {
      errors = [];
      dialogs = [];
      let release = null;
      let answered;
      const routed = new Promise((resolve) => { answered = resolve; });
      await page.unrouteAll({ behavior: 'ignoreErrors' });
      await page.route((url) => url.pathname.endsWith(c.path), async (route) => {
        if (c.answer === 'abort') await route.abort('connectionrefused');
        else if (c.answer === 'slow') release = () => route.continue();
        else await route.fulfill(c.answer);
        answered();
      });
      const started = Date.now();
      await page.goto(station.base + '/order?table=' + table);
      if (c.path !== '/api/menu') await page.waitForSelector('.dish-card');
      if (c.act) await c.act(page);
      await routed;
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50))); // the page reads the answer
      const seen = c.read ? await c.read(page) : null;
      if (c.read) assert.deepEqual(typeof seen === 'string' ? seen.trim() : seen, c.expect, c.name);
      assert.deepEqual(dialogs, c.dialogs || [], c.name);
      if (release) {
        release();
        await page.waitForSelector('.dish-card'); // the slow menu still arrives
      }
      assert.deepEqual(errors, [], c.name);
      if (process.env.E2E_TIMES) console.log('  ' + c.name + ': ' + (Date.now() - started) + ' ms');
    }

    // A table parameter that tries to end the script stays a string: the page works, the chip
    // keeps waiting (no such table), nothing runs.
    await page.unrouteAll({ behavior: 'ignoreErrors' });
    errors = [];
    await page.goto(station.base + '/order?table=%3C/script%3E%3Cscript%3Ewindow.__injected=3%3C/script%3E__TABLE_ID__');
    await page.waitForSelector('.dish-card');
    await page.waitForLoadState('networkidle');
    assert.equal(await page.evaluate(() => window.__injected), undefined);
    assert.equal(await page.textContent('#tableChip'), '桌号加载中...');
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
  }
  ok('failed, refused, non-JSON, slow and null-field answers show the page\'s texts (' + FAILURE_CASES.length + ' cases); a markup table parameter stays text');
}

(async () => {
  const { playwright, missing } = browserPieces();
  if (missing.length) skipOrFail(missing);
  const station = await Station.start(fixtureProgram);
  const stream = new EventStream(station.base);
  let failed = false;
  try {
    await stream.opened;
    const table = await run(playwright, station, stream);
    await failureAnswers(playwright, station, table);
  } catch (e) {
    failed = true;
    console.error('not ok - ' + (e.stack || e));
    console.error('station log (tail):\n' + station.log.join('').split('\n').slice(-30).join('\n'));
  } finally {
    stream.close();
    await station.stop();
  }
  console.log(`${passed} passed, ${failed ? 1 : 0} failed`);
  process.exit(failed ? 1 : 0);
})();
