// Sign-in, sign-up with its code, the password reset, the one resend
// countdown, and the signed-in and signed-out transitions, in chromium over
// the fake shell.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { Browser, reject, T0 } = require('./harness.js');
const { apiRouter, text, view, errLine, focus, waitView } = require('./api_router.js');

let browser;
test.before(async () => { browser = await Browser.launch(); });
test.after(() => browser.close());

async function open(routes, opts = {}) {
  const api = apiRouter(routes);
  const kv = await browser.open({ lang: 'en', ...opts, handlers: { api: api.handler, ...(opts.handlers || {}) } });
  return { kv, api };
}

const submit = (kv, formId) => kv.page.click(`#${formId} [type="submit"]`);
const link = (kv, kind) => kv.probe((k) => {
  const l = document.querySelector(`[data-resend="${k}"]`);
  return { text: l.textContent, disabled: l.disabled };
}, kind);

test('sign-in checks its fields in order and sends the address cleaned, the password as typed', async () => {
  const cases = [
    // address, password, error key (null: sent), focused input
    ['', 'secret', 'e_fields', null],
    ['not-an-address', '', 'e_fields', null],
    ['not-an-address', 'secret', 'e_email_invalid', 'si-email'],
    ['  Sam@Example.COM ', '  two spaces  ', null, null],
  ];
  for (const [addr, password, errKey, focused] of cases) {
    const { kv, api } = await open({ 'POST /api/auth/password': { status: 200, data: { email: 'sam@example.com' } } });
    await kv.page.fill('#si-email', addr);
    await kv.page.fill('#si-password', password);
    await submit(kv, 'f-signin');
    if (errKey) {
      await kv.settle();
      assert.equal((await errLine(kv, 'f-signin')).text, await text(kv, errKey));
      assert.equal(api.count('POST /api/auth/password'), 0);
      if (focused) assert.equal((await focus(kv)).id, focused);
      assert.equal(await view(kv), 'signin');
    } else {
      await waitView(kv, 'home');
      assert.deepEqual(api.bodies('POST /api/auth/password'), [{ email: 'sam@example.com', password: '  two spaces  ' }]);
      assert.equal((await kv.probe(() => window.__kvProbe.state())).email, 'sam@example.com');
    }
    await kv.close();
  }
});

test('a refused sign-in shows the general text of its code and selects the password', async () => {
  const cases = [
    [{ status: 403, data: { error: 'password_invalid' } }, 'e_password_invalid'],
    [{ status: 429, data: { error: 'pw_locked', retry_after: 120 } }, ['pw_locked_wait', '2 minutes']],
    [{ status: 429, data: { error: 'pw_locked' } }, 'pw_locked'],
    [{ status: 502, data: { error: 'server' } }, 'e_server'],
    [{ status: 404, data: null }, 'e_server'],
    [reject('no core'), 'e_network'],
  ];
  for (const [answer, want] of cases) {
    const { kv } = await open({ 'POST /api/auth/password': answer });
    await kv.page.fill('#si-email', 'sam@example.com');
    await kv.page.fill('#si-password', 'wrong-one');
    await submit(kv, 'f-signin');
    await kv.page.waitForFunction(() => document.querySelector('#f-signin .err').textContent !== '');
    const [key, ...args] = Array.isArray(want) ? want : [want];
    assert.equal((await errLine(kv, 'f-signin')).text, await text(kv, key, ...args));
    assert.deepEqual(await focus(kv), { id: 'si-password', selected: true });
    // The form is usable again.
    assert.equal(await kv.probe(() => document.querySelector('#f-signin [type="submit"]').disabled), false);
    await kv.close();
  }
});

test('signing in empties all six password fields and hides them, and keeps the addresses', async () => {
  const { kv } = await open({
    'POST /api/auth/password': { status: 200, data: {} },
    'GET /api/me': () => new Promise(() => {}),
  });
  await kv.probe(() => {
    for (const id of ['su-password', 'r2-password', 'cp-current', 'np-password', 'em-password']) {
      document.getElementById(id).value = 'left-over';
    }
    document.getElementById('em-email').value = 'kept@example.com';
  });
  await kv.page.fill('#si-email', 'Typed@Example.com');
  await kv.page.fill('#si-password', 'secret-1');
  await kv.page.click('#f-signin .pw-toggle');
  assert.equal(await kv.probe(() => document.getElementById('si-password').type), 'text');
  await submit(kv, 'f-signin');
  await waitView(kv, 'home');
  const after = await kv.probe(() => ({
    passwords: ['si-password', 'su-password', 'r2-password', 'cp-current', 'np-password', 'em-password']
      .map((id) => [document.getElementById(id).value, document.getElementById(id).type]),
    toggles: Array.from(document.querySelectorAll('.pw-toggle')).map((t) => t.getAttribute('aria-pressed')),
    addresses: [document.getElementById('si-email').value, document.getElementById('em-email').value],
    email: window.__kvProbe.state().email,
  }));
  assert.ok(after.passwords.every(([v, t]) => v === '' && t === 'password'), JSON.stringify(after.passwords));
  assert.ok(after.toggles.every((p) => p === 'false'));
  assert.deepEqual(after.addresses, ['Typed@Example.com', 'kept@example.com']);
  // No address in the answer: the typed one, cleaned.
  assert.equal(after.email, 'typed@example.com');
  await kv.close();
});

test('sign-up checks the password length, sends a code and counts the resend down from 1:00', async () => {
  for (const [password, ok] of [['1234567', false], ['12345678', true], ['p'.repeat(128), true]]) {
    const { kv, api } = await open({ 'POST /api/auth/signup': { status: 200, data: { ok: true } } }, { clock: T0 });
    await kv.probe(() => window.__kvProbe.go('signup'));
    await kv.page.fill('#su-email', ' New@Example.com');
    await kv.probe((p) => { document.getElementById('su-password').value = p; }, password);
    await submit(kv, 'f-signup');
    if (!ok) {
      await kv.settle();
      assert.equal((await errLine(kv, 'f-signup')).text, await text(kv, 'e_password_weak'));
      assert.equal((await focus(kv)).id, 'su-password');
      assert.equal(api.count('POST /api/auth/signup'), 0);
      await kv.close();
      continue;
    }
    await waitView(kv, 'code');
    assert.deepEqual(api.bodies('POST /api/auth/signup'), [{ email: 'new@example.com', password }]);
    assert.equal(await kv.probe(() => document.querySelector('#v-code [data-email]').textContent), 'new@example.com');
    assert.deepEqual(await link(kv, 'signup'), { text: await text(kv, 'resend_in', '1:00'), disabled: true });
    await kv.page.clock.runFor(1000);
    assert.equal((await link(kv, 'signup')).text, await text(kv, 'resend_in', '0:59'));
    await kv.page.clock.runFor(58000);
    assert.deepEqual(await link(kv, 'signup'), { text: await text(kv, 'resend_in', '0:01'), disabled: true });
    await kv.page.clock.runFor(1000);
    assert.deepEqual(await link(kv, 'signup'), { text: await text(kv, 'resend'), disabled: false });
    assert.equal((await kv.probe(() => window.__kvProbe.state())).cdTimer, null);
    await kv.close();
  }
});

test('a first sign-up send that fails stays on the form and starts no countdown', async () => {
  const { kv } = await open({ 'POST /api/auth/signup': { status: 429, data: { error: 'rate_limited', retry_after: 30 } } });
  await kv.page.click('#si-signup');
  await kv.page.fill('#su-email', 'new@example.com');
  await kv.page.fill('#su-password', 'long-enough');
  await submit(kv, 'f-signup');
  await kv.page.waitForFunction(() => document.querySelector('#f-signup .err').textContent !== '');
  assert.equal((await errLine(kv, 'f-signup')).text, await text(kv, 'rate_wait', await text(kv, 'seconds', 30)));
  assert.equal(await view(kv), 'signup');
  assert.equal((await kv.probe(() => window.__kvProbe.state())).cdTimer, null);
  await kv.close();
});

async function atCodeView(routes, opts) {
  const r = await open({ 'POST /api/auth/signup': { status: 200, data: { ok: true } }, ...routes }, opts);
  await kv_signup(r.kv);
  return r;
}

async function kv_signup(kv) {
  await kv.page.click('#si-signup');
  await kv.page.fill('#su-email', 'new@example.com');
  await kv.page.fill('#su-password', 'long-enough');
  await submit(kv, 'f-signup');
  await waitView(kv, 'code');
}

test('a resend refused for its rate limit counts down from retry_after, or from 1:00', async () => {
  const cases = [[125, '2:05', '2:04'], [undefined, '1:00', '0:59'], [0, '1:00', '0:59']];
  for (const [retry, first, second] of cases) {
    let n = 0;
    const { kv } = await atCodeView({
      'POST /api/auth/signup': () => {
        n += 1;
        if (n === 1) return { status: 200, data: { ok: true } };
        return { status: 429, data: retry === undefined ? { error: 'rate_limited' } : { error: 'rate_limited', retry_after: retry } };
      },
    }, { clock: T0 });
    await kv.page.clock.runFor(60000);
    assert.equal((await link(kv, 'signup')).disabled, false);
    await kv.page.click('[data-resend="signup"]');
    await kv.page.waitForFunction(() => document.querySelector('#f-code .err').textContent !== '');
    assert.deepEqual(await link(kv, 'signup'), { text: await text(kv, 'resend_in', first), disabled: true });
    const wantMsg = retry ? await text(kv, 'rate_wait', await text(kv, 'minutes', 3)) : await text(kv, 'rate');
    assert.equal((await errLine(kv, 'f-code')).text, wantMsg);
    await kv.page.clock.runFor(1000);
    assert.equal((await link(kv, 'signup')).text, await text(kv, 'resend_in', second));
    await kv.close();
  }
});

test('a resend that goes through says so; one that fails otherwise leaves the link usable', async () => {
  let answer = { status: 200, data: { ok: true } };
  const { kv, api } = await atCodeView({ 'POST /api/auth/signup': () => answer }, { clock: T0 });
  await kv.page.clock.runFor(60000);
  await kv.page.click('[data-resend="signup"]');
  await kv.page.waitForFunction(() => document.querySelector('#f-code .err').textContent !== '');
  assert.deepEqual(await errLine(kv, 'f-code'), { text: await text(kv, 'resent'), ok: true });
  assert.deepEqual(await link(kv, 'signup'), { text: await text(kv, 'resend_in', '1:00'), disabled: true });
  assert.equal(api.count('POST /api/auth/signup'), 2);
  await kv.page.clock.runFor(60000);
  answer = { status: 503, data: null };
  await kv.page.click('[data-resend="signup"]');
  await kv.page.waitForFunction(() => document.querySelector('#f-code .err').textContent !== '');
  await kv.page.waitForFunction(() => !document.querySelector('[data-resend="signup"]').classList.contains('is-busy'));
  assert.deepEqual(await errLine(kv, 'f-code'), { text: await text(kv, 'e_server'), ok: false });
  assert.deepEqual(await link(kv, 'signup'), { text: await text(kv, 'resend'), disabled: false });
  // Going back to the sign-up form ends a running countdown.
  answer = { status: 200, data: { ok: true } };
  await kv.page.click('[data-resend="signup"]');
  await kv.page.waitForFunction(() => document.querySelector('[data-resend="signup"]').disabled);
  await kv.page.click('#v-code [data-go="signup"]');
  assert.deepEqual(await link(kv, 'signup'), { text: await text(kv, 'resend'), disabled: false });
  assert.equal((await kv.probe(() => window.__kvProbe.state())).cdTimer, null);
  await kv.close();
});

test('the sign-up code confirms itself at its sixth digit, then the purchase opens', async () => {
  const { kv, api } = await atCodeView({
    'POST /api/auth/signup/verify': { status: 200, data: { email: 'new@example.com' } },
    'GET /api/me': () => new Promise(() => {}),
  });
  await kv.page.type('#cd-code', '12 a3');
  assert.equal(await kv.probe(() => document.getElementById('cd-code').value), '123');
  await kv.page.type('#cd-code', '45');
  await kv.settle();
  assert.equal(api.count('POST /api/auth/signup/verify'), 0);
  await kv.page.type('#cd-code', '6');
  await waitView(kv, 'buy');
  assert.deepEqual(api.bodies('POST /api/auth/signup/verify'), [{ email: 'new@example.com', code: '123456' }]);
  const s = await kv.probe(() => window.__kvProbe.state());
  assert.equal(s.email, 'new@example.com');
  assert.equal(s.cdTimer, null);
  await kv.page.click('#buy-close');
  await waitView(kv, 'home');
  await kv.close();
});

test('code errors: "email_taken" goes back to the sign-up form with its fields, others select the code', async () => {
  const { kv } = await atCodeView({ 'POST /api/auth/signup/verify': { status: 409, data: { error: 'email_taken' } } });
  await kv.page.fill('#cd-code', '654321');
  await waitView(kv, 'signup');
  assert.equal((await errLine(kv, 'f-signup')).text, await text(kv, 'e_email_taken'));
  assert.deepEqual(await kv.probe(() => [document.getElementById('su-email').value, document.getElementById('su-password').value]),
    ['new@example.com', 'long-enough']);
  assert.equal((await kv.probe(() => window.__kvProbe.state())).cdTimer, null);
  await kv.close();

  const r = await atCodeView({ 'POST /api/auth/signup/verify': { status: 400, data: { error: 'code_invalid' } } });
  await r.kv.page.fill('#cd-code', '654321');
  await r.kv.page.waitForFunction(() => document.querySelector('#f-code .err').textContent !== '');
  assert.equal((await errLine(r.kv, 'f-code')).text, await text(r.kv, 'e_code_invalid'));
  assert.deepEqual(await focus(r.kv), { id: 'cd-code', selected: true });
  assert.equal(await view(r.kv), 'code');
  // Fewer than six digits by the button: checked by the page, nothing sent.
  await r.kv.page.fill('#cd-code', '12');
  await submit(r.kv, 'f-code');
  await r.kv.settle();
  assert.equal(r.api.count('POST /api/auth/signup/verify'), 1);
  await r.kv.close();
});

test('the create-account link carries the sign-in address only into an empty field', async () => {
  const { kv } = await open({});
  await kv.page.fill('#si-email', '  Mixed@Case.com ');
  await kv.page.click('#si-signup');
  assert.equal(await kv.probe(() => document.getElementById('su-email').value), 'Mixed@Case.com');
  await kv.page.fill('#su-email', 'mine@example.com');
  await kv.page.click('#f-signup [data-go="signin"]');
  await kv.page.click('#si-signup');
  assert.equal(await kv.probe(() => document.getElementById('su-email').value), 'mine@example.com');
  await kv.close();
});

test('the reset road: address carried over, code and password checked, then signed in', async () => {
  const { kv, api } = await open({
    'POST /api/auth/reset': { status: 200, data: { ok: true } },
    'POST /api/auth/reset/confirm': (body) => (body.code === '111111'
      ? { status: 400, data: { error: 'password_weak' } }
      : body.code === '222222' ? { status: 410, data: { error: 'code_expired' } }
        : { status: 200, data: { email: 'sam@example.com' } }),
  });
  await kv.page.fill('#si-email', ' Sam@Example.com ');
  await kv.page.click('#si-forgot');
  assert.equal(await view(kv), 'reset');
  assert.equal(await kv.probe(() => document.getElementById('rs-email').value), 'sam@example.com');
  await submit(kv, 'f-reset');
  await waitView(kv, 'reset2');
  assert.deepEqual(api.bodies('POST /api/auth/reset'), [{ email: 'sam@example.com' }]);
  assert.equal(await kv.probe(() => document.querySelector('#v-reset2 [data-email]').textContent), 'sam@example.com');
  assert.equal((await link(kv, 'reset')).disabled, true);

  // The reset code never submits by itself.
  await kv.page.type('#r2-code', '123456');
  await kv.settle();
  assert.equal(api.count('POST /api/auth/reset/confirm'), 0);

  const checks = [
    ['12345', 'long-enough', 'e_code_invalid', 'r2-code', false],
    ['123456', 'short', 'e_password_weak', 'r2-password', false],
    ['111111', 'long-enough', 'e_password_weak', 'r2-password', false],
    ['222222', 'long-enough', 'e_code_expired', 'r2-code', true],
  ];
  for (const [code, password, key, focused, selected] of checks) {
    await kv.page.fill('#r2-code', code);
    await kv.page.fill('#r2-password', password);
    await kv.probe(() => { document.querySelector('#f-reset2 .err').textContent = ''; });
    await submit(kv, 'f-reset2');
    await kv.page.waitForFunction(() => document.querySelector('#f-reset2 .err').textContent !== '');
    assert.equal((await errLine(kv, 'f-reset2')).text, await text(kv, key), code);
    const f = await focus(kv);
    assert.equal(f.id, focused, code);
    if (focused === 'r2-code') assert.equal(f.selected, selected, code);
  }
  assert.equal(api.count('POST /api/auth/reset/confirm'), 2);
  await kv.page.fill('#r2-code', '333333');
  await kv.page.fill('#r2-password', 'new-password');
  await submit(kv, 'f-reset2');
  await waitView(kv, 'home');
  assert.deepEqual(api.bodies('POST /api/auth/reset/confirm').at(-1),
    { email: 'sam@example.com', code: '333333', password: 'new-password' });
  assert.equal((await kv.probe(() => window.__kvProbe.state())).cdTimer, null);
  await kv.close();
});

test('the reset back button returns where the reset began', async () => {
  const { kv } = await open({});
  await kv.page.click('#si-forgot');
  await kv.page.click('#reset-back');
  assert.equal(await view(kv), 'signin');
  await kv.close();

  const r = await open({}, { handlers: { session: () => ({ signedIn: true, email: 'sam@example.com' }) } });
  await r.kv.probe(() => window.__kvProbe.go('password'));
  await r.kv.page.click('#cp-forgot');
  assert.equal(await view(r.kv), 'reset');
  assert.equal(await r.kv.probe(() => document.getElementById('rs-email').value), 'sam@example.com');
  await r.kv.page.click('#reset-back');
  assert.equal(await view(r.kv), 'password');
  // Signed out meanwhile: the way back is the sign-in view.
  await r.kv.page.click('#cp-forgot');
  await r.kv.emit('signed-out', null);
  await r.kv.probe(() => window.__kvProbe.go('reset'));
  await r.kv.page.click('#reset-back');
  assert.equal(await view(r.kv), 'signin');
  await r.kv.close();
});

test('signed-out clears the account state and says why on the sign-in form', async () => {
  const { kv } = await open({}, {
    clock: T0,
    handlers: { session: () => ({ signedIn: true, email: 'sam@example.com' }), tunnel_state: () => ({ state: 'on', error: null }) },
  });
  assert.equal(await view(kv), 'home');
  await kv.probe(() => window.__kvProbe.arm.countdown());
  await kv.emit('signed-out', null);
  const s = await kv.probe(() => window.__kvProbe.state());
  assert.equal(s.view, 'signin');
  assert.equal(s.email, null);
  assert.deepEqual(s.tunnel, { state: 'off', error: null });
  assert.equal(s.meTimer, null);
  assert.equal(s.cdTimer, null);
  assert.equal(s.statsTimer, null);
  assert.equal((await errLine(kv, 'f-signin')).text, await text(kv, 'e_unauthorized'));
  // A second event finds the page signed out already.
  await kv.probe(() => { document.querySelector('#f-signin .err').textContent = ''; });
  await kv.emit('signed-out', null);
  assert.equal((await errLine(kv, 'f-signin')).text, '');
  await kv.close();
});
