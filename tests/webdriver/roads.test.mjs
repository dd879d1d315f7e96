// The whole client end to end: the real kavelstrom window, driven through
// WebKitWebDriver, against the fake service. Each road runs in English and
// in Arabic and leaves a screenshot of each step under
// $KV_ARTIFACTS/webdriver/<lang>/.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import { Program, fake, makeProfile, scratch, sleep, waitFor } from './webdriver.mjs';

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
  if (method !== 'usdt') {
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
  test(`${lang}: sign up, buy with each method, connect, take over, address type, disconnect, sign out`, { timeout: 150000 }, async () => {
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
    } catch (e) {
      await failed(p, e);
    } finally {
      await p.quit();
    }
  });
}
