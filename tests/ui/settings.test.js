// The settings screens: the settings view (autostart, version, sign-out),
// password and e-mail changes, sessions, usage with its chart, and orders,
// in chromium over the fake shell.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { Browser, reject, T0, VERSION } = require('./harness.js');
const { apiRouter, ACCOUNT, text, view, errLine, focus, waitView } = require('./api_router.js');

let browser;
test.before(async () => { browser = await Browser.launch(); });
test.after(() => browser.close());

// Signed in as ACCOUNT.email, at the settings view or `at`.
async function open(routes = {}, opts = {}) {
  const api = apiRouter(routes);
  const kv = await browser.open({
    lang: opts.lang || 'en',
    clock: opts.clock,
    handlers: {
      session: () => ({ signedIn: true, email: ACCOUNT.email }),
      autostart_get: () => false,
      autostart_set: ({ on }) => on,
      app_version: () => VERSION,
      sign_out: () => null,
      ...(opts.handlers || {}),
      api: api.handler,
    },
  });
  await kv.probe((v) => window.__kvProbe.go(v), opts.at || 'settings');
  await kv.settle();
  return { kv, api };
}

const submit = (kv, formId) => kv.page.click(`#${formId} [type="submit"]`);
const shown = (kv, id) => kv.probe((i) => !document.getElementById(i).hidden, id);
const content = (kv, id) => kv.probe((i) => document.getElementById(i).textContent, id);

test('the settings view shows the address and the autostart state, and reads the version once', async () => {
  let versionCalls = 0;
  let versionFails = true;
  const { kv } = await open({}, {
    handlers: {
      autostart_get: () => true,
      app_version: () => {
        versionCalls += 1;
        return versionFails ? reject('boom') : VERSION;
      },
    },
  });
  assert.equal(await content(kv, 'who'), ACCOUNT.email);
  assert.deepEqual(await kv.probe(() => [document.getElementById('autostart').checked, document.getElementById('autostart').disabled]), [true, false]);
  assert.equal(await content(kv, 'version'), '');
  // A failed version read is asked again; a good one is not.
  versionFails = false;
  for (let i = 0; i < 3; i += 1) {
    await kv.probe(() => window.__kvProbe.go('settings'));
    await kv.settle();
  }
  assert.equal(versionCalls, 2);
  assert.equal(await content(kv, 'version'), await text(kv, 'version', VERSION));
  await kv.close();

  const r = await open({}, { handlers: { autostart_get: () => reject('no_autostart') } });
  assert.deepEqual(await r.kv.probe(() => [document.getElementById('autostart').checked, document.getElementById('autostart').disabled]), [false, true]);
  await r.kv.close();
});

test('the autostart switch shows what the core made of the change', async () => {
  const cases = [
    // core answer to autostart_set, switch after
    [() => true, true],
    [() => false, false],
    [() => reject('failed'), false],
  ];
  for (const [answer, want] of cases) {
    const { kv } = await open({}, { handlers: { autostart_set: answer } });
    await kv.page.click('#autostart');
    await kv.page.waitForFunction(() => !document.getElementById('autostart').disabled);
    assert.equal(await kv.probe(() => document.getElementById('autostart').checked), want);
    assert.deepEqual((await kv.calls('autostart_set')).map((c) => c.args), [{ on: true }]);
    await kv.close();
  }
});

test('sign-out asks first, signs out in the core even when that fails, and shows an empty sign-in', async () => {
  for (const signOut of [() => null, () => reject('x')]) {
    const { kv } = await open({}, { handlers: { sign_out: signOut } });
    await kv.page.click('#logout');
    assert.equal(await content(kv, 'dlg-title'), await text(kv, 'sign_out_q'));
    await kv.page.click('#dlg-no');
    assert.equal((await kv.calls('sign_out')).length, 0);
    assert.equal(await view(kv), 'settings');
    await kv.page.click('#logout');
    await kv.page.click('#dlg-yes');
    await waitView(kv, 'signin');
    assert.equal((await kv.calls('sign_out')).length, 1);
    assert.equal((await kv.probe(() => window.__kvProbe.state())).email, null);
    assert.equal((await errLine(kv, 'f-signin')).text, '');
    await kv.close();
  }
});

test('the password change checks before sending and names a wrong current password', async () => {
  const { kv, api } = await open({
    'PUT /api/me/password': (body) => (body.current === 'wrong-one'
      ? { status: 403, data: { error: 'password_invalid' } }
      : body.current === 'offline' ? reject('x') : { status: 200, data: null }),
  }, { at: 'password' });
  assert.equal((await focus(kv)).id, 'cp-current');
  const cases = [
    // current, new, text key, focused, selected
    ['', 'long-enough', 'enter_current', 'cp-current', false],
    ['wrong-one', '7-chars', 'e_password_weak', 'np-password', false],
    ['wrong-one', 'long-enough', 'current_wrong', 'cp-current', true],
    ['offline', 'long-enough', 'e_network', null, false],
  ];
  for (const [current, next, key, focused, selected] of cases) {
    await kv.page.fill('#cp-current', current);
    await kv.page.fill('#np-password', next);
    await kv.probe(() => { document.querySelector('#f-password .err').textContent = ''; });
    await submit(kv, 'f-password');
    await kv.page.waitForFunction(() => document.querySelector('#f-password .err').textContent !== '');
    assert.equal((await errLine(kv, 'f-password')).text, await text(kv, key), key);
    if (focused) assert.deepEqual(await focus(kv), { id: focused, selected }, key);
  }
  assert.equal(api.count('PUT /api/me/password'), 2);
  await kv.page.fill('#cp-current', ' old pass ');
  await kv.page.fill('#np-password', ' new pass ');
  await kv.page.click('#f-password .pw-toggle');
  await submit(kv, 'f-password');
  await kv.page.waitForFunction(() => document.querySelector('#f-password .err').classList.contains('ok'));
  assert.deepEqual(api.bodies('PUT /api/me/password').at(-1), { current: ' old pass ', password: ' new pass ' });
  assert.equal((await errLine(kv, 'f-password')).text, await text(kv, 'password_changed'));
  assert.deepEqual(await kv.probe(() => ['cp-current', 'np-password'].map((id) => [document.getElementById(id).value, document.getElementById(id).type])),
    [['', 'password'], ['', 'password']]);
  await kv.close();
});

test('e-mail change, step one: checks in order, same address in other case refused before any request', async () => {
  const { kv, api } = await open({
    'POST /api/me/email': { status: 403, data: { error: 'password_invalid' } },
  }, { at: 'email' });
  const cases = [
    ['not-an-address', 'pw', 'e_email_invalid', 'em-email'],
    [' SAM@Example.com ', 'pw', 'same_email', 'em-email'],
    ['other@example.com', '', 'enter_password', 'em-password'],
  ];
  for (const [addr, password, key, focused] of cases) {
    await kv.page.fill('#em-email', addr);
    await kv.page.fill('#em-password', password);
    await kv.probe(() => { document.querySelector('#f-email .err').textContent = ''; });
    await submit(kv, 'f-email');
    await kv.settle();
    assert.equal((await errLine(kv, 'f-email')).text, await text(kv, key), key);
    assert.equal((await focus(kv)).id, focused, key);
  }
  assert.equal(api.count('POST /api/me/email'), 0);
  // The service's refusal reads in the account texts; the password is selected.
  await kv.page.fill('#em-password', 'wrong');
  await submit(kv, 'f-email');
  await kv.page.waitForFunction(() => document.querySelector('#f-email .err').textContent !== '');
  assert.equal((await errLine(kv, 'f-email')).text, await text(kv, 'ea_password_invalid'));
  assert.deepEqual(await focus(kv), { id: 'em-password', selected: true });
  assert.equal(await shown(kv, 'f-email2'), false);
  await kv.close();
});

test('e-mail change, step two: the sixth digit confirms and settings shows the new address', async () => {
  const { kv, api } = await open({
    'POST /api/me/email': { status: 200, data: { ok: true } },
    'POST /api/me/email/verify': (body) => (body.code === '000000'
      ? { status: 400, data: { error: 'code_invalid' } }
      : { status: 200, data: { email: 'new@example.com' } }),
  }, { at: 'email', clock: T0 });
  await kv.page.fill('#em-email', ' New@Example.com');
  await kv.page.fill('#em-password', 'secret');
  await submit(kv, 'f-email');
  await kv.page.waitForFunction(() => !document.getElementById('f-email2').hidden);
  assert.deepEqual(api.bodies('POST /api/me/email'), [{ email: 'new@example.com', password: 'secret' }]);
  assert.equal(await kv.probe(() => document.querySelector('#f-email2 [data-email]').textContent), 'new@example.com');
  assert.equal(await kv.probe(() => document.querySelector('[data-resend="email"]').textContent), await text(kv, 'resend_in', '1:00'));
  assert.equal((await focus(kv)).id, 'em-code');

  // Back to step one keeps what was typed and ends the countdown.
  await kv.page.click('#email-back');
  assert.equal(await shown(kv, 'f-email'), true);
  assert.deepEqual(await kv.probe(() => [document.getElementById('em-email').value, document.getElementById('em-password').value]),
    ['New@Example.com', 'secret']);
  assert.equal((await kv.probe(() => window.__kvProbe.state())).cdTimer, null);
  await submit(kv, 'f-email');
  await kv.page.waitForFunction(() => !document.getElementById('f-email2').hidden);

  await kv.page.type('#em-code', '000000');
  await kv.page.waitForFunction(() => document.querySelector('#f-email2 .err').textContent !== '');
  assert.equal((await errLine(kv, 'f-email2')).text, await text(kv, 'e_code_invalid'));
  assert.deepEqual(await focus(kv), { id: 'em-code', selected: true });

  await kv.page.fill('#em-code', '');
  await kv.page.type('#em-code', '123456');
  await waitView(kv, 'settings');
  assert.deepEqual(api.bodies('POST /api/me/email/verify').at(-1), { code: '123456' });
  assert.equal(await content(kv, 'who'), 'new@example.com');
  const s = await kv.probe(() => window.__kvProbe.state());
  assert.equal(s.email, 'new@example.com');
  assert.equal(s.cdTimer, null);
  // A fresh entry starts over at step one with empty fields.
  await kv.probe(() => window.__kvProbe.go('email'));
  assert.equal(await shown(kv, 'f-email'), true);
  assert.equal(await kv.probe(() => document.getElementById('em-email').value), '');
  await kv.close();
});

const SESSIONS = [
  { id: 'a/1', agent: 'Firefox · Linux', last_seen: '2026-03-10T08:30:00Z', ip: '192.0.2.1' },
  { id: 'b', label: 'تطبيق الحاسوب', last_seen: '2026-03-08T10:00:00Z' },
  { id: 'c', current: true, agent: 'kavelstrom', ip: '198.51.100.4', last_seen: '2026-03-10T08:59:00Z' },
  { id: 'd' },
  { id: 'e', agent: ' · Chrome · ' },
];

const sessionRows = (kv) => kv.probe(() => Array.from(document.querySelectorAll('#sessions-list > .row')).map((r) => ({
  label: r.querySelector('.session-name').textContent,
  sub: (r.querySelector('.sub') || { textContent: '' }).textContent,
  ip: (r.querySelector('.ip') || { textContent: '' }).textContent,
})));

test('sessions: the current one first, labels from label or agent, and its activity line', async () => {
  const { kv } = await open({ 'GET /api/sessions': { status: 200, data: SESSIONS } }, { at: 'sessions', clock: T0 });
  const seenToday = await kv.probe(() => window.__kvProbe.seen('2026-03-10T08:30:00Z'));
  const seenBefore = await kv.probe(() => window.__kvProbe.seen('2026-03-08T10:00:00Z'));
  assert.deepEqual(await sessionRows(kv), [
    { label: 'kavelstrom', sub: await text(kv, 'this_device'), ip: '198.51.100.4' },
    { label: 'Firefox on Linux', sub: await text(kv, 'last_active', seenToday), ip: '192.0.2.1' },
    { label: 'Desktop app', sub: await text(kv, 'last_active', seenBefore), ip: '' },
    { label: await text(kv, 'session'), sub: '', ip: '' },
    { label: 'Chrome', sub: '', ip: '' },
  ]);
  assert.equal(seenToday, '8:30 AM');
  assert.equal(await shown(kv, 'end-others'), true);
  assert.equal(await shown(kv, 'sessions-load'), false);
  await kv.close();

  // Only this device: nothing to end besides it.
  const r = await open({ 'GET /api/sessions': { status: 200, data: [SESSIONS[2]] } }, { at: 'sessions' });
  assert.equal(await shown(r.kv, 'end-others'), false);
  assert.equal((await sessionRows(r.kv)).length, 1);
  await r.kv.close();
});

test('sessions: ending one asks, encodes its id and reloads; the current one asks to sign out', async () => {
  let list = SESSIONS.slice(0, 3);
  const { kv, api } = await open({
    'GET /api/sessions': () => ({ status: 200, data: list }),
    'DELETE /api/sessions/a%2F1': () => {
      list = list.filter((s) => s.id !== 'a/1');
      return { status: 200, data: null };
    },
  }, { at: 'sessions' });
  // Row 2 is "a/1" (the current session is first).
  await kv.page.click('#sessions-list > .row:nth-child(2) button');
  assert.equal(await content(kv, 'dlg-title'), await text(kv, 'end_q'));
  assert.equal(await content(kv, 'dlg-text'), 'Firefox on Linux');
  await kv.page.click('#dlg-yes');
  await kv.page.waitForFunction(() => document.querySelectorAll('#sessions-list > .row').length === 2);
  assert.equal(api.count('DELETE /api/sessions/a%2F1'), 1);
  assert.equal(api.count('GET /api/sessions'), 2);

  // An older service without the path: its 404 reads as the account text.
  await kv.page.click('#sessions-list > .row:nth-child(2) button');
  await kv.page.click('#dlg-yes');
  await kv.page.waitForFunction(() => document.getElementById('sessions-err').textContent !== '');
  assert.equal(await content(kv, 'sessions-err'), await text(kv, 'ea_later'));
  assert.equal(await kv.probe(() => document.querySelector('#sessions-list > .row:nth-child(2) button').disabled), false);

  await kv.page.click('#sessions-list > .row:nth-child(1) button');
  assert.equal(await content(kv, 'dlg-title'), await text(kv, 'sign_out_q'));
  await kv.page.click('#dlg-yes');
  await waitView(kv, 'signin');
  assert.equal((await kv.calls('sign_out')).length, 1);
  await kv.close();
});

test('sessions: a failed end of all others keeps its text and the list; a failed load hides the list', async () => {
  let fail = false;
  const { kv, api } = await open({
    'GET /api/sessions': () => (fail ? { status: 500, data: null } : { status: 200, data: SESSIONS }),
    'DELETE /api/sessions': { status: 503, data: { error: 'server' } },
  }, { at: 'sessions' });
  await kv.page.click('#end-others');
  assert.equal(await content(kv, 'dlg-title'), await text(kv, 'end_others_q'));
  await kv.page.click('#dlg-yes');
  await kv.page.waitForFunction(() => document.getElementById('sessions-err').textContent !== '');
  assert.equal(await content(kv, 'sessions-err'), await text(kv, 'e_server'));
  assert.equal(api.count('GET /api/sessions'), 1);
  assert.equal((await sessionRows(kv)).length, 5);
  assert.equal(await kv.probe(() => document.getElementById('end-others').disabled), false);

  fail = true;
  await kv.probe(() => window.__kvProbe.go('sessions'));
  await kv.page.waitForFunction(() => document.getElementById('sessions-list').hidden);
  assert.equal(await content(kv, 'sessions-err'), await text(kv, 'e_server'));
  await kv.close();
});

function daysOf(n, bytes) {
  return Array.from({ length: n }, (_, i) => ({
    day: new Date(Date.UTC(2026, 0, 1 + i)).toISOString().slice(0, 10),
    bytes: typeof bytes === 'function' ? bytes(i) : bytes,
  }));
}

const bars = (kv) => kv.probe(() => Array.from(document.querySelectorAll('#chart rect')).map((r) => ({
  x: Number(r.getAttribute('x')),
  y: Number(r.getAttribute('y')),
  w: Number(r.getAttribute('width')),
  h: Number(r.getAttribute('height')),
  rx: Number(r.getAttribute('rx')),
  cls: r.getAttribute('class'),
})));

const near = (a, b) => Math.abs(a - b) < 1e-9;

test('usage chart geometry for 30 and 90 days, both reading directions', async () => {
  const cases = [
    // lang, days, width, gap, radius
    ['en', 30, 9, 2, 1.5],
    ['ar', 30, 9, 2, 1.5],
    ['en', 90, 239 / 90, 1, 0],
    ['ar', 90, 239 / 90, 1, 0],
  ];
  for (const [lang, n, bw, gap, rx] of cases) {
    // The middle day is the largest; the first is empty.
    const data = daysOf(n, (i) => (i === 0 ? 0 : i === Math.floor(n / 2) ? 4e9 : 1e9));
    const { kv } = await open({
      'GET /api/usage/detail?days=30': { status: 200, data: { total_bytes: 0, days: data, sources: [] } },
      'GET /api/usage/detail?days=90': { status: 200, data: { total_bytes: 0, days: data, sources: [] } },
    }, { at: 'usage', lang });
    if (n === 90) {
      await kv.page.click('#period [data-days="90"]');
      await kv.page.waitForFunction(() => document.querySelectorAll('#chart rect').length === 90);
    }
    const b = await bars(kv);
    assert.equal(b.length, n);
    for (let i = 0; i < n; i += 1) {
      const x = lang === 'en' ? i * (bw + gap) : 328 - (i + 1) * bw - i * gap;
      assert.ok(near(b[i].x, x) && near(b[i].w, bw) && b[i].rx === rx, `${lang} ${n} bar ${i}: ${JSON.stringify(b[i])}`);
      assert.ok(near(b[i].y + b[i].h, 112));
    }
    assert.deepEqual([b[0].h, b[0].cls], [1, 'col zero']);
    assert.equal(b[Math.floor(n / 2)].h, 108);
    assert.ok(near(b[1].h, 27));
    // Total: the sum of the days, since the service's total is 0.
    assert.equal(await content(kv, 'u-total'), `${((n - 2) * 1e9 + 4e9) / 1e9}.0 GB`);
    // The first date stands under the oldest bar: left in English, right in Arabic.
    const axis = await kv.probe(() => {
      const r = (id) => document.getElementById(id).getBoundingClientRect();
      return { from: r('axis-from').left, to: r('axis-to').left, text: document.getElementById('axis-from').textContent };
    });
    assert.equal(lang === 'en' ? axis.from < axis.to : axis.from > axis.to, true);
    assert.equal(axis.text, lang === 'en' ? 'January 1' : await kv.probe(() => window.__kvProbe.day('2026-01-01T12:00:00')));
    await kv.close();
  }
});

test('usage sources: sorted, shares rounded each, proxy named, zero left out; empty days draw nothing', async () => {
  const { kv } = await open({
    'GET /api/usage/detail?days=30': {
      status: 200,
      data: {
        total_bytes: 3e9,
        days: daysOf(3, 1e9),
        sources: [
          { kind: 'device', name: 'laptop', bytes: 1e9 },
          { kind: 'proxy', name: 'ignored', bytes: 1e9 },
          { kind: 'device', name: '', bytes: 1e9 },
          { kind: 'device', name: 'idle', bytes: 0 },
          { kind: 'device', name: 'big', bytes: 1.5e9 },
        ],
      },
    },
    'GET /api/usage/detail?days=7': { status: 200, data: { total_bytes: 0, days: [], sources: [] } },
  }, { at: 'usage' });
  const rows = await kv.probe(() => Array.from(document.querySelectorAll('#sources > .row')).map((r) => [
    r.querySelector('.src').textContent, r.querySelector('.v').textContent, r.querySelector('.share').textContent]));
  assert.deepEqual(rows, [
    ['big', '1.50 GB', '50%'],
    ['laptop', '1.00 GB', '33%'],
    [await text(kv, 'src_proxy'), '1.00 GB', '33%'],
    [await text(kv, 'src_device'), '1.00 GB', '33%'],
  ]);
  assert.equal(await shown(kv, 'sources-box'), true);

  await kv.page.click('#period [data-days="7"]');
  await kv.page.waitForFunction(() => document.querySelectorAll('#chart rect').length === 0);
  assert.deepEqual(await kv.probe(() => ['u-total', 'axis-from', 'axis-to'].map((id) => document.getElementById(id).textContent)),
    ['0.00 GB', '', '']);
  assert.equal(await shown(kv, 'sources-box'), false);
  assert.equal(await shown(kv, 'usage-box'), true);
  assert.deepEqual(await kv.probe(() => Array.from(document.querySelectorAll('#period > button')).map((b) => b.getAttribute('aria-pressed'))),
    ['true', 'false', 'false']);
  await kv.close();
});

test('usage without the detail path falls back to the per-day list; other failures hide the box', async () => {
  const cases = [
    // detail answer, older list answer, box shown, note key
    [{ status: 404, data: { error: 'not_found' } }, { status: 200, data: daysOf(30, (i) => (i % 2 ? 2e9 : 'x')) }, true, null],
    [{ status: 405, data: null }, { status: 200, data: null }, true, null],
    [{ status: 404, data: null }, { status: 500, data: null }, false, 'e_server'],
    [{ status: 500, data: null }, undefined, false, 'e_server'],
    [{ status: 400, data: null }, undefined, false, 'ea_later'],
    [{ status: 200, data: null }, undefined, false, 'e_server'],
    [reject('down'), undefined, false, 'e_network'],
  ];
  for (const [detail, older, box, key] of cases) {
    const { kv, api } = await open({
      'GET /api/usage/detail?days=30': detail,
      ...(older ? { 'GET /api/usage?days=30': older } : {}),
    }, { at: 'usage' });
    await kv.page.waitForFunction(() => !document.querySelector('#period [aria-pressed="true"]').disabled
      && document.getElementById('usage-load').hidden);
    assert.equal(await shown(kv, 'usage-box'), box, JSON.stringify(detail));
    assert.equal(api.count('GET /api/usage?days=30'), older ? 1 : 0);
    if (box) {
      assert.equal(await shown(kv, 'sources-box'), false);
      const n = older.data ? 30 : 0;
      assert.equal((await bars(kv)).length, n);
      assert.equal(await content(kv, 'u-total'), n ? '30.0 GB' : '0.00 GB');
      assert.equal(await content(kv, 'usage-note'), '');
    } else {
      assert.equal(await content(kv, 'usage-note'), await text(kv, key));
    }
    await kv.close();
  }
});

test('an overtaken usage load draws nothing, and neither does one that finds the view left', async () => {
  const api = apiRouter({});
  const held = [];
  const kv = await browser.open({
    lang: 'en',
    handlers: {
      session: () => ({ signedIn: true, email: ACCOUNT.email }),
      api: (args) => (args.path.startsWith('/api/usage') ? new Promise((resolve) => held.push({ args, resolve })) : api.handler(args)),
    },
  });
  await kv.probe(() => window.__kvProbe.go('usage'));
  await kv.page.waitForFunction((n) => window.__kvCalls.filter((c) => c.cmd === 'api' && c.args.path.startsWith('/api/usage')).length === n, 1);
  assert.equal(await shown(kv, 'usage-load'), true);
  // The 30-day load runs; 7 days are asked meanwhile and answered first.
  await kv.page.click('#period [data-days="7"]');
  await kv.page.waitForFunction(() => window.__kvCalls.filter((c) => c.cmd === 'api' && c.args.path.startsWith('/api/usage')).length === 2);
  assert.equal(held[1].args.path, '/api/usage/detail?days=7');
  held[1].resolve({ status: 200, data: { total_bytes: 7e9, days: daysOf(7, 1e9), sources: [] } });
  await kv.page.waitForFunction(() => document.querySelectorAll('#chart rect').length === 7);
  held[0].resolve({ status: 200, data: { total_bytes: 30e9, days: daysOf(30, 1e9), sources: [] } });
  await kv.settle();
  assert.equal((await bars(kv)).length, 7);
  assert.equal(await content(kv, 'u-total'), '7.00 GB');

  // A newer period while the box is drawn: the loader sits in that button, the others stay usable.
  await kv.page.click('#period [data-days="90"]');
  await kv.page.waitForFunction(() => window.__kvCalls.filter((c) => c.cmd === 'api' && c.args.path.startsWith('/api/usage')).length === 3);
  assert.deepEqual(await kv.probe(() => Array.from(document.querySelectorAll('#period > button')).map((b) => [b.disabled, b.classList.contains('is-busy')])),
    [[false, false], [false, false], [true, true]]);
  await kv.probe(() => window.__kvProbe.go('settings'));
  held[2].resolve({ status: 200, data: { total_bytes: 90e9, days: daysOf(90, 1e9), sources: [] } });
  await kv.settle();
  assert.equal((await bars(kv)).length, 7);
  assert.equal(await kv.probe(() => document.querySelector('#period [data-days="90"]').classList.contains('is-busy')), false);
  await kv.close();
});

// An answer with more days than the period asked for: the chart draws each
// day of it, the oldest first, and the axis starts at that first day. The
// oldest day is the largest, so a day left out shows in the heights.
test('usage answers with more days than the period draw every day, the axis from the first', async () => {
  for (const [period, n] of [[30, 31], [90, 91], [90, 150000]]) {
    const data = daysOf(n, (i) => (i === 0 ? 4e9 : 1e9));
    const cases = [
      // routes, total the page must show
      [{ [`GET /api/usage/detail?days=${period}`]: { status: 200, data: { total_bytes: 7e12, days: data, sources: [] } } }, 7e12],
      [{ [`GET /api/usage?days=${period}`]: { status: 200, data } }, 4e9 + (n - 1) * 1e9],
    ];
    for (const [routes, total] of cases) {
      const { kv } = await open(routes, { at: 'usage' });
      if (period !== 30) await kv.page.click(`#period [data-days="${period}"]`);
      await kv.page.waitForFunction(() => document.getElementById('usage-load').hidden
        && !document.querySelector('#period .is-busy'));
      assert.deepEqual(kv.issues, []);
      const b = await bars(kv);
      assert.equal(b.length, n);
      assert.deepEqual([b[0].h, b.slice(1).every((r) => r.h === 27)], [108, true], `${n} days`);
      const dayOf = (i) => kv.probe((d) => window.__kvProbe.day(`${d}T12:00:00`), data[i].day);
      assert.deepEqual(await kv.probe(() => ['axis-from', 'axis-to'].map((id) => document.getElementById(id).textContent)),
        [await dayOf(0), await dayOf(n - 1)]);
      assert.equal(await content(kv, 'u-total'), await kv.probe((t) => window.__kvProbe.gb(t), total));
      assert.equal(await shown(kv, 'usage-box'), true);
      await kv.close();
    }
  }
});

const ORDERS = [
  { id: 'o1', gb: 10, amount_usd: 50, status: 'paid', created_at: '2026-03-01T10:00:00Z', paid_at: '2026-03-02T10:00:00Z' },
  { id: 'o2', gb: 5, amount_usd: 25, status: 'pending', created_at: '2026-03-03T10:00:00Z' },
  { id: 'o/3', gb: 20, amount_usd: 100, status: 'review', created_at: '2026-03-04T10:00:00Z', paid_at: null, method: 'shamcash' },
  { id: 'o4', gb: 5, amount_usd: 25, status: 'expired', created_at: '2026-03-05T10:00:00Z' },
];

test('orders list only the paid and those in review, each with its day, amount and status', async () => {
  const { kv } = await open({ 'GET /api/orders': { status: 200, data: ORDERS } }, { at: 'orders' });
  await kv.page.waitForFunction(() => !document.getElementById('orders-list').hidden);
  const rows = await kv.probe(() => Array.from(document.querySelectorAll('#orders-list > .row')).map((r) => ({
    tag: r.tagName,
    amount: r.querySelector('strong').textContent,
    day: r.querySelector('.sub').textContent,
    usd: r.querySelector('.v').textContent,
    pill: r.querySelector('.pill').textContent,
    cls: r.querySelector('.pill').className,
  })));
  assert.deepEqual(rows, [
    { tag: 'DIV', amount: '10 GB', day: 'March 2', usd: '$50.00', pill: await text(kv, 'st_paid'), cls: 'pill st-paid' },
    { tag: 'BUTTON', amount: '20 GB', day: 'March 4', usd: '$100.00', pill: await text(kv, 'st_review'), cls: 'pill st-review' },
  ]);
  await kv.close();

  const cases = [
    [{ status: 200, data: [ORDERS[1], ORDERS[3]] }, 'no_orders'],
    [{ status: 200, data: null }, 'no_orders'],
    [{ status: 404, data: { error: 'not_found' } }, 'e_not_found'],
    [reject('down'), 'e_network'],
  ];
  for (const [answer, key] of cases) {
    const r = await open({ 'GET /api/orders': answer }, { at: 'orders' });
    await r.kv.page.waitForFunction(() => document.getElementById('orders-note').textContent !== '');
    assert.equal(await content(r.kv, 'orders-note'), await text(r.kv, key));
    assert.equal(await shown(r.kv, 'orders-list'), false);
    await r.kv.close();
  }
});

test('a review order opens the purchase at its payment step, fresh or from the list', async () => {
  for (const fresh of [true, false]) {
    const { kv, api } = await open({
      'GET /api/orders': { status: 200, data: ORDERS },
      'GET /api/orders/o%2F3': fresh ? { status: 200, data: { ...ORDERS[2], status: 'review' } } : { status: 500, data: null },
    }, { at: 'orders' });
    await kv.page.waitForFunction(() => !document.getElementById('orders-list').hidden);
    await kv.page.click('#orders-list > button.row');
    await waitView(kv, 'buy');
    assert.equal(api.count('GET /api/orders/o%2F3'), 1);
    assert.equal(await kv.probe(() => document.getElementById('step').getAttribute('data-step')), '3');
    await kv.page.click('#buy-close');
    await waitView(kv, 'orders');
    await kv.close();
  }
});
