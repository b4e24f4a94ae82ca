'use strict';
// The guest's ordering page. Everything shown from the server or the address goes in as text
// (createElement + textContent): names are typed by staff and the table comes from the URL.
(function () {
  const API_BASE = __API_BASE__;
  const TABLE_ID = __TABLE_ID__;
  const TABLE_TOKEN = __TABLE_TOKEN__;

  // The table as a number for the request bodies: at most 16 digits within the ids the station
  // hands out (up to 2^53 - 1, which a number holds exactly); anything else goes as null.
  const TABLE_NUM = /^-?\d{1,16}$/.test(TABLE_ID) && Number.isSafeInteger(Number(TABLE_ID))
    ? Number(TABLE_ID) : null;
  // A custom header on a cross-origin call needs a preflight the server does not grant it.
  const SAME_ORIGIN = (function () {
    try {
      return new URL(API_BASE, location.href).origin === location.origin;
    } catch (e) {
      return false;
    }
  })();

  const ALL = '全部';
  const ICONS = {
    '全部': '📋', '热菜': '🔥', '凉菜': '🥗', '汤类': '🍲', '主食': '🍚', '饮品': '🥤',
    '小吃': '🥪', '其他': '🍽️', '海鲜': '🦐', '烧烤': '🍢', '甜点': '🍰', '酒水': '🍷'
  };
  const STEPS = ['待制作', '制作中', '已出餐'];
  const STATUS_COLOURS = { '待制作': '#FFA502', '制作中': '#00D9A3', '已出餐': '#00B894' };
  // Closed one per step back, in this order.
  const DIALOGS = ['confirmDialog', 'successDialog', 'progressDialog', 'waiterDialog', 'ordersDialog'];

  let dishes = [];
  let categories = [];
  let selected = -1; // index into categories; -1 is 全部
  const cart = new Map(); // dish id -> {dish, count}
  let drawn = []; // the dish cards on screen: {dish, stepper, shown: the count drawn}
  let cartBarHidden = false;
  let orderId = null;
  let orderKey = null; // Idempotency-Key of the cart being confirmed
  let submitting = false;

  // ----- small helpers -----
  function byId(id) { return document.getElementById(id); }
  function textOf(v) { return v === null || v === undefined ? '' : String(v); }
  function num(v) { const n = Number(v); return Number.isFinite(n) ? n : 0; }
  function isObject(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }
  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = textOf(text);
    return node;
  }
  function button(className, text, onTap) {
    const b = el('button', className, text);
    b.type = 'button';
    b.addEventListener('click', onTap);
    return b;
  }
  function categoryOf(dish) { return dish.category === null || dish.category === undefined ? '其他' : String(dish.category); }
  function iconOf(category) { return Object.prototype.hasOwnProperty.call(ICONS, category) ? ICONS[category] : '🍽️'; }
  function cents(price) { return Math.round(num(price) * 100); }
  function wholeYuan(centsValue) { return Math.round(centsValue / 100); }
  function show(id) { byId(id).hidden = false; }
  function hide(id) { byId(id).hidden = true; }

  // One request. Never throws: {network: true} when no answer came, else the status and the
  // body when it is a JSON object (null for anything else, such as a plain-text 404).
  async function call(path, init) {
    let text;
    let status;
    try {
      const response = await fetch(API_BASE + path, init);
      status = response.status;
      text = await response.text();
    } catch (e) {
      return { network: true, status: 0, body: null };
    }
    let body = null;
    try {
      body = JSON.parse(text);
    } catch (e) {
      body = null;
    }
    return { network: false, status: status, body: isObject(body) ? body : null };
  }
  function succeeded(r) { return !r.network && r.body !== null && r.body.code === 0; }
  function postJson(path, value, extraHeaders) {
    const headers = { 'Content-Type': 'application/json' };
    if (extraHeaders) Object.assign(headers, extraHeaders);
    return call(path, { method: 'POST', headers: headers, body: JSON.stringify(value) });
  }
  function newKey() {
    const bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    return Array.from(bytes, function (b) { return (b < 16 ? '0' : '') + b.toString(16); }).join('');
  }
  const tablePath = '/api/table/' + encodeURIComponent(TABLE_ID);
  const tokenQuery = '?token=' + encodeURIComponent(TABLE_TOKEN);

  // ----- table and menu -----
  async function loadTable() {
    const r = await call(tablePath + '/info' + tokenQuery);
    if (!succeeded(r)) return;
    const name = isObject(r.body.data) ? textOf(r.body.data.name) : '';
    const chip = byId('tableChip');
    chip.textContent = '';
    chip.appendChild(el('span', 'live'));
    chip.appendChild(document.createTextNode(name || '桌号' + TABLE_ID));
  }

  async function loadMenu() {
    const r = await call('/api/menu');
    if (r.network) {
      const area = byId('dishArea');
      area.textContent = '';
      area.appendChild(el('div', 'failed', '菜单加载失败，请刷新重试'));
      return;
    }
    if (!succeeded(r)) return; // any other answer leaves the spinner
    const data = isObject(r.body.data) ? r.body.data : {};
    categories = Array.isArray(data.categories) ? data.categories.map(textOf) : [];
    dishes = Array.isArray(data.dishes) ? data.dishes.filter(isObject) : [];
    selected = -1;
    drawCategories();
    drawDishes();
  }

  function drawCategories() {
    const column = byId('categories');
    column.textContent = '';
    const counts = new Map();
    for (const dish of dishes) counts.set(categoryOf(dish), (counts.get(categoryOf(dish)) || 0) + 1);
    const entries = [{ index: -1, name: ALL, count: dishes.length }];
    categories.forEach(function (name, index) { entries.push({ index: index, name: name, count: counts.get(name) || 0 }); });
    for (const entry of entries) {
      const item = button('category' + (entry.index === selected ? ' selected' : ''), undefined, function () {
        selected = entry.index;
        drawCategories();
        drawDishes();
        byId('dishArea').scrollTop = 0;
      });
      item.appendChild(el('span', 'icon', iconOf(entry.name)));
      item.appendChild(el('span', 'name', entry.name));
      item.appendChild(el('span', 'count', entry.count + '道'));
      column.appendChild(item);
    }
  }

  function drawDishes() {
    const area = byId('dishArea');
    area.textContent = '';
    drawn = [];
    const name = selected < 0 ? ALL : categories[selected];
    const list = selected < 0 ? dishes : dishes.filter(function (d) { return categoryOf(d) === name; });
    area.appendChild(el('div', 'section-title', iconOf(name) + ' ' + name + ' (' + list.length + ')'));
    if (list.length === 0) {
      area.appendChild(el('div', 'empty', '暂无菜品'));
      return;
    }
    const grid = el('div', 'dish-grid');
    for (const dish of list) grid.appendChild(dishCard(dish));
    area.appendChild(grid);
  }

  function dishCard(dish) {
    const soldOut = Number(dish.is_sold_out) === 1;
    const card = el('div', 'dish-card' + (soldOut ? ' sold-out' : ''));
    card.dataset.dishId = textOf(dish.id);

    const icon = iconOf(categoryOf(dish));
    const picture = el('div', 'dish-pic');
    const image = textOf(dish.image_path);
    if (image) {
      const img = document.createElement('img');
      img.alt = '';
      img.loading = 'lazy';
      img.addEventListener('error', function () { picture.textContent = icon; }, { once: true });
      img.src = API_BASE + '/api/dish/image/' + encodeURIComponent(image);
      picture.appendChild(img);
    } else {
      picture.textContent = icon;
    }
    card.appendChild(picture);
    if (soldOut) card.appendChild(el('span', 'sold-label', '已售罄'));

    const body = el('div', 'dish-body');
    const name = el('div', 'dish-name');
    name.appendChild(el('span', 'text', dish.name));
    const level = Math.min(3, Math.max(0, Math.floor(num(dish.spicy_level))));
    if (level > 0) name.appendChild(el('span', 'spicy', ' ' + '🌶️'.repeat(level)));
    body.appendChild(name);
    const description = textOf(dish.description);
    if (description) body.appendChild(el('div', 'dish-desc', description));

    const foot = el('div', 'dish-foot');
    const price = el('span', 'dish-price', '¥' + num(dish.price));
    price.appendChild(el('span', 'unit', '/' + (textOf(dish.unit) || '份')));
    foot.appendChild(price);
    const stepper = el('div', 'stepper');
    if (!soldOut) {
      const item = { dish: dish, stepper: stepper, shown: -1 };
      drawStepper(item);
      drawn.push(item);
    }
    foot.appendChild(stepper);
    body.appendChild(foot);
    card.appendChild(body);
    return card;
  }

  function drawStepper(item) {
    const dish = item.dish;
    const box = item.stepper;
    const entry = cart.get(textOf(dish.id));
    item.shown = entry ? entry.count : 0;
    box.textContent = '';
    if (entry) {
      const minus = button('minus', '−', function () { changeCount(dish, -1); });
      minus.setAttribute('aria-label', '减少');
      box.appendChild(minus);
      box.appendChild(el('span', 'qty', entry.count));
    }
    const plus = button('plus', '+', function () { changeCount(dish, 1); });
    plus.setAttribute('aria-label', '增加');
    box.appendChild(plus);
  }

  // ----- cart -----
  function changeCount(dish, delta) {
    const key = textOf(dish.id);
    const entry = cart.get(key);
    if (delta > 0) {
      if (Number(dish.is_sold_out) === 1) return;
      if (entry) entry.count += 1;
      else cart.set(key, { dish: dish, count: 1 });
      cartBarHidden = false;
    } else {
      if (!entry) return;
      entry.count -= 1;
      if (entry.count <= 0) cart.delete(key);
    }
    orderKey = null; // a changed cart is another order
    redrawDishes();
    drawCart();
  }

  // Brings every card on screen up to the cart; only cards whose count changed are touched.
  function redrawDishes() {
    for (const item of drawn) {
      const entry = cart.get(textOf(item.dish.id));
      if ((entry ? entry.count : 0) !== item.shown) drawStepper(item);
    }
  }

  function cartSums() {
    let count = 0;
    let total = 0;
    for (const entry of cart.values()) {
      count += entry.count;
      total += cents(entry.dish.price) * entry.count;
    }
    return { count: count, yuan: wholeYuan(total) };
  }

  function drawCart() {
    const sums = cartSums();
    byId('cartCount').textContent = sums.count + ' 道菜';
    byId('cartTotal').textContent = '¥' + sums.yuan;
    byId('cartBadge').textContent = String(sums.count);
    byId('btnCart').hidden = sums.count === 0;
    byId('cartBar').hidden = sums.count === 0 || cartBarHidden;
  }

  function openConfirm() {
    if (cart.size === 0) return;
    const lines = byId('confirmLines');
    lines.textContent = '';
    for (const entry of cart.values()) {
      const row = el('div', 'confirm-line');
      row.appendChild(el('span', 'name', entry.dish.name));
      row.appendChild(el('span', 'qty', '×' + entry.count));
      row.appendChild(el('span', 'sum', '¥' + wholeYuan(cents(entry.dish.price) * entry.count)));
      lines.appendChild(row);
    }
    byId('confirmTotal').textContent = '合计: ¥' + cartSums().yuan;
    show('confirmDialog');
  }

  async function submitOrder() {
    if (submitting || cart.size === 0) return;
    submitting = true;
    const submit = byId('btnSubmitOrder');
    submit.disabled = true;
    try {
      const items = [];
      for (const entry of cart.values()) {
        const id = Number(entry.dish.id);
        items.push({ menu_item_id: Number.isInteger(id) ? id : null, quantity: entry.count });
      }
      // A retry of this cart after a lost answer carries the same key, so the station
      // answers it from the first order instead of taking it twice.
      let headers = null;
      if (SAME_ORIGIN) {
        if (!orderKey) orderKey = newKey();
        headers = { 'Idempotency-Key': orderKey };
      }
      const r = await postJson('/api/order', { table_id: TABLE_NUM, items: items, table_token: TABLE_TOKEN }, headers);
      if (r.network) {
        window.alert('网络错误，请重试');
        return;
      }
      orderKey = null; // answered: the next tap is a new request
      if (!succeeded(r)) {
        const message = textOf(r.body && r.body.message);
        window.alert(message || '下单失败');
        return;
      }
      const data = isObject(r.body.data) ? r.body.data : {};
      cart.clear();
      const id = data.order_id !== undefined && data.order_id !== null ? data.order_id : data.id;
      orderId = id === undefined || id === null ? null : id;
      const number = textOf(data.order_no) || textOf(orderId);
      byId('successOrderNo').textContent = '订单号: ' + number;
      hide('confirmDialog');
      show('successDialog');
      drawCart();
      redrawDishes();
      refreshStatus();
    } finally {
      submitting = false;
      submit.disabled = false;
    }
  }

  // ----- order progress -----
  async function track() {
    if (orderId === null) return null;
    const id = orderId;
    const r = await call('/api/order/track?id=' + encodeURIComponent(textOf(id)));
    if (id !== orderId || !succeeded(r) || !isObject(r.body.data)) return null;
    return r.body.data;
  }

  async function openProgress() {
    const order = await track();
    if (!order) return;
    const status = textOf(order.kitchen_status) || STEPS[0];
    const current = Math.max(0, STEPS.indexOf(status));
    const box = byId('progressSteps');
    box.textContent = '';
    STEPS.forEach(function (name, i) {
      const step = el('div', 'step' + (i < current ? ' done' : i === current ? ' current' : ''));
      step.appendChild(el('span', 'dot', i < current ? '✓' : String(i + 1)));
      step.appendChild(el('span', 'label', name));
      box.appendChild(step);
    });
    const amount = order.total_amount === null || order.total_amount === undefined || order.total_amount === '' ? 0 : order.total_amount;
    byId('progressAmount').textContent = '订单金额: ¥' + textOf(amount);
    hide('successDialog');
    show('progressDialog');
  }

  async function refreshStatus() {
    const order = await track();
    if (!order) return;
    const status = textOf(order.kitchen_status) || STEPS[0];
    const bar = byId('statusBar');
    bar.textContent = '';
    bar.appendChild(document.createTextNode('📦 订单进度: '));
    const bold = el('b', 'state', status);
    if (STATUS_COLOURS[status]) bold.style.color = STATUS_COLOURS[status];
    bar.appendChild(bold);
    bar.appendChild(document.createTextNode(' — 点击查看详情'));
    bar.hidden = false;
    byId('readyStrip').hidden = status !== '已出餐';
  }

  // ----- my orders, waiter -----
  async function openMyOrders() {
    const r = await call(tablePath + '/orders' + tokenQuery);
    const list = byId('orderList');
    list.textContent = '';
    const orders = succeeded(r) && Array.isArray(r.body.data) ? r.body.data.filter(isObject) : [];
    if (r.network) {
      list.appendChild(el('div', 'empty', '加载失败'));
    } else if (orders.length === 0) {
      list.appendChild(el('div', 'empty', '暂无订单'));
    } else {
      for (const order of orders) {
        const row = el('div', 'order-row');
        row.appendChild(el('span', 'no', textOf(order.order_no) || '订单#' + textOf(order.id)));
        const status = textOf(order.kitchen_status) || STEPS[0];
        const state = el('span', 'state', status);
        if (STATUS_COLOURS[status]) state.style.color = STATUS_COLOURS[status];
        row.appendChild(state);
        const total = order.total_amount === null || order.total_amount === undefined || order.total_amount === '' ? 0 : order.total_amount;
        row.appendChild(el('span', 'money', '¥' + textOf(total)));
        list.appendChild(row);
      }
    }
    show('ordersDialog');
  }

  async function callWaiter() {
    await postJson('/api/call-waiter', { table_id: TABLE_NUM });
    show('waiterDialog'); // whatever the answer
  }

  // ----- wiring -----
  byId('cartSubmit').addEventListener('click', openConfirm);
  byId('btnCart').addEventListener('click', function () {
    cartBarHidden = !cartBarHidden;
    drawCart();
  });
  byId('btnSubmitOrder').addEventListener('click', submitOrder);
  byId('btnBackToMenu').addEventListener('click', function () { hide('confirmDialog'); });
  byId('btnShowProgress').addEventListener('click', openProgress);
  byId('btnContinue').addEventListener('click', function () { hide('successDialog'); });
  byId('btnCloseProgress').addEventListener('click', function () { hide('progressDialog'); });
  byId('btnWaiterOk').addEventListener('click', function () { hide('waiterDialog'); });
  byId('btnCloseOrders').addEventListener('click', function () { hide('ordersDialog'); });
  byId('btnMyOrders').addEventListener('click', openMyOrders);
  byId('btnCallWaiter').addEventListener('click', callWaiter);
  byId('statusBar').addEventListener('click', openProgress);

  // Going back closes the first open dialog and never leaves the page.
  history.pushState({ order: 1 }, '', location.href);
  history.pushState({ order: 2 }, '', location.href);
  window.addEventListener('popstate', function () {
    const open = DIALOGS.find(function (id) { return !byId(id).hidden; });
    if (open) hide(open);
    history.pushState({ order: 2 }, '', location.href);
  });

  loadMenu();
  loadTable();
  setInterval(function () {
    if (orderId !== null) refreshStatus();
  }, 30000);
})();
