// Values as the window draws them, in both languages: every address whole
// inside the column, the balance and its expiry on one line, every bar title
// whole, a localized day or time in the sentence's own direction, and the
// expired order's spacing.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { Browser, T0, iso, VERSION } = require('./harness.js');
const { service, until, signedIn } = require('./views_fixture.js');
const drawn = require('./drawn.js');

const { assertWhole } = drawn;

let browser;
test.before(async () => { browser = await Browser.launch(); });
test.after(() => browser.close());

const LANGS = ['ar', 'en'];

// Addresses up to the 45 characters the page accepts.
const ADDRESSES = [
  '2001:0db8:85a3:0000:0000:8a2e:0370:7334',
  '2001:db8:ffff:ffff:ffff:ffff:ffff:ffff',
  '0000:0000:0000:0000:0000:ffff:255.255.255.255',
  '0123456789abcdef0123456789abcdef0123456789abc',
  '203.0.113.255',
];

const layout = (kv, selector) => kv.probe(drawn.addressLayout, selector);

for (const lang of LANGS) {
  test(`every address shows whole: the home card, the sheet's rows and the session rows, ${lang}`, async () => {
    let shown = ADDRESSES[0];
    const svc = service({
      'GET /api/me': { email: 'sam@example.com', balance_bytes: 5e9, next_expiry: null, mode: 'rotating' },
      'GET /api/connections?device=d-1': {
        price_usd_month: 2,
        active: ADDRESSES.map((a, i) => ({ key: `device:x${i}`, kind: i % 2 ? 'proxy' : 'device', name: 'Laptop', ip: a })),
      },
      'GET /api/sessions': ADDRESSES.map((a, i) => ({ id: `s${i}`, current: i === 0, label: 'متصفح على Linux', ip: a, last_seen: iso(T0) })),
    });
    const kv = await signedIn(browser, { svc, lang, handlers: { device_key: () => 'device:d-1', public_ip: () => shown } });
    await kv.page.evaluate(() => document.fonts.ready);
    for (const a of ADDRESSES) {
      shown = a;
      await kv.emit('tunnel', { state: 'on', error: null });
      await until(kv, (want) => document.getElementById('ip').textContent === want, a);
      const [home] = await layout(kv, '#ip');
      assertWhole([home], [a], 'home card');
      // The Part's sizes: 20 px, 15 px past 15 characters, broken onto a
      // second line only where one cannot hold it.
      assert.equal(home.fontSize, a.length > 15 ? '15px' : '20px', a);
      if (a.length <= 15) assert.equal(home.lines, 1, a);
      await kv.emit('tunnel', { state: 'off', error: null });
    }

    await kv.probe(() => { window.__kvProbe.home.openDevices(); });
    await until(kv, () => !document.getElementById('dev-list').hidden);
    assertWhole(await layout(kv, '#dev-list .ip'), ADDRESSES, 'sheet');
    await kv.probe(() => window.__kvProbe.go('sessions'));
    await until(kv, () => !document.getElementById('sessions-list').hidden);
    assertWhole(await layout(kv, '#sessions-list .ip'), ADDRESSES, 'sessions');
    // What a copy of a row's address gives.
    const copied = await kv.probe(() => {
      const e = document.querySelector('#sessions-list .ip');
      getSelection().selectAllChildren(e);
      return getSelection().toString();
    });
    assert.equal(copied, ADDRESSES[0]);
    await kv.close();
  });

  // Connected, with the details shown and the longest balance row: the view
  // stands in the window, and nothing under the address moves when an
  // address of any length replaces its loader.
  test(`connected, the home view fits the window and holds still as the address arrives, ${lang}`, async () => {
    const svc = service({
      'GET /api/me': { email: 'sam@example.com', balance_bytes: 9999.9e9, next_expiry: '2027-11-30T12:00:00Z', mode: 'rotating' },
    });
    const kv = await signedIn(browser, {
      svc, lang, clock: T0, handlers: { tunnel_stats: () => ({ connected_at_ms: T0 - 5000, rx_bytes: 1.5e9, tx_bytes: 3e8 }) },
    });
    await kv.page.evaluate(() => document.fonts.ready);
    await until(kv, () => document.getElementById('expiry').textContent !== '');
    for (const a of [ADDRESSES[0], ADDRESSES[2], ADDRESSES[4]]) {
      const held = kv.hold('public_ip');
      await kv.emit('tunnel', { state: 'on', error: null });
      await until(kv, () => !document.getElementById('details').hidden && !document.getElementById('ip-load').hidden);
      const waiting = await kv.probe(drawn.homeLayout);
      held[0].resolve(a);
      await until(kv, (want) => document.getElementById('ip').textContent === want, a);
      const shown = await kv.probe(drawn.homeLayout);
      assert.deepEqual(shown, waiting, `${a}: what is under the address moved`);
      assert.equal(shown.fits, true, `${a}: the view needs a scroll`);
      kv.handlers.public_ip = () => '192.0.2.7';
      await kv.emit('tunnel', { state: 'off', error: null });
    }
    await kv.close();
  });

  test(`the balance and its expiry stay on one line for every month and up to four digits of GB, ${lang}`, async () => {
    const svc = service({});
    const kv = await signedIn(browser, { svc, lang, clock: T0 });
    await kv.page.evaluate(() => document.fonts.ready);
    const faults = [];
    // This year's days and, with their year, the next year's.
    for (const [balance, year] of [[0.45e9, 2026], [12.4e9, 2026], [999.9e9, 2026], [9999.9e9, 2026], [12.4e9, 2027], [9999.9e9, 2027]]) {
      for (let month = 1; month <= 12; month += 1) {
        const day = month === 2 ? 28 : 30;
        const expiry = `${year}-${String(month).padStart(2, '0')}-${day}T12:00:00Z`;
        svc.table['GET /api/me'] = { email: 'sam@example.com', balance_bytes: balance, next_expiry: expiry, mode: 'rotating' };
        const want = await kv.probe(([b, x]) => [window.__kvProbe.gb(b), window.KV_I18N.L('until', window.__kvProbe.day(x))], [balance, expiry]);
        await kv.probe(() => window.__kvProbe.go('home'));
        await until(kv, (w) => document.getElementById('balance').textContent === w[0]
          && document.getElementById('expiry').textContent === w[1], want);
        // An expiry with its year may go under a long balance, clear of it.
        const [check, good] = year === 2026 ? [drawn.balanceRow, drawn.BALANCE_ROW] : [drawn.balanceRowClear, drawn.BALANCE_CLEAR];
        const row = await kv.probe(check);
        if (JSON.stringify(row) !== JSON.stringify(good)) faults.push(`${want.join(' ')}: ${JSON.stringify(row)}`);
      }
    }
    assert.deepEqual(faults, []);
    await kv.close();
  });

  test(`a long address a code was sent to breaks inside the column, ${lang}`, async () => {
    const addr = 'first.middle.lastname.of.the.department@sub.example-mail.org';
    assert.equal(addr.length, 60);
    const svc = service({
      'GET /api/me': { email: 'sam@example.com', balance_bytes: 5e9, next_expiry: null, mode: 'rotating' },
      'POST /api/auth/signup': null,
      'POST /api/auth/reset': null,
      'POST /api/me/email': null,
    });
    const kv = await signedIn(browser, { svc, lang, handlers: { autostart_get: () => false, app_version: () => VERSION } });
    await kv.page.evaluate(() => document.fonts.ready);
    const steps = [
      ['code', 'signup', async () => {
        await kv.page.fill('#su-email', addr);
        await kv.page.fill('#su-password', 'long enough 1');
        await kv.page.click('#f-signup [type="submit"]');
      }],
      ['reset2', 'reset', async () => {
        await kv.page.fill('#rs-email', addr);
        await kv.page.click('#f-reset [type="submit"]');
      }],
      ['email', 'email', async () => {
        await kv.page.fill('#em-email', addr);
        await kv.page.fill('#em-password', 'long enough 1');
        await kv.page.click('#f-email [type="submit"]');
      }],
    ];
    for (const [where, from, send] of steps) {
      await kv.probe((v) => window.__kvProbe.go(v), from);
      await send();
      await until(kv, (v) => {
        const slot = document.querySelector(`#v-${v} [data-email]`);
        return slot.getClientRects().length > 0 && slot.textContent !== '';
      }, where);
      const [slot] = await layout(kv, `#v-${where} [data-email]`);
      assert.equal(slot.text, addr, where);
      assert.equal(slot.inside, true, `${where}: the address runs out of the column`);
      assert.ok(slot.lines > 1, `${where}: the address is broken over lines`);
    }
    await kv.close();
  });

  test(`every bar title shows whole; only the tagline gives way, ${lang}, light and dark`, async () => {
    for (const colorScheme of ['light', 'dark']) {
      const svc = service({ 'GET /api/me': { email: 'sam@example.com', balance_bytes: 5e9, next_expiry: null, mode: 'rotating' } });
      const kv = await signedIn(browser, { svc, lang, colorScheme, handlers: { autostart_get: () => false, app_version: () => VERSION } });
      await kv.page.evaluate(() => document.fonts.ready);
      const views = await kv.probe(() => Array.from(document.querySelectorAll('.view')).map((v) => v.id.slice(2)));
      for (const v of views) {
        await kv.probe((name) => window.__kvProbe.go(name), v);
        const bar = await kv.probe(drawn.barFits);
        assert.deepEqual(bar, { title: true, mark: true }, `${v}, ${colorScheme}`);
      }
      await kv.close();
    }
  });

  test(`an expired order's message keeps the step's spacing above New order, ${lang}`, async () => {
    const svc = service({ 'GET /api/me': { email: 'sam@example.com', balance_bytes: 5e9 } });
    const kv = await signedIn(browser, { svc, lang, clock: T0 });
    const order = {
      id: 'o1', gb: 5, amount_usd: '25.00', method: 'shamcash', currency: 'USD', amount: '25.00',
      created_at: iso(T0 - 7200e3), expires_at: iso(T0 + 600e3), paid_at: null, wallet_usd: '0.00', transfer: null,
      pay: { to: 'SC-100200', amount: '25.00', currency: 'USD' },
    };
    // From the message's last line to the first thing under it.
    const gap = (status) => kv.probe(([o, s]) => {
      window.__kvProbe.buy.openBuy({ ...o, status: s });
      const line = document.getElementById('pay-state').getBoundingClientRect();
      const next = s === 'expired' ? document.getElementById('s3-new') : document.querySelector('#f-ref label');
      return next.getBoundingClientRect().top - line.bottom;
    }, [order, status]);
    const pending = await gap('pending');
    assert.equal(pending, 12);
    assert.equal(await gap('expired'), pending);
    await kv.close();
  });
}

// A localized time or day reads in the sentence's own direction: in Arabic
// the day stands right of its month and the hour right of its marker, as the
// home view's expiry does.
test('the last activity of a session reads in the sentence\'s direction', async () => {
  const cases = [
    ['ar', '2026-03-10T08:05:00Z', [['8:05', 'ص']]],
    ['ar', '2025-12-15T10:00:00Z', [['15', 'كانون']]],
    ['en', '2026-03-10T08:05:00Z', [['Last active', '8:05'], ['8:05', 'AM']]],
    ['en', '2025-12-15T10:00:00Z', [['Last active', 'December'], ['December', '15']]],
  ];
  for (const [lang, seenAt, order] of cases) {
    const svc = service({ 'GET /api/sessions': [{ id: 's1', label: 'متصفح على Linux', ip: '192.0.2.1', last_seen: seenAt }] });
    const kv = await signedIn(browser, { svc, lang, clock: T0 });
    await kv.probe(() => window.__kvProbe.go('sessions'));
    await until(kv, () => !document.getElementById('sessions-list').hidden);
    const got = await kv.probe(drawn.readingOrder, { selector: '#sessions-list .sub', pairs: order });
    assert.deepEqual(got, { runs: 0, order: order.map(() => true) }, `${lang} ${seenAt}`);
    await kv.close();
  }
});
