// The purchase: amount, payment methods and the currency rule, the order's
// payment step with its QR code, the poll, the forms, the paid panel and
// the copy buttons, in chromium over the fake shell.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const QRCode = require('qrcode');
const { Browser, T0, iso } = require('./harness.js');
const { service, NETWORK, until, eventually, signedIn, text, hidden } = require('./views_fixture.js');

let browser;
test.before(async () => { browser = await Browser.launch(); });
test.after(() => browser.close());

const ADDRESS = '0x5a1c0ffee0ddba11c0de5eed0fca7f00d5a1a2b3';

const ORDERS = {
  usdt: {
    id: 'ord_1', gb: 5, amount_usd: '25.00', method: 'usdt', currency: 'USDT', amount: '25.00',
    status: 'pending', created_at: iso(T0), expires_at: iso(T0 + 3600e3), paid_at: null,
    wallet_usd: '0.00', transfer: null, pay: { address: ADDRESS, network: 'BEP20', amount: '25.00' },
  },
  shamcash: {
    id: 'ord_2', gb: 10, amount_usd: '50.00', method: 'shamcash', currency: 'USD', amount: '50.00',
    status: 'pending', created_at: iso(T0), expires_at: iso(T0 + 3600e3), paid_at: null,
    wallet_usd: '0.00', transfer: null, pay: { to: 'SC-100200', amount: '50.00', currency: 'USD', name: 'Kavel Store' },
  },
  syriatel: {
    id: 'ord_3', gb: 1, amount_usd: '5.00', method: 'syriatel', currency: 'SYP', amount: '75000',
    status: 'pending', created_at: iso(T0), expires_at: iso(T0 + 3600e3), paid_at: null,
    wallet_usd: '0.00', transfer: null, pay: { to: '0933000000', amount: '75000', currency: 'SYP' },
  },
};
const orderOf = (method, over = {}) => ({ ...ORDERS[method], ...over });

const METHODS = [
  { method: 'usdt', available: true, currencies: ['USDT'] },
  { method: 'shamcash', available: true, currencies: ['USD', 'SYP'] },
  { method: 'syriatel', available: true, currencies: ['SYP'] },
];

const state = (kv) => kv.probe(() => window.__kvProbe.buy.state());
const view = (kv) => kv.probe(() => window.__kvProbe.state().view);
const openBuy = (kv, o, from) => kv.probe(([x, f]) => window.__kvProbe.buy.openBuy(x, f), [o, from]);
const shown = (kv, ids) => kv.probe((list) => Object.fromEntries(list.map((id) => [id, !document.getElementById(id).hasAttribute('hidden')])), ids);
const errOf = (kv, form) => kv.probe((f) => document.querySelector(`#${f} .err`).textContent, form);
const checkedMethods = (kv) => kv.probe(() => Array.from(document.querySelectorAll('#methods input'))
  .map((i) => (i.checked ? `[${i.value}]` : i.value)));

function shop(extra = {}) {
  return service({
    'GET /api/me': { email: 'sam@example.com', balance_bytes: 10e9 },
    'GET /api/payment-methods': METHODS,
    ...extra,
  });
}

test('step 1: 5 GB by default, the total, and the choice kept for the next opening', async () => {
  const svc = shop();
  const kv = await signedIn(browser, { svc });
  await kv.page.click('#topup');
  const pressed = () => kv.probe(() => Array.from(document.querySelectorAll('#gb > button'))
    .filter((b) => b.getAttribute('aria-pressed') === 'true').map((b) => b.textContent));
  assert.deepEqual(await pressed(), ['5 GB']);
  assert.deepEqual([await text(kv, 'total'), await text(kv, 'step-no'), await text(kv, 'step-name')],
    ['$25.00', 'Step 1 of 3', 'Amount']);
  assert.equal(await kv.probe(() => document.getElementById('step').getAttribute('data-step')), '1');
  await kv.page.click('#gb > [data-gb="50"]');
  assert.deepEqual([await pressed(), await text(kv, 'total')], [['50 GB'], '$250.00']);
  await kv.page.click('#s1-next');
  assert.deepEqual([await text(kv, 'step-no'), await text(kv, 'step-name')], ['Step 2 of 3', 'Payment method']);
  await kv.page.click('#buy-close');
  assert.equal(await view(kv), 'home');
  await kv.page.click('#topup');
  assert.deepEqual([await pressed(), await text(kv, 'total')], [['50 GB'], '$250.00']);
  await kv.close();
});

test('step 2: only available known methods, in the service order, the last choice preselected', async () => {
  const svc = shop({
    'GET /api/payment-methods': [
      { method: 'paypal', available: true, currencies: ['USD'] },
      { method: 'syriatel', available: false, currencies: ['SYP'] },
      { method: 'shamcash', available: true, currencies: ['USD', 'SYP'] },
      { method: '__proto__', available: true },
      { method: 'usdt', available: 'yes' },
      { method: 'usdt', available: true, currencies: ['USDT'] },
      null,
      { method: 'syriatel', available: true, currencies: ['SYP'] },
    ],
  });
  const kv = await signedIn(browser, { svc });
  await kv.page.click('#topup');
  await kv.page.click('#s1-next');
  await until(kv, () => !document.getElementById('s2-next').disabled);
  assert.deepEqual(await checkedMethods(kv), ['[shamcash]', 'usdt', 'syriatel']);
  assert.deepEqual(await kv.probe(() => Array.from(document.querySelectorAll('#methods .pay-logo'))
    .map((i) => [i.getAttribute('src'), i.alt])),
  [['img/pay/shamcash.svg', 'ShamCash'], ['img/pay/usdt.svg', 'USDT'], ['img/pay/syriatel.svg', 'Syriatel Cash']]);
  await kv.page.click('#methods label:nth-child(3)');
  await kv.page.click('#s2-prev');
  await kv.page.click('#s1-next');
  await until(kv, () => !document.getElementById('s2-next').disabled);
  assert.deepEqual(await checkedMethods(kv), ['shamcash', 'usdt', '[syriatel]']);
  assert.equal(svc.requests('GET /api/payment-methods').length, 2, 'every entry loads again');

  // The last choice gone from the list: the first row.
  svc.table['GET /api/payment-methods'] = METHODS.filter((m) => m.method !== 'syriatel');
  await kv.page.click('#s2-prev');
  await kv.page.click('#s1-next');
  await until(kv, () => !document.getElementById('s2-next').disabled);
  assert.deepEqual(await checkedMethods(kv), ['[usdt]', 'shamcash']);

  const failures = [
    [NETWORK, 'Cannot reach the server. Check your internet connection.'],
    [[500, null], 'Something went wrong. Try again.'],
    [[], 'No payment method is available right now.'],
    [[{ method: 'usdt', available: false }, { method: 'card', available: true }], 'No payment method is available right now.'],
    [{ methods: METHODS }, 'No payment method is available right now.'],
  ];
  for (const [answer, line] of failures) {
    svc.table['GET /api/payment-methods'] = () => answer;
    await kv.page.click('#s2-prev');
    await kv.page.click('#s1-next');
    await until(kv, () => document.getElementById('methods-load').hidden);
    assert.equal(await text(kv, 's2-err'), line);
    assert.deepEqual(await shown(kv, ['methods']), { methods: false });
    assert.equal(await kv.probe(() => document.getElementById('s2-next').disabled), true);
  }
  await kv.close();
});

test('the order request names a currency only for a method that also takes dollars', async () => {
  const cases = [
    [['USD', 'SYP'], 'USD'],
    [['SYP', 'USD'], 'USD'],
    [['SYP'], null],
    [['USD'], null],
    [['USDT', 'SYP'], null],
    [undefined, null],
  ];
  const svc = shop({ 'POST /api/orders': () => [400, { error: 'currency_invalid' }] });
  const kv = await signedIn(browser, { svc });
  await kv.page.click('#topup');
  for (const [currencies, want] of cases) {
    svc.table['GET /api/payment-methods'] = [{ method: 'shamcash', available: true, currencies }];
    await kv.page.click('#s1-next');
    await until(kv, () => !document.getElementById('s2-next').disabled);
    await kv.page.click('#s2-next');
    await until(kv, () => document.getElementById('s2-err').textContent !== '');
    const body = svc.requests('POST /api/orders').pop().body;
    const expected = want ? { gb: 5, method: 'shamcash', currency: want } : { gb: 5, method: 'shamcash' };
    assert.equal(JSON.stringify(body), JSON.stringify(expected), JSON.stringify(currencies));
    await kv.page.click('#s2-prev');
  }
  await kv.close();
});

test('creating the order: nothing without a method, busy while sent, the refusal on step 2', async () => {
  const held = [];
  const svc = shop({ 'POST /api/orders': () => new Promise((resolve) => held.push(resolve)) });
  const kv = await signedIn(browser, { svc });
  await kv.page.click('#topup');
  await kv.page.click('#s1-next');
  await until(kv, () => !document.getElementById('s2-next').disabled);
  await kv.probe(() => { document.querySelector('#methods input:checked').checked = false; });
  await kv.page.click('#s2-next');
  assert.equal(await text(kv, 's2-err'), 'Choose a payment method.');
  assert.equal(svc.requests('POST /api/orders').length, 0);

  await kv.page.click('#methods label:nth-child(2)');
  await kv.page.click('#s2-next');
  await eventually(() => held.length === 1, 'the order request');
  assert.deepEqual(await kv.probe(() => ({
    next: document.getElementById('s2-next').classList.contains('is-busy'),
    prev: document.getElementById('s2-prev').disabled,
    err: document.getElementById('s2-err').textContent,
  })), { next: true, prev: true, err: '' });
  held[0]([409, { error: 'rate_unavailable' }]);
  await until(kv, () => !document.getElementById('s2-prev').disabled);
  assert.equal(await text(kv, 's2-err'), 'The exchange rate is not available right now. Try again shortly.');
  assert.deepEqual(await kv.probe(() => ['s2-next', 's2-prev'].map((id) => document.getElementById(id).disabled)), [false, false]);
  assert.equal(await kv.probe(() => document.getElementById('step').getAttribute('data-step')), '2');

  await kv.page.click('#s2-next');
  await eventually(() => held.length === 2, 'the second order request');
  held[1]([201, orderOf('shamcash', { gb: 5 })]);
  await until(kv, () => document.getElementById('step').getAttribute('data-step') === '3');
  assert.deepEqual(await state(kv).then((s) => [s.lastStatus, s.methodChoice]), ['pending', 'shamcash']);
  await kv.close();
});

test('step 3 shows each method\'s payment details and the state line', async () => {
  const cases = [
    ['usdt without a network', orderOf('usdt', { pay: { address: ADDRESS, amount: '25.00' } }), {
      shown: { 'pay-usdt': true, 'pay-wallet': false, 'f-ref': false, 'tx-box': true, 's3-new': false },
      values: { 'u-amount': '25.00 USDT', 'u-network': 'BEP20', 'u-address': ADDRESS },
      payText: 'The payment shows up here by itself when it arrives. Time left: 60 min.',
    }],
    ['shamcash without a name or currency of its own', orderOf('shamcash', { pay: { to: 'SC-1', amount: '50.00' } }), {
      shown: { 'pay-usdt': false, 'pay-wallet': true, 'w-name-row': false, 'f-ref': true, 'tx-box': false },
      values: { 'w-amount': '$50.00', 'w-to': 'SC-1', 'w-to-label': 'ShamCash account' },
      payText: 'Time left: 60 min.',
    }],
    ['shamcash with a name', orderOf('shamcash'), {
      shown: { 'w-name-row': true },
      values: { 'w-name': 'Kavel Store', 'w-to': 'SC-100200' },
    }],
    ['syriatel in pounds, part paid from the wallet', orderOf('syriatel', { wallet_usd: '2.50', pay: { to: '0933000000' } }), {
      shown: { 'pay-wallet': true, 'w-name-row': false },
      values: { 'w-amount': '75,000 SYP', 'w-to-label': 'Syriatel Cash number' },
      payText: '$2.50 of $5.00 received. Time left: 60 min.',
    }],
    ['a transfer being checked', orderOf('syriatel', { transfer: { state: 'checking' } }), {
      payText: 'Checking the transaction…', cls: 'pay-state st-pending', wait: true,
    }],
    ['review', orderOf('shamcash', { status: 'review', transfer: { state: 'checking' } }), {
      shown: { 'f-ref': false, 's3-new': false },
      payText: 'Your payment is being checked. The balance is added once it is confirmed.', cls: 'pay-state st-review', wait: true,
    }],
    ['review the provider could not answer', orderOf('usdt', { status: 'review', transfer: { reason: 'unknown_result' } }), {
      shown: { 'tx-box': false },
      payText: 'We cannot check it right now. We will try again automatically.',
    }],
    ['expired', orderOf('usdt', { status: 'expired', pay: null }), {
      shown: { 'pay-usdt': false, 'pay-wallet': false, 'tx-box': false, 's3-new': true },
      payText: 'This order has expired. Start a new one if you have not paid yet.', cls: 'pay-state st-expired', wait: false,
    }],
  ];
  const svc = shop();
  const kv = await signedIn(browser, { svc, clock: T0 });
  for (const [name, o, want] of cases) {
    await openBuy(kv, o, 'orders');
    const ids = Object.keys(want.shown || {});
    if (ids.length) assert.deepEqual(await shown(kv, ids), want.shown, name);
    for (const [id, value] of Object.entries(want.values || {})) assert.equal(await text(kv, id), value, `${name}: ${id}`);
    if (want.payText) assert.equal(await text(kv, 'pay-text'), want.payText, name);
    if (want.cls) {
      assert.deepEqual(await kv.probe(() => [document.getElementById('pay-state').className,
        !document.querySelector('#pay-state .pay-wait').hasAttribute('hidden')]), [want.cls, want.wait], name);
    }
  }
  await kv.page.click('#s3-new');
  assert.equal(await kv.probe(() => document.getElementById('step').getAttribute('data-step')), '1');
  assert.equal((await state(kv)).order, null);
  await kv.page.click('#buy-close');
  assert.equal(await view(kv), 'orders', 'the close button returns where the view was opened from');
  await kv.close();
});

test('Arabic: a pound amount is set right to left, a dollar amount left to right', async () => {
  const svc = shop();
  const kv = await signedIn(browser, { svc, lang: 'ar' });
  const isolate = () => kv.probe(() => {
    const b = document.querySelector('#w-amount > bdi');
    return [b.className, getComputedStyle(b).direction];
  });
  await openBuy(kv, orderOf('syriatel'));
  assert.deepEqual(await isolate(), ['rtl', 'rtl']);
  await openBuy(kv, orderOf('shamcash'));
  assert.deepEqual(await isolate(), ['', 'ltr']);
  await kv.close();
});

test('minutes left are rounded to the nearest minute, halves up, never below 0', async () => {
  const cases = [[90e3, 2], [29e3, 0], [30e3, 1], [150e3, 3], [3599e3, 60], [-60e3, 0], [null, 0]];
  const svc = shop();
  const kv = await signedIn(browser, { svc, clock: T0 });
  const seen = [];
  for (const [left] of cases) {
    await openBuy(kv, orderOf('shamcash', { expires_at: left === null ? null : iso(T0 + left) }));
    seen.push(await text(kv, 'pay-text'));
  }
  assert.deepEqual(seen, cases.map(([, m]) => `Time left: ${m} min.`));
  await kv.close();
});

test('the paid panel: at once for an order paid on creation, once per order id', async () => {
  const paid = orderOf('usdt', { id: 'ord_9', status: 'paid', pay: null, paid_at: iso(T0) });
  const svc = shop({ 'POST /api/orders': [201, paid] });
  const kv = await signedIn(browser, { svc, clock: T0 });
  await kv.page.click('#topup');
  await kv.page.click('#s1-next');
  await until(kv, () => !document.getElementById('s2-next').disabled);
  const meBefore = svc.requests('GET /api/me').length;
  await kv.page.click('#s2-next');
  await until(kv, () => !document.getElementById('paid').hidden);
  assert.deepEqual(await shown(kv, ['step', 'step-1', 'step-2', 'step-3']),
    { step: false, 'step-1': false, 'step-2': false, 'step-3': false });
  assert.equal(await text(kv, 'paid-title'), '5 GB added');
  assert.equal(await kv.probe(() => document.activeElement.id), 'paid-ok');
  await until(kv, () => document.getElementById('paid-wait').hidden);
  assert.equal(await text(kv, 'paid-balance'), 'Your balance is now 10.0 GB');
  assert.equal(svc.requests('GET /api/me').length, meBefore + 1);
  await kv.page.click('#paid-ok');
  assert.equal(await view(kv), 'home');

  // The same order drawn as paid again after another status: no second panel.
  await kv.probe(() => window.__kvProbe.buy.setLastStatus('pending'));
  await openBuy(kv, paid);
  assert.deepEqual(await shown(kv, ['paid', 'step-3']), { paid: false, 'step-3': true });
  assert.equal(await text(kv, 'pay-text'), 'Payment received. 5 GB was added to your balance.');

  // Reopened from the orders view with a fresh copy already paid: no panel.
  await kv.probe(() => window.__kvProbe.buy.setLastStatus('paid'));
  await openBuy(kv, { ...paid, id: 'ord_10' }, 'orders');
  assert.deepEqual(await shown(kv, ['paid', 'step-3']), { paid: false, 'step-3': true });

  // A pending order seen paid by the poll gets its panel, and the account
  // failing to load leaves the balance line empty.
  svc.table['GET /api/orders/ord_11'] = { ...paid, id: 'ord_11' };
  svc.table['GET /api/me'] = [500, null];
  await kv.probe(() => window.__kvProbe.buy.setLastStatus(null));
  await openBuy(kv, orderOf('usdt', { id: 'ord_11' }));
  await kv.page.clock.runFor(5000);
  await until(kv, () => !document.getElementById('paid').hidden && document.getElementById('paid-wait').hidden);
  assert.equal(await text(kv, 'paid-balance'), 'Your balance is now 10.0 GB', 'the last account stays');
  assert.equal((await state(kv)).pollTimer, null);
  await kv.close();
});

test('the order poll: one timer, every 5 seconds, only on the purchase view', async () => {
  let answer = orderOf('usdt', { status: 'review' });
  const svc = shop({ 'GET /api/orders/ord_1': () => answer });
  const kv = await signedIn(browser, { svc, clock: T0 });
  const polls = () => svc.requests('GET /api/orders/ord_1').length;
  await openBuy(kv, orderOf('usdt'));
  await kv.page.clock.runFor(4999);
  assert.equal(polls(), 0);
  await kv.page.clock.runFor(1);
  await eventually(() => polls() === 1, 'the first poll');
  // Each answer redraws the order; that must not start a second timer.
  await kv.page.clock.runFor(15000);
  await eventually(() => polls() === 4, 'three more polls');
  await kv.settle();
  assert.equal(polls(), 4);
  assert.equal(await text(kv, 'pay-text'), 'Your payment is being checked. The balance is added once it is confirmed.');

  await kv.page.click('#buy-close');
  assert.equal((await state(kv)).pollTimer, null);
  await kv.page.clock.runFor(20000);
  assert.equal(polls(), 4);

  // Reopening a review order starts it again; an expired answer stops it.
  await openBuy(kv, answer, 'orders');
  assert.ok((await state(kv)).pollTimer);
  answer = orderOf('usdt', { status: 'expired', pay: null });
  await kv.page.clock.runFor(5000);
  await until(kv, () => !document.getElementById('s3-new').hidden);
  assert.equal((await state(kv)).pollTimer, null);
  await kv.page.clock.runFor(20000);
  assert.equal(polls(), 5);

  // Steps 1 and 2 stop it; a failed poll keeps it running.
  answer = [500, null];
  await openBuy(kv, orderOf('usdt'));
  await kv.page.clock.runFor(10000);
  await eventually(() => polls() === 7, 'polls through failures');
  assert.ok((await state(kv)).pollTimer);
  await kv.probe(() => window.__kvProbe.go('home'));
  await kv.page.click('#topup');
  assert.equal((await state(kv)).pollTimer, null);
  await kv.close();
});

test('answers for another order, or after the step has moved on, are dropped', async () => {
  const other = orderOf('usdt', { id: 'ord_1', pay: { address: '0xdeadbeef00000000000000000000000000000001', amount: '99.00' } });
  const svc = shop();
  const kv = await signedIn(browser, { svc, clock: T0 });
  const screen = () => kv.probe(() => ({
    address: document.getElementById('u-address').textContent,
    amount: document.getElementById('u-amount').textContent,
    to: document.getElementById('w-to').textContent,
  }));

  // A poll answer naming another order.
  svc.table['GET /api/orders/ord_1'] = { ...other, id: 'ord_77' };
  await openBuy(kv, orderOf('usdt'));
  await kv.page.clock.runFor(5000);
  await eventually(() => svc.requests('GET /api/orders/ord_1').length === 1, 'the poll');
  await kv.settle();
  assert.deepEqual((await screen()).address, ADDRESS);
  assert.equal((await state(kv)).order.id, 'ord_1');

  // A poll answer for the order shown before the user switched to another.
  const held = [];
  svc.table['GET /api/orders/ord_1'] = () => new Promise((resolve) => held.push(resolve));
  await kv.page.clock.runFor(5000);
  await eventually(() => held.length === 1, 'the held poll');
  await kv.page.click('#buy-close');
  await openBuy(kv, orderOf('shamcash'));
  held[0](other);
  await kv.settle();
  await kv.settle();
  assert.equal((await state(kv)).order.id, 'ord_2');
  assert.equal(await hidden(kv, 'pay-usdt'), true);
  assert.equal((await screen()).to, 'SC-100200');

  // A reference answer that comes back after the user has left the view:
  // no redraw and no poll started again.
  const refs = [];
  svc.table['POST /api/orders/ord_2/reference'] = () => new Promise((resolve) => refs.push(resolve));
  await kv.page.fill('#reference', '778899');
  await kv.page.click('#f-ref button[type="submit"]');
  await eventually(() => refs.length === 1, 'the reference request');
  await kv.page.click('#buy-close');
  refs[0](orderOf('shamcash', { status: 'review', transfer: { state: 'rejected', reason: 'too_old' } }));
  await kv.settle();
  await kv.settle();
  assert.equal((await state(kv)).pollTimer, null);
  assert.equal((await state(kv)).order.status, 'pending');
  assert.equal(await errOf(kv, 'f-ref'), '');

  // A TxID answer carrying another order, on the view still shown.
  svc.table['POST /api/orders/ord_1/tx'] = { state: 'not_ours', order: { ...other, id: 'ord_77' } };
  await openBuy(kv, orderOf('usdt'));
  await kv.page.click('#tx-toggle');
  await kv.page.fill('#tx', '0xabc');
  await kv.page.click('#f-tx button[type="submit"]');
  await eventually(() => svc.requests('POST /api/orders/ord_1/tx').length === 1, 'the TxID request');
  await kv.settle();
  assert.deepEqual(await screen().then((s) => [s.address, s.amount]), [ADDRESS, '25.00 USDT']);
  assert.equal(await errOf(kv, 'f-tx'), '');
  await kv.close();
});

test('an address that no QR symbol holds clears the code but still shows the new order', async () => {
  const svc = shop();
  const kv = await signedIn(browser, { svc });
  const qr = () => kv.probe(() => [document.getElementById('qr').getAttribute('viewBox'),
    document.getElementById('qr-path').getAttribute('d')]);
  await openBuy(kv, orderOf('usdt'));
  const [box, d] = await qr();
  assert.notEqual(box, '0 0 1 1');
  assert.ok(d.startsWith('M2 2h7v1h-7z'));
  const long = 'T'.repeat(3000);
  await openBuy(kv, orderOf('usdt', { id: 'ord_5', pay: { address: long, amount: '7.00', network: 'TRC20' } }));
  assert.deepEqual(await qr(), ['0 0 1 1', '']);
  assert.deepEqual(await kv.probe(() => ['u-address', 'u-amount', 'u-network'].map((id) => document.getElementById(id).textContent)),
    [long, '7.00 USDT', 'TRC20']);
  await kv.close();
});

function parsePath(d, size) {
  const dark = Array.from({ length: size }, () => new Array(size).fill(false));
  const run = /M(\d+) (\d+)h(\d+)v1h-(\d+)z/g;
  let eaten = '';
  for (const m of d.matchAll(run)) {
    const [, x, y, w, back] = m.map(Number);
    assert.equal(w, back);
    for (let c = x - 2; c < x - 2 + w; c += 1) {
      assert.equal(dark[y - 2][c], false, 'runs do not overlap');
      dark[y - 2][c] = true;
    }
    eaten += m[0];
  }
  assert.equal(eaten, d, 'the path is nothing but runs');
  return dark;
}

test('the QR path draws exactly the matrix of the qrcode package at level M', async () => {
  const texts = ['abc', ADDRESS, 'TQn9Y2khEsLJW1ChVWFMSMeRDow5KcbLSE', 'é✓ 0x', 'x'.repeat(300)];
  const svc = shop();
  const kv = await signedIn(browser, { svc });
  for (const t of texts) {
    const want = QRCode.create([{ data: t, mode: 'byte' }], { errorCorrectionLevel: 'M' }).modules;
    const [box, d] = await kv.probe((s) => {
      window.__kvProbe.buy.drawQr(s);
      return [document.getElementById('qr').getAttribute('viewBox'), document.getElementById('qr-path').getAttribute('d')];
    }, t);
    const n = want.size + 4;
    assert.equal(box, `0 0 ${n} ${n}`, t);
    assert.ok(d.startsWith('M2 2h7v1h-7z'), t);
    const got = parsePath(d, want.size);
    for (let r = 0; r < want.size; r += 1) {
      for (let c = 0; c < want.size; c += 1) {
        assert.equal(got[r][c], want.get(r, c) === 1, `${t.slice(0, 12)}: module ${r},${c}`);
      }
    }
    if (t === 'abc') assert.equal(box, '0 0 25 25');
  }
  assert.equal(await kv.probe(() => document.querySelectorAll('#qr path').length), 1);
  await kv.close();
});

test('the transaction number form: trimmed, refused with its reason, failures kept', async () => {
  let answer;
  const svc = shop({ 'POST /api/orders/ord_2/reference': () => answer });
  const kv = await signedIn(browser, { svc });
  await openBuy(kv, orderOf('shamcash'));
  const submit = async (value) => {
    await kv.page.fill('#reference', value);
    const n = svc.requests('POST /api/orders/ord_2/reference').length;
    await kv.page.click('#f-ref button[type="submit"]');
    return n;
  };
  await submit('   ');
  assert.equal(await errOf(kv, 'f-ref'), 'Incorrect transaction number.');
  assert.equal(await kv.probe(() => document.activeElement.id), 'reference');
  assert.equal(svc.requests('POST /api/orders/ord_2/reference').length, 0);

  const cases = [
    [{ transfer: { state: 'rejected', reason: 'too_old' } }, 'This transaction is too old.', true],
    [{ transfer: { state: 'rejected', reason: 'valueOf' } }, 'We could not accept this transaction.', true],
    [[409, { error: 'reference_used' }], 'This transaction number has already been used.', false],
    [NETWORK, 'Cannot reach the server. Check your internet connection.', false],
    [{ status: 'pending', transfer: { state: 'checking' } }, '', null],
  ];
  for (const [a, line, selected] of cases) {
    answer = Array.isArray(a) || a === NETWORK ? a : orderOf('shamcash', a);
    const n = await submit(' 12 3456 ');
    await eventually(() => svc.requests('POST /api/orders/ord_2/reference').length === n + 1, 'the request');
    await until(kv, () => !document.querySelector('#f-ref button').disabled);
    assert.equal(svc.requests('POST /api/orders/ord_2/reference').pop().body.reference, '12 3456');
    assert.equal(await errOf(kv, 'f-ref'), line, line);
    const input = await kv.probe(() => {
      const i = document.getElementById('reference');
      return { value: i.value, selected: i.selectionStart === 0 && i.selectionEnd === i.value.length && i.value !== '' };
    });
    if (selected === null) assert.deepEqual(input, { value: '', selected: false });
    else assert.deepEqual(input, { value: ' 12 3456 ', selected }, line);
  }
  assert.equal(await text(kv, 'pay-text'), 'Checking the transaction…');
  await kv.close();
});

test('the TxID form: its toggle, the check states and an answer without an order', async () => {
  let answer;
  const svc = shop({ 'POST /api/orders/ord_1/tx': () => answer });
  const kv = await signedIn(browser, { svc });
  await openBuy(kv, orderOf('usdt'));
  assert.deepEqual(await kv.probe(() => [document.getElementById('f-tx').hidden,
    document.getElementById('tx-toggle').getAttribute('aria-expanded')]), [true, 'false']);
  await kv.page.click('#tx-toggle');
  assert.deepEqual(await kv.probe(() => [document.getElementById('f-tx').hidden,
    document.getElementById('tx-toggle').getAttribute('aria-expanded'), document.activeElement.id]), [false, 'true', 'tx']);
  await kv.page.click('#f-tx button[type="submit"]');
  assert.equal(await errOf(kv, 'f-tx'), 'Incorrect transaction number.');
  assert.equal(svc.requests('POST /api/orders/ord_1/tx').length, 0);

  const cases = [
    [{ state: 'pending', order: orderOf('usdt', { transfer: { state: 'checking' } }) },
      'The transaction is not confirmed on the network yet. Wait a few minutes.', 'Checking the transaction…', ' 0xabc '],
    [{ state: 'something' }, 'Incorrect transaction number.', 'Checking the transaction…', ' 0xabc '],
    [{ state: 'ok', order: orderOf('usdt', { status: 'review' }) }, '',
      'Your payment is being checked. The balance is added once it is confirmed.', ''],
  ];
  for (const [a, line, payText, left] of cases) {
    answer = a;
    await kv.page.fill('#tx', ' 0xabc ');
    const n = svc.requests('POST /api/orders/ord_1/tx').length;
    await kv.page.click('#f-tx button[type="submit"]');
    await eventually(() => svc.requests('POST /api/orders/ord_1/tx').length === n + 1, 'the request');
    await until(kv, () => !document.querySelector('#f-tx button').disabled);
    assert.equal(svc.requests('POST /api/orders/ord_1/tx').pop().body.tx_hash, '0xabc');
    assert.deepEqual([await errOf(kv, 'f-tx'), await text(kv, 'pay-text'), await kv.probe(() => document.getElementById('tx').value)],
      [line, payText, left], JSON.stringify(a.state));
  }
  // The order went to review, which hides the box; with an empty answer the
  // input is emptied too.
  assert.equal(await hidden(kv, 'tx-box'), true);
  await openBuy(kv, orderOf('usdt'));
  answer = null;
  await kv.page.click('#tx-toggle');
  await kv.page.fill('#tx', '0xdef');
  await kv.page.click('#f-tx button[type="submit"]');
  await until(kv, () => document.getElementById('tx').value === '');
  assert.equal(await errOf(kv, 'f-tx'), '');
  await kv.close();
});

test('a copy button copies the value, shows Copied for 1.5 seconds, then its own label', async () => {
  for (const lang of ['en', 'ar']) {
    const svc = shop();
    const kv = await signedIn(browser, { svc, lang, clock: T0 });
    await kv.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: browser.base });
    await openBuy(kv, orderOf('usdt'));
    const button = (target) => kv.probe((t) => {
      const b = document.querySelector(`[data-copy="${t}"]`);
      return { done: b.classList.contains('done'), icon: b.querySelector('use').getAttribute('href'),
        label: b.getAttribute('aria-label'), title: b.getAttribute('title') };
    }, target);
    const own = { en: 'Copy address', ar: await kv.probe(() => window.KV_I18N.L('copy_address')) }[lang];
    const copied = await kv.probe(() => window.KV_I18N.L('copied'));
    assert.deepEqual(await button('u-address'), { done: false, icon: '#ic-copy', label: own, title: null });
    await kv.page.click('[data-copy="u-address"]');
    await until(kv, () => document.querySelector('[data-copy="u-address"]').classList.contains('done'));
    assert.deepEqual(await button('u-address'), { done: true, icon: '#ic-check', label: copied, title: copied });
    if (lang === 'en') assert.equal(copied, 'Copied');
    assert.equal(await kv.page.evaluate(() => navigator.clipboard.readText()), ADDRESS);
    await kv.page.clock.runFor(1000);
    await kv.page.click('[data-copy="u-amount"]');
    await until(kv, () => document.querySelector('[data-copy="u-amount"]').classList.contains('done'));
    assert.equal(await kv.page.evaluate(() => navigator.clipboard.readText()), '25.00', 'the bare amount');
    await kv.page.clock.runFor(500);
    assert.equal((await button('u-address')).done, false);
    assert.equal((await button('u-amount')).done, true, 'each button keeps its own wait');
    await kv.page.clock.runFor(1000);
    assert.deepEqual(await button('u-amount'), {
      done: false, icon: '#ic-copy', label: lang === 'en' ? 'Copy amount' : await kv.probe(() => window.KV_I18N.L('copy_amount')), title: null,
    });
    await kv.close();
  }
});
