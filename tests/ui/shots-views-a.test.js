// Pictures of the home view (off, connecting, on, the other-device sheet)
// and of each purchase step with each method, in both languages, written as
// test artefacts to look at; each picture's window is checked whole: no
// sideways scroll, nothing past the window's sides, no text cut, the bar's
// title and lockup whole.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { Browser, artifactsDir, T0, iso } = require('./harness.js');
const { service, until, signedIn } = require('./views_fixture.js');
const drawn = require('./drawn.js');

let browser;
test.before(async () => { browser = await Browser.launch(); });
test.after(() => browser.close());

const pending = {
  gb: 5, amount_usd: '25.00', status: 'pending', created_at: iso(T0), expires_at: iso(T0 + 3600e3),
  paid_at: null, wallet_usd: '0.00', transfer: null,
};
const ORDERS = {
  usdt: { ...pending, id: 'ord_1', method: 'usdt', currency: 'USDT', amount: '25.00',
    pay: { address: '0x5a1c0ffee0ddba11c0de5eed0fca7f00d5a1a2b3', network: 'BEP20', amount: '25.00' } },
  shamcash: { ...pending, id: 'ord_2', method: 'shamcash', currency: 'USD', amount: '25.00',
    pay: { to: 'SC-100200', amount: '25.00', currency: 'USD', name: 'Kavel Store' } },
  syriatel: { ...pending, id: 'ord_3', method: 'syriatel', currency: 'SYP', amount: '375000',
    pay: { to: '0933000000', amount: '375000', currency: 'SYP' } },
};

async function shot(kv, name) {
  await kv.page.evaluate(() => document.fonts.ready);
  await until(kv, () => Array.from(document.images).every((i) => i.complete));
  await kv.page.screenshot({ path: path.join(artifactsDir(), `${name}.png`), fullPage: true });
  assert.deepEqual(await kv.probe(drawn.viewWhole), drawn.WHOLE, name);
  assert.deepEqual(await kv.probe(drawn.barFits), { title: true, mark: true }, name);
}

for (const lang of ['ar', 'en']) {
  test(`home: off, connecting, on and the other-device sheet, ${lang}`, async () => {
    const svc = service({
      'GET /api/me': { email: 'sam@example.com', balance_bytes: 12.5e9, next_expiry: '2026-04-01T00:00:00Z', mode: 'rotating' },
      'GET /api/connections?device=d-1': {
        ok: false,
        price_usd_month: 2,
        active: [
          { key: 'device:d-1', kind: 'device', name: 'this one', ip: '' },
          { key: 'device:d-2', kind: 'device', name: 'تطبيق سطح المكتب', ip: '203.0.113.8' },
          { key: 'proxy:p-1', kind: 'proxy', name: '', ip: '198.51.100.40' },
        ],
      },
    });
    const kv = await signedIn(browser, {
      svc,
      lang,
      clock: T0,
      handlers: {
        device_key: () => 'device:d-1',
        tunnel_stats: () => ({ connected_at_ms: T0 - 3723000, rx_bytes: 734500000, tx_bytes: 1.25e9 }),
      },
    });
    await until(kv, () => document.getElementById('balance').textContent !== ''
      && document.getElementById('ip').textContent !== '0.0.0.0');
    await shot(kv, `home-off-${lang}`);
    await kv.emit('tunnel', { state: 'connecting', error: null });
    await shot(kv, `home-connecting-${lang}`);
    kv.handlers.public_ip = () => '198.51.100.23';
    await kv.emit('tunnel', { state: 'on', error: null });
    await until(kv, () => !document.getElementById('details').hidden
      && document.getElementById('ip').textContent === '198.51.100.23');
    await shot(kv, `home-on-${lang}`);
    await kv.emit('tunnel', { state: 'off', error: 'helper_denied' });
    await until(kv, () => document.getElementById('ip-load').hidden);
    await shot(kv, `home-error-${lang}`);
    await kv.emit('tunnel', { state: 'connecting', error: null });
    await kv.emit('tunnel', { state: 'off', error: 'other_device' });
    await until(kv, () => document.getElementById('dev-load').hidden);
    await shot(kv, `home-sheet-${lang}`);
    await kv.close();
  });

  test(`purchase steps with each method and the paid panel, ${lang}`, async () => {
    const svc = service({
      'GET /api/me': { email: 'sam@example.com', balance_bytes: 17.5e9 },
      'GET /api/payment-methods': [
        { method: 'usdt', available: true, currencies: ['USDT'] },
        { method: 'shamcash', available: true, currencies: ['USD', 'SYP'] },
        { method: 'syriatel', available: true, currencies: ['SYP'] },
      ],
      'POST /api/orders': (body) => [201, ORDERS[body.method]],
    });
    const kv = await signedIn(browser, { svc, lang, clock: T0 });
    await kv.page.click('#topup');
    await shot(kv, `buy-1-${lang}`);
    await kv.page.click('#s1-next');
    await until(kv, () => !document.getElementById('s2-next').disabled);
    await shot(kv, `buy-2-${lang}`);
    for (const [i, method] of ['usdt', 'shamcash', 'syriatel'].entries()) {
      await kv.page.click(`#methods label:nth-child(${i + 1})`);
      await kv.page.click('#s2-next');
      await until(kv, () => document.getElementById('step').getAttribute('data-step') === '3');
      if (method === 'usdt') await kv.page.click('#tx-toggle');
      await shot(kv, `buy-3-${method}-${lang}`);
      await kv.page.click('#buy-close');
      await kv.page.click('#topup');
      await kv.page.click('#s1-next');
      await until(kv, () => !document.getElementById('s2-next').disabled);
    }
    svc.table['GET /api/orders/ord_3'] = { ...ORDERS.syriatel, status: 'paid', pay: null, paid_at: iso(T0) };
    await kv.page.click('#methods label:nth-child(3)');
    await kv.page.click('#s2-next');
    await until(kv, () => document.getElementById('step').getAttribute('data-step') === '3');
    await kv.page.clock.runFor(5000);
    await until(kv, () => !document.getElementById('paid').hidden && document.getElementById('paid-wait').hidden);
    await shot(kv, `buy-paid-${lang}`);
    await kv.close();
  });
}
