// Pictures of the sign-in, sign-up, code and reset views and of every
// settings screen, in both languages, written as test artefacts to look at;
// each picture's window is checked whole as in shots-views-a.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { Browser, T0, VERSION } = require('./harness.js');
const { apiRouter, ACCOUNT, waitView } = require('./api_router.js');
const drawn = require('./drawn.js');

let browser;
test.before(async () => { browser = await Browser.launch(); });
test.after(() => browser.close());

const SESSIONS = [
  { id: 'a', label: 'متصفح على Windows', last_seen: '2026-03-09T18:20:00Z', ip: '203.0.113.9' },
  { id: 'b', current: true, label: 'تطبيق الحاسوب', ip: '198.51.100.4' },
  { id: 'c', agent: 'Firefox · Linux', last_seen: '2026-03-10T07:45:00Z', ip: '192.0.2.1' },
];

const DAYS = Array.from({ length: 30 }, (_, i) => ({
  day: new Date(Date.UTC(2026, 1, 9 + i)).toISOString().slice(0, 10),
  bytes: i === 4 ? 0 : Math.round((0.4 + Math.abs(Math.sin(i / 3))) * 1.2e9),
}));

const ORDERS = [
  { id: 'o3', gb: 20, amount_usd: 100, status: 'review', created_at: '2026-03-08T10:00:00Z', paid_at: null },
  { id: 'o2', gb: 5, amount_usd: 25, status: 'expired', created_at: '2026-03-01T10:00:00Z' },
  { id: 'o1', gb: 10, amount_usd: 50, status: 'paid', created_at: '2026-02-20T10:00:00Z', paid_at: '2026-02-20T11:00:00Z' },
];

function routes() {
  return apiRouter({
    'POST /api/auth/signup': { status: 200, data: { ok: true } },
    'POST /api/auth/reset': { status: 200, data: { ok: true } },
    'POST /api/me/email': { status: 200, data: { ok: true } },
    'GET /api/sessions': { status: 200, data: SESSIONS },
    'GET /api/usage/detail?days=30': {
      status: 200,
      data: {
        total_bytes: DAYS.reduce((t, d) => t + d.bytes, 0),
        days: DAYS,
        sources: [
          { kind: 'device', name: 'laptop', bytes: 21e9 },
          { kind: 'proxy', name: '', bytes: 6.5e9 },
          { kind: 'device', name: '', bytes: 1.2e9 },
        ],
      },
    },
    'GET /api/orders': { status: 200, data: ORDERS },
  });
}

async function shot(kv, dir, name, lang) {
  await kv.settle();
  await kv.page.evaluate(() => document.fonts.ready);
  await kv.page.screenshot({ path: path.join(dir, `${name}-${lang}.png`) });
  assert.deepEqual(await kv.probe(drawn.viewWhole), drawn.WHOLE, `${name}-${lang}`);
  assert.deepEqual(await kv.probe(drawn.barFits), { title: true, mark: true }, `${name}-${lang}`);
}

for (const lang of ['ar', 'en']) {
  test(`sign-in, sign-up and reset views, ${lang}`, async () => {
    const { artifactsDir } = require('./harness.js');
    const dir = artifactsDir();
    const api = routes();
    const kv = await browser.open({ lang, clock: T0, handlers: { api: api.handler } });
    await kv.page.fill('#si-email', 'sam@example.com');
    await kv.page.click('#f-signin [type="submit"]');
    await shot(kv, dir, 'signin-fields', lang);
    await kv.page.click('#si-signup');
    await kv.page.fill('#su-password', 'long-enough');
    await shot(kv, dir, 'signup', lang);
    await kv.page.click('#f-signup [type="submit"]');
    await waitView(kv, 'code');
    await kv.page.type('#cd-code', '123');
    await kv.page.clock.runFor(5000);
    await shot(kv, dir, 'code', lang);
    await kv.probe(() => window.__kvProbe.go('signin'));
    await kv.page.click('#si-forgot');
    await shot(kv, dir, 'reset', lang);
    await kv.page.click('#f-reset [type="submit"]');
    await waitView(kv, 'reset2');
    await kv.page.click('#f-reset2 [type="submit"]');
    await shot(kv, dir, 'reset2', lang);
    await kv.close();
  });

  test(`settings screens, ${lang}`, async () => {
    const { artifactsDir } = require('./harness.js');
    const dir = artifactsDir();
    const api = routes();
    const kv = await browser.open({
      lang,
      clock: T0,
      handlers: {
        session: () => ({ signedIn: true, email: ACCOUNT.email }),
        autostart_get: () => true,
        app_version: () => VERSION,
        api: api.handler,
      },
    });
    await kv.probe(() => window.__kvProbe.go('settings'));
    await kv.page.waitForFunction(() => document.getElementById('version').textContent !== '');
    await shot(kv, dir, 'settings', lang);
    await kv.probe(() => window.__kvProbe.go('email'));
    await kv.page.fill('#em-email', 'new@example.com');
    await kv.page.fill('#em-password', 'secret');
    await shot(kv, dir, 'email-1', lang);
    await kv.page.click('#f-email [type="submit"]');
    await kv.page.waitForFunction(() => !document.getElementById('f-email2').hidden);
    await shot(kv, dir, 'email-2', lang);
    await kv.probe(() => window.__kvProbe.go('password'));
    await kv.page.fill('#cp-current', 'secret');
    await kv.page.fill('#np-password', 'short');
    await kv.page.click('#f-password [type="submit"]');
    await shot(kv, dir, 'password', lang);
    await kv.probe(() => window.__kvProbe.go('sessions'));
    await kv.page.waitForFunction(() => !document.getElementById('sessions-list').hidden);
    await shot(kv, dir, 'sessions', lang);
    await kv.probe(() => window.__kvProbe.go('usage'));
    await kv.page.waitForFunction(() => !document.getElementById('usage-box').hidden);
    await kv.page.hover('#chart rect:nth-of-type(12)');
    assert.equal(await kv.probe(() => document.getElementById('chart-tip').hidden), false);
    await shot(kv, dir, 'usage', lang);
    await kv.page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    await kv.page.screenshot({ path: path.join(dir, `usage-sources-${lang}.png`) });
    await kv.probe(() => window.__kvProbe.go('orders'));
    await kv.page.waitForFunction(() => !document.getElementById('orders-list').hidden);
    await shot(kv, dir, 'orders', lang);
    await kv.close();
  });
}
