// The whole client end to end: the real kavelstrom window, driven through
// WebKitWebDriver, against the fake service, connecting through the real
// helper to a real WireGuard gateway (run.sh). Each road runs in English and
// in Arabic and leaves a screenshot of each step under
// $KV_ARTIFACTS/webdriver/<lang>/.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import { Program, clipboard, fake, gateway, makeProfile, scratch, sleep, waitFor } from './webdriver.mjs';
import drawn from '../ui/drawn.js';

const PASSWORD = 'correct horse 7';
const root = scratch();

async function codeFor(kind, email) {
  return waitFor(`the ${kind} code for ${email}`, async () => (await fake.state()).codes[`${kind}:${email}`]);
}

async function requestsTo(method, path) {
  return (await fake.requests()).filter((r) => r.method === method && r.path.split('?')[0] === path);
}

// Leaves what a failure needs for its diagnosis: the window and what the fake saw.
async function failed(p, e) {
  const report = async () => {
    await p.screenshot('failure');
    const seen = (await fake.requests()).map((r) => `${r.method} ${r.path}`);
    console.error(`requests at the fake: ${seen.join(', ')}`);
    console.error(`error line: ${await p.text('[role="alert"]:not(:empty)')}`);
  };
  // The program may be gone or hung; the error below says why.
  await Promise.race([report().catch(() => {}), sleep(10000)]);
  throw e;
}

// With the tunnel on: requests to the host behind the gateway get through, the
// wire carries nothing but WireGuard, and the counters the page reads and
// shows rise.
async function throughTunnel(p) {
  const stats = () => p.jsAsync("return await KV.call('tunnel_stats')");
  const before = await stats();
  assert.equal(typeof before.connected_at_ms, 'number');
  const shown = await waitFor('the counters on home', () => p.js(
    "return document.getElementById('details').hidden ? null : document.getElementById('st-rx').textContent"));
  await gateway.probe('capture-start');
  try {
    assert.equal((await gateway.get(gateway.token)).toString(), `answer ${gateway.token}\n`);
    assert.equal((await gateway.get('large')).length, 3000000);
  } finally {
    await gateway.probe('capture-check');
  }
  const after = await stats();
  assert.ok(after.rx_bytes > before.rx_bytes + 3000000, `rx_bytes ${before.rx_bytes} -> ${after.rx_bytes}`);
  assert.ok(after.tx_bytes > before.tx_bytes, `tx_bytes ${before.tx_bytes} -> ${after.tx_bytes}`);
  assert.equal(after.connected_at_ms, before.connected_at_ms);
  // The home view polls every 2 s.
  await waitFor('the received figure on home', async () => (await p.text('#st-rx')) !== shown, 20000);
}

async function unreachable() {
  try {
    await gateway.get(gateway.token, 3000);
  } catch (_) {
    return true;
  }
  return false;
}

async function backToSettings(p) {
  const view = await p.view();
  if (view === 'settings') return;
  if (view === 'home') await p.click('#acct');
  else await p.click(`#v-${view} .back`);
  await p.waitView('settings');
}

async function signUp(p, email) {
  await p.click('#si-signup');
  await p.waitView('signup');
  await p.type('#su-email', email);
  await p.type('#su-password', PASSWORD);
  await p.screenshot('signup');
  await p.click('#f-signup [type="submit"]');
  await p.waitView('code');
  await p.screenshot('code');
  await p.type('#cd-code', await codeFor('signup', email));
  // The sixth digit sends the code by itself. An account without a balance
  // lands on the purchase, any other on home.
  await waitFor('the first view after sign-up', async () => ['home', 'buy'].includes(await p.view()));
  await sleep(300);
}

async function buy(p, email, method) {
  if ((await p.view()) !== 'buy') {
    await p.click('#topup');
    await p.waitView('buy');
  }
  await p.click('[data-gb="5"]');
  await p.click('#s1-next');
  await p.click(`#methods input[value="${method}"]`);
  await p.screenshot(`buy-${method}-method`);
  await p.click('#s2-next');
  await waitFor('the payment step', async () => (await p.js("return document.getElementById('step').dataset.step")) === '3');
  const order = (await fake.state()).orders.filter((o) => o.email === email || o.account === email).at(-1)
    ?? (await fake.state()).orders.at(-1);
  assert.equal(order.method, method);
  assert.equal(order.gb, 5);
  if (method === 'usdt') {
    // The copy buttons write the X clipboard on the user's click. The
    // address first: it is new with each order, so a text left from an
    // earlier road cannot pass for it.
    for (const [id, value] of [['u-address', order.pay.address], ['u-amount', order.pay.amount]]) {
      await p.click(`[data-copy="${id}"]`);
      await waitFor(`the ${id} on the clipboard`, async () => (await clipboard()) === value);
    }
  } else {
    await p.type('#reference', '4815162342');
    await p.click('#f-ref [type="submit"]');
    await waitFor('the reference at the service', async () => (await requestsTo('POST', `/api/orders/${order.id}/reference`)).length === 1);
  }
  await p.screenshot(`buy-${method}-pay`);
  await fake.call('PATCH', `/orders/${order.id}`, { status: 'paid' });
  // The page polls its order every 5 s.
  await waitFor('the paid step', async () => p.js("const e = document.getElementById('paid'); return e && !e.hidden && e.offsetParent !== null"), 15000);
  await p.screenshot(`buy-${method}-paid`);
  await p.click('#paid-ok');
  await p.waitView('home');
}

for (const lang of ['en', 'ar']) {
  test(`${lang}: sign up, buy with each method, connect, take over, address type, disconnect, sign out`, { timeout: 300000 }, async () => {
    await fake.call('POST', '/reset');
    const email = `road-${lang}@example.com`;
    const profile = makeProfile(root, `road-${lang}`, lang);
    const p = await Program.start(profile);
    try {
      await p.waitView('signin');
      assert.equal(await p.js('return document.documentElement.lang'), lang);
      assert.equal(await p.js('return document.documentElement.dir'), lang === 'ar' ? 'rtl' : 'ltr');
      await p.screenshot('signin');

      await signUp(p, email);
      await p.screenshot('after-signup');
      assert.ok(existsSync(profile.sessionFile), 'the session is saved');

      for (const method of ['usdt', 'shamcash', 'syriatel']) await buy(p, email, method);
      const account = (await fake.state()).accounts[email] ?? (await fake.state()).accounts.find?.((a) => a.email === email);
      assert.equal(account.balance_bytes, 15e9);

      assert.ok(await unreachable(), 'without the tunnel the host behind the gateway is out of reach');
      // Another device holds the slot: the sheet offers to free it.
      const offTray = (await p.shellState()).tray;
      await fake.call('POST', '/connections', { email, key: 'device:other', kind: 'device', name: 'Laptop', ip: '203.0.113.9' });
      await p.click('#main');
      await waitFor('the other-device sheet', () => p.js("return !document.getElementById('dev').hidden"));
      await waitFor('the devices in the sheet', () => p.js("return !document.getElementById('dev-list').hidden"));
      await p.screenshot('other-device');
      await p.click('#dev-free');
      // The helper's `up` starts some sixteen programs and wireguard-go: slow
      // on a machine busy with the rest of the run.
      await waitFor('the tunnel on', async () => (await p.js("return document.getElementById('app').dataset.status")) === 'on', 60000);
      assert.equal((await requestsTo('POST', '/api/connections/release')).length, 1, 'the other device was released');
      const onTray = (await p.shellState()).tray;
      assert.equal(onTray.image, 'on');
      assert.notEqual(onTray.tooltip, offTray.tooltip);
      if (lang === 'en') assert.equal(onTray.tooltip, 'kavelstrom: Protected');
      assert.match(readFileSync(gateway.pkexecLog, 'utf8'), /kavelstrom-tunnel up$/m);
      assert.ok(existsSync('/sys/class/net/kavelstrom'), 'the tunnel interface is there');
      await throughTunnel(p);
      await p.screenshot('connected');

      await p.click('[data-mode="sticky"]');
      await waitFor('the address type at the service', async () =>
        (await requestsTo('PUT', '/api/address')).some((r) => JSON.parse(r.body).mode === 'sticky'));
      await p.screenshot('sticky');

      await p.click('#main');
      await waitFor('the tunnel off', async () => (await p.js("return document.getElementById('app').dataset.status")) === 'off', 60000);
      await waitFor('the slot released', async () => (await requestsTo('POST', '/api/connections/release')).length === 2);
      assert.equal((await p.shellState()).tray.tooltip, offTray.tooltip);
      assert.match(readFileSync(gateway.pkexecLog, 'utf8'), /kavelstrom-tunnel down$/m);
      await gateway.probe('gone', 'after disconnect');
      assert.ok(await unreachable(), 'the host behind the gateway is out of reach again');
      await p.screenshot('disconnected');

      const device = (await fake.state()).devices?.find?.((d) => d.email === email) ?? null;
      await p.click('#acct');
      await p.waitView('settings');
      await p.screenshot('settings');
      await p.click('#logout');
      await waitFor('the question', () => p.js("return !document.getElementById('dlg').hidden"));
      await p.screenshot('sign-out-ask');
      await p.click('#dlg-yes');
      await p.waitView('signin');
      await waitFor('the device deleted', async () => (await fake.requests()).some((r) => r.method === 'DELETE' && r.path.startsWith('/api/devices/')));
      if (device) assert.equal((await fake.state()).devices.find((d) => d.id === device.id), undefined);
      assert.equal(existsSync(profile.sessionFile), false, 'the session file is gone');
      await p.screenshot('signed-out');
    } catch (e) {
      await failed(p, e);
    } finally {
      await p.quit();
    }
  });
}

for (const lang of ['en', 'ar']) {
  test(`${lang}: sign in, restart on home, change password and e-mail, a 401 signs out`, { timeout: 240000 }, async () => {
    await fake.call('POST', '/reset');
    const email = `again-${lang}@example.com`;
    await fake.call('POST', '/accounts', { email, password: PASSWORD, balance_bytes: 5e9, next_expiry: null, mode: 'rotating' });
    const profile = makeProfile(root, `again-${lang}`, lang);
    let p = await Program.start(profile);
    try {
      await p.signIn(email, PASSWORD);
      await p.screenshot('signed-in');
    } catch (e) {
      await failed(p, e);
    } finally {
      await p.quit();
    }
    assert.ok(existsSync(profile.sessionFile));

    await fake.call('DELETE', '/requests');
    p = await Program.start(profile);
    try {
      await p.waitView('home');
      await p.screenshot('restarted');
      assert.ok(!(await fake.requests()).some((r) => r.path.startsWith('/api/auth/')), 'no second sign-in');

      await p.click('#acct');
      await p.waitView('settings');
      await p.click('[data-go="password"]');
      await p.waitView('password');
      await p.type('#cp-current', PASSWORD);
      await p.type('#np-password', 'a new horse 8');
      await p.screenshot('password');
      await p.click('#f-password [type="submit"]');
      await waitFor('the password at the service', async () => (await requestsTo('PUT', '/api/me/password')).length === 1);
      await sleep(500);
      await p.screenshot('password-changed');
      const accounts = (await fake.state()).accounts;
      const account = accounts[email] ?? accounts.find?.((a) => a.email === email);
      assert.equal(account.password, 'a new horse 8');

      await backToSettings(p);
      await p.click('[data-go="email"]');
      await p.waitView('email');
      const newEmail = `moved-${lang}@example.com`;
      await p.type('#em-email', newEmail);
      await p.type('#em-password', 'a new horse 8');
      await p.click('#f-email [type="submit"]');
      await waitFor('the code form', () => p.js("return !document.getElementById('f-email2').hidden"));
      // The code is kept under the account's current address.
      const code = await codeFor('email', email);
      await p.screenshot('email-code');
      await p.type('#em-code', code);
      await waitFor('the new address at the service', async () => (await requestsTo('POST', '/api/me/email/verify')).length === 1);
      await sleep(500);
      await p.screenshot('email-changed');
      const moved = (await fake.state()).accounts;
      assert.ok(moved[newEmail] ?? moved.find?.((a) => a.email === newEmail), 'the account has its new address');

      // The service ends the session: the next call that carries the token
      // signs the page out.
      await fake.call('POST', '/rules', { path: '/api/me', status: 401, json: { error: 'unauthorized' }, times: -1 });
      await backToSettings(p);
      await p.click('#v-settings .back');
      await p.waitView('signin', 20000);
      assert.equal(existsSync(profile.sessionFile), false);
      await p.screenshot('unauthorized');
    } catch (e) {
      await failed(p, e);
    } finally {
      await p.quit();
    }
  });
}

// WebDriver key codes.
const SHIFT = '\uE008';
const TAB = '\uE004';
const ESCAPE = '\uE00C';
const LONG_IP = '2001:0db8:85a3:0000:0000:8a2e:0370:7334';
const LONGEST_IP = '0000:0000:0000:0000:0000:ffff:255.255.255.255';

const focused = (p) => p.js('return document.activeElement ? document.activeElement.id : null');

for (const lang of ['en', 'ar']) {
  test(`${lang}: long values show whole and in reading order, and Shift+Tab stays in the dialog and the sheet`, { timeout: 240000 }, async () => {
    await fake.call('POST', '/reset');
    await fake.call('POST', '/config', { ip: LONG_IP });
    const email = `${lang}.the.longest.address.on.this.road.yet@sub.example-mail.org`;
    const moved = `moved.${lang}.the.longest.address.on.this.road@a.example-mail.org`;
    assert.deepEqual([email.length, moved.length], [60, 60]);
    await fake.call('POST', '/accounts', { email, password: PASSWORD, balance_bytes: 9999.9e9, next_expiry: '2026-09-30T12:00:00Z', mode: 'rotating' });
    await fake.call('POST', '/sessions', { email, client: 'web', ip: LONGEST_IP, last_seen: '2025-12-15T10:00:00Z' });
    const p = await Program.start(makeProfile(root, `long-${lang}`, lang));
    const bar = async (view) => assert.deepEqual(await p.run(drawn.barFits), { title: true, mark: true }, view);
    // A click that leads to `view`.
    const via = async (css, view) => {
      await p.click(css);
      await p.waitView(view);
    };
    const open = async (view) => {
      await via(`[data-go="${view}"]`, view);
      await bar(view);
    };
    try {
      await p.waitView('signin');
      await p.type('#si-email', email);
      await p.type('#si-password', PASSWORD);
      await via('#f-signin [type="submit"]', 'home');
      await waitFor('the address and the balance', async () => (await p.text('#ip')) === LONG_IP
        && (await p.text('#balance')) !== '');
      drawn.assertWhole(await p.run(drawn.addressLayout, '#ip'), [LONG_IP], 'home card');
      assert.deepEqual(await p.run(drawn.balanceRow), drawn.BALANCE_ROW, 'balance row');
      await p.screenshot('long-home');
      await via('#topup', 'buy');
      await bar('buy');
      await via('#buy-close', 'home');
      await via('#acct', 'settings');
      await bar('settings');

      await open('sessions');
      await waitFor('the sessions', () => p.js("return !document.getElementById('sessions-list').hidden"));
      drawn.assertWhole(await p.run(drawn.addressLayout, '#sessions-list .ip'), ['198.51.100.20', LONGEST_IP], 'sessions');
      // The other session was last seen on 15 December, a day in the
      // sentence's own direction.
      const pairs = lang === 'ar' ? [['15', 'كانون']] : [['Last active', 'December'], ['December', '15']];
      assert.deepEqual(await p.run(drawn.readingOrder, { selector: '#sessions-list .row:nth-child(2) .sub', pairs }),
        { runs: 0, order: pairs.map(() => true) });
      await p.screenshot('long-sessions');
      await via('#v-sessions .back', 'settings');

      await open('password');
      await via('#cp-forgot', 'reset');
      await via('#f-reset [type="submit"]', 'reset2');
      const [reset2] = await p.run(drawn.addressLayout, '#v-reset2 [data-email]');
      assert.deepEqual([reset2.text, reset2.inside], [email, true], 'reset2');
      await p.screenshot('long-reset2');
      await via('#v-reset2 .back', 'reset');
      await via('#reset-back', 'password');
      await via('#v-password .back', 'settings');

      await open('email');
      await p.type('#em-email', moved);
      await p.type('#em-password', PASSWORD);
      await p.click('#f-email [type="submit"]');
      await waitFor('the code form', () => p.js("return !document.getElementById('f-email2').hidden"));
      const [email2] = await p.run(drawn.addressLayout, '#f-email2 [data-email]');
      assert.deepEqual([email2.text, email2.inside], [moved, true], 'the e-mail change');
      await p.screenshot('long-email2');
      await p.click('#email-back');
      await via('#email-back', 'settings');
      for (const view of ['usage', 'orders']) {
        await open(view);
        await via(`#v-${view} .back`, 'settings');
      }

      await p.click('#logout');
      await waitFor('the question', () => p.js("return !document.getElementById('dlg').hidden"));
      assert.equal(await focused(p), 'dlg-no');
      const steps = [];
      for (let i = 0; i < 2; i += 1) {
        await p.press(SHIFT, TAB);
        steps.push(await focused(p));
      }
      assert.deepEqual(steps, ['dlg-yes', 'dlg-no'], 'Shift+Tab in the dialog');
      await p.press(ESCAPE);
      await waitFor('the question answered', () => p.js("return document.getElementById('dlg').hidden"));
      await via('#v-settings .back', 'home');

      await fake.call('POST', '/connections', { email, key: 'device:other', kind: 'device', name: 'Laptop', ip: LONG_IP });
      await fake.call('POST', '/connections', { email, key: 'proxy:p1', kind: 'proxy', name: '', ip: LONGEST_IP });
      await p.click('#main');
      await waitFor('the devices in the sheet', () => p.js("return !document.getElementById('dev-list').hidden"), 30000);
      drawn.assertWhole(await p.run(drawn.addressLayout, '#dev-list .ip'), [LONG_IP, LONGEST_IP], 'sheet');
      await p.screenshot('long-sheet');
      assert.equal(await focused(p), 'dev-close');
      await p.press(SHIFT, TAB);
      assert.equal(await focused(p), 'dev-add', 'Shift+Tab in the sheet');
      await p.press(ESCAPE);
      await waitFor('the sheet closed', () => p.js("return document.getElementById('dev').hidden"));
    } catch (e) {
      await failed(p, e);
    } finally {
      await p.quit();
    }
  });
}
