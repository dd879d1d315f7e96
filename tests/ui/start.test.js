// The start sequence and the view router, in chromium over the fake shell.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { Browser, reject, T0 } = require('./harness.js');

let browser;
test.before(async () => { browser = await Browser.launch(); });
test.after(() => browser.close());

const state = (kv) => kv.probe(() => window.__kvProbe.state());
const shownViews = (kv) => kv.probe(() => Array.from(document.querySelectorAll('section.view'))
  .filter((s) => !s.hidden).map((s) => s.id));
const dataView = (kv) => kv.probe(() => document.getElementById('app').getAttribute('data-view'));

function apiCounter() {
  const seen = [];
  return {
    seen,
    count: (path) => seen.filter((p) => p === path).length,
    handler: (args) => {
      seen.push(args.path);
      if (args.path === '/api/me') return { status: 200, data: { email: 'sam@example.com', balance_bytes: 5e9 } };
      return { status: 200, data: null };
    },
  };
}

test('a signed-out start tells the language, subscribes, asks, then shows sign-in', async () => {
  const kv = await browser.open({ lang: 'en' });
  const calls = await kv.calls();
  assert.deepEqual(calls.map((c) => c.cmd), ['set_lang', 'session', 'tunnel_state']);
  assert.deepEqual(calls[0].args, { lang: 'en' });
  assert.equal(await dataView(kv), 'signin');
  assert.deepEqual(await shownViews(kv), ['v-signin']);
  // Both subscriptions are live: a tunnel event reaches setTunnel.
  await kv.emit('tunnel', { state: 'connecting', error: null });
  assert.equal((await state(kv)).tunnel.state, 'connecting');
  assert.equal(await kv.probe(() => document.getElementById('app').getAttribute('data-status')), 'connecting');
  await kv.close();
});

test('the start follows session and tunnel_state, and survives their failures', async () => {
  const cases = [
    [{ session: () => ({ signedIn: true, email: 'a@example.com' }) }, 'home', 'a@example.com', 'off'],
    [{ session: () => reject('boom') }, 'signin', null, 'off'],
    [{ session: () => ({ signedIn: 'yes', email: 'a@example.com' }) }, 'signin', null, 'off'],
    [{ tunnel_state: () => reject('x') }, 'signin', null, 'off'],
    [{ tunnel_state: () => ({ state: 'on', error: null }) }, 'signin', null, 'on'],
    [{ session: () => null, tunnel_state: () => null }, 'signin', null, 'off'],
  ];
  for (const [handlers, wantView, wantEmail, wantStatus] of cases) {
    const kv = await browser.open({ lang: 'en', handlers: { ...handlers, api: () => ({ status: 500, data: null }) } });
    const s = await state(kv);
    assert.equal(s.view, wantView);
    assert.equal(s.email, wantEmail);
    assert.equal(await kv.probe(() => document.getElementById('app').getAttribute('data-status')), wantStatus);
    await kv.close();
  }
});

test('signed in without an address: signed-out is ignored until the account names one', async () => {
  const me = [];
  const kv = await browser.open({
    lang: 'en',
    handlers: {
      session: () => ({ signedIn: true, email: null }),
      api: () => new Promise((resolve) => me.push(resolve)),
    },
  });
  assert.equal((await state(kv)).view, 'home');
  assert.equal((await state(kv)).email, null);
  await kv.emit('signed-out', null);
  assert.equal((await state(kv)).view, 'home');
  me[0]({ status: 200, data: { email: 'late@example.com', balance_bytes: 1 } });
  await kv.page.waitForFunction(() => window.__kvProbe.state().email === 'late@example.com');
  await kv.emit('signed-out', null);
  const s = await state(kv);
  assert.equal(s.view, 'signin');
  assert.equal(s.email, null);
  await kv.close();
});

test('tunnel events before the first view are applied, and the view waits for session', async () => {
  const held = [];
  const kv = await browser.open({
    lang: 'ar',
    wait: false,
    handlers: { session: () => new Promise((resolve) => held.push(resolve)) },
  });
  await kv.page.waitForFunction(() => window.__kvCalls.some((c) => c.cmd === 'session'));
  assert.equal(await dataView(kv), 'loading');
  await kv.emit('tunnel', { state: 'on', error: null });
  assert.equal((await state(kv)).tunnel.state, 'on');
  assert.equal((await state(kv)).view, null);
  assert.equal(held.length, 1);
  held[0]({ signedIn: false, email: null });
  await kv.page.waitForFunction(() => window.__kvProbe.state().view === 'signin');
  assert.equal((await kv.calls('set_lang'))[0].args.lang, 'ar');
  await kv.close();
});

// The whole of app.js runs in one closure: the page's own globals are the
// three of its scripts, whether or not a test listens for its parts.
test('the page adds KV, KV_I18N and kvQr to the window, and nothing else', async () => {
  for (const probe of [false, true]) {
    const kv = await browser.open({ probe });
    const added = await kv.probe(() => {
      const frame = document.createElement('iframe');
      document.body.appendChild(frame);
      const blank = new Set(Object.getOwnPropertyNames(frame.contentWindow));
      frame.remove();
      return Object.getOwnPropertyNames(window).filter((n) => !blank.has(n) && !n.startsWith('__kv') && n !== '__KV__');
    });
    assert.deepEqual(added.sort(), ['KV', 'KV_I18N', 'kvQr'], `probe ${probe}`);
    await kv.close();
  }
});

test('without the shell global the page stays on the start loader', async () => {
  const kv = await browser.open({ bridge: false, wait: false });
  await kv.page.waitForLoadState('load');
  await kv.page.waitForTimeout(100);
  assert.equal(await dataView(kv), 'loading');
  assert.equal((await state(kv)).view, null);
  assert.ok(await kv.probe(() => !document.getElementById('boot').hidden));
  await kv.close();
});

test('leaving home stops the account refresh and the statistics; returning restarts them', async () => {
  const api = apiCounter();
  let polls = 0;
  const kv = await browser.open({
    lang: 'en',
    clock: T0,
    handlers: {
      session: () => ({ signedIn: true, email: 'sam@example.com' }),
      api: api.handler,
      tunnel_stats: () => { polls += 1; return { connected_at_ms: T0, rx_bytes: 1, tx_bytes: 2 }; },
    },
  });
  await kv.settle();
  assert.equal(api.count('/api/me'), 1);
  await kv.page.clock.runFor(60000);
  await kv.settle();
  assert.equal(api.count('/api/me'), 2);

  await kv.emit('tunnel', { state: 'on', error: null });
  await kv.settle();
  assert.equal(polls, 1, 'one poll at once');
  await kv.page.clock.runFor(4000);
  await kv.settle();
  assert.equal(polls, 3);
  const statsTimer = (await state(kv)).statsTimer;
  assert.ok(statsTimer);

  // go("home") on home runs the entry again without restarting the poll.
  await kv.probe(() => window.__kvProbe.go('home'));
  await kv.settle();
  assert.equal(api.count('/api/me'), 3);
  assert.equal((await state(kv)).statsTimer, statsTimer);

  await kv.page.click('#acct');
  assert.equal((await state(kv)).view, 'settings');
  const s = await state(kv);
  assert.equal(s.meTimer, null);
  assert.equal(s.statsTimer, null);
  assert.equal(s.tickTimer, null);
  await kv.page.clock.runFor(180000);
  await kv.settle();
  assert.equal(api.count('/api/me'), 3);
  assert.equal(polls, 3);

  await kv.page.click('#v-settings [data-go="home"]');
  await kv.settle();
  assert.equal(api.count('/api/me'), 4);
  assert.ok((await state(kv)).meTimer);
  await kv.close();
});

test('go stops the order poll only when leaving buy, the countdown only when leaving email', async () => {
  const kv = await browser.open({ lang: 'en', clock: T0 });
  const ticks = () => kv.probe(() => ({ ...window.__kvTicks }));
  const go = (v) => kv.probe((name) => window.__kvProbe.go(name), v);

  await go('buy');
  await kv.probe(() => window.__kvProbe.arm.poll());
  await go('buy');
  await kv.page.clock.runFor(10000);
  assert.equal((await ticks()).poll, 2, 'buy to buy keeps the poll');
  await go('orders');
  await kv.page.clock.runFor(10000);
  assert.equal((await ticks()).poll, 2);
  assert.equal((await state(kv)).pollTimer, null);

  await go('email');
  await kv.probe(() => window.__kvProbe.arm.countdown());
  await go('email');
  await go('sessions');
  await kv.page.clock.runFor(3000);
  assert.equal((await ticks()).cd, 0);
  assert.equal((await state(kv)).cdTimer, null);

  // Other moves stop neither.
  await go('settings');
  await kv.probe(() => { window.__kvProbe.arm.poll(); window.__kvProbe.arm.countdown(); });
  await go('usage');
  await go('signin');
  await kv.page.clock.runFor(5000);
  assert.deepEqual(await ticks(), { poll: 3, cd: 5 });
  await kv.close();
});

test('data-go to sign-up or reset stops the countdown; other moves keep it', async () => {
  const kv = await browser.open({ lang: 'en' });
  await kv.probe(() => window.__kvProbe.go('reset2'));
  await kv.probe(() => window.__kvProbe.arm.countdown());
  await kv.page.click('#v-reset2 [data-go="reset"]');
  assert.equal((await state(kv)).view, 'reset');
  assert.equal((await state(kv)).cdTimer, null);

  await kv.probe(() => { window.__kvProbe.go('settings'); window.__kvProbe.arm.countdown(); });
  await kv.page.click('#v-settings [data-go="home"]');
  assert.ok((await state(kv)).cdTimer);
  await kv.probe(() => window.__kvProbe.go('code'));
  await kv.page.click('#v-code [data-go="signup"]');
  assert.equal((await state(kv)).cdTimer, null);
  await kv.close();
});

test('go shows one section, ignores unknown names, closes the dialog and the sheet', async () => {
  const kv = await browser.open({ lang: 'en' });
  const result = await kv.probe(async () => {
    const p = window.__kvProbe;
    const out = {};
    const answer = p.ask({ title: 'T', action: 'Yes' });
    document.getElementById('dev').hidden = false;
    p.go('usage');
    out.answer = await answer;
    out.dialogHidden = document.getElementById('dlg').hidden;
    out.sheetHidden = document.getElementById('dev').hidden;
    p.go('nowhere');
    p.go('__proto__');
    out.view = p.state().view;
    out.dataView = document.getElementById('app').getAttribute('data-view');
    out.shown = Array.from(document.querySelectorAll('section.view')).filter((s) => !s.hidden).map((s) => s.id);
    return out;
  });
  assert.deepEqual(result, {
    answer: false, dialogHidden: true, sheetHidden: true, view: 'usage', dataView: 'usage', shown: ['v-usage'],
  });
  await kv.close();
});

test('entering a sign-in view focuses its empty input only', async () => {
  const kv = await browser.open({ lang: 'en' });
  const focused = await kv.probe(() => {
    const p = window.__kvProbe;
    let input = document.getElementById('si-email');
    if (!input) {
      input = document.createElement('input');
      input.id = 'si-email';
      document.getElementById('v-signin').appendChild(input);
    }
    const out = [];
    p.go('signup');
    p.go('signin');
    out.push(document.activeElement === input);
    input.value = 'typed@example.com';
    input.blur();
    p.go('signup');
    p.go('signin');
    out.push(document.activeElement === input);
    return out;
  });
  assert.deepEqual(focused, [true, false]);
  await kv.close();
});

test('the harness serves the page with its policy and catches a breach of it', async () => {
  const kv = await browser.open({ lang: 'en' });
  const fetched = await kv.probe(async () => {
    const s = document.createElement('script');
    s.textContent = 'window.__inline = 1';
    document.body.appendChild(s);
    let result = 'sent';
    try {
      await fetch('https://kavelstrom.net/api/me');
    } catch (_) {
      result = 'refused';
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
    return { result, inline: window.__inline === 1, violations: window.__kvViolations.length };
  });
  assert.deepEqual(fetched, { result: 'refused', inline: false, violations: 2 });
  assert.ok(kv.issues.length > 0);
  kv.issues.length = 0;
  await kv.page.evaluate(() => { window.__kvViolations.length = 0; });
  await kv.close();
});
