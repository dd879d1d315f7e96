// The home view, the other-device sheet and the dates of the account screens
// as the real window draws them, with the longest and oldest values the
// service sends: a 45-character public address, a balance of four digits of
// GB valid into another year, a session last seen in another year. Runs in
// English and in Arabic (run.sh, with KV_WD_TESTS naming this file) and leaves
// a screenshot of each step under $KV_ARTIFACTS/webdriver-views/<lang>/.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';

import { Program, fake, makeProfile, scratch, waitFor } from './webdriver.mjs';
import drawn from '../ui/drawn.js';

const PASSWORD = 'correct horse 7';
const ADDRESS = '0000:0000:0000:0000:0000:ffff:255.255.255.255';
const KEY = { shift: '\uE008', tab: '\uE004', escape: '\uE00C' };
const root = scratch();
// Only this run's screenshots, apart from those of the roads.
process.env.KV_SHOTS = `${process.env.KV_ARTIFACTS || 'build/artifacts'}/webdriver-views`;
rmSync(process.env.KV_SHOTS, { recursive: true, force: true });

const status = (p) => p.js("return document.getElementById('app').dataset.status");
const focused = (p) => p.js('return document.activeElement === document.body ? "body" : document.activeElement.id');
const sheetOpen = (p) => p.js("return !document.getElementById('dev').hidden");

async function whole(p, where) {
  assert.deepEqual(await p.run(drawn.viewWhole), drawn.WHOLE, where);
  assert.deepEqual(await p.run(drawn.barFits), { title: true, mark: true }, where);
}

for (const lang of ['en', 'ar']) {
  test(`${lang}: the home view with a long address, the sheet's keys, dates of another year`, { timeout: 300000 }, async () => {
    await fake.call('POST', '/reset');
    const email = `views-${lang}@example.com`;
    await fake.call('POST', '/config', { ip: ADDRESS });
    await fake.call('POST', '/accounts', {
      email, password: PASSWORD, balance_bytes: 9999.9e9, next_expiry: '2027-11-30T12:00:00Z', mode: 'rotating',
    });
    await fake.call('POST', '/sessions', { email, client: 'web', last_seen: '2025-11-12T10:00:00Z', ip: '192.0.2.30' });
    const p = await Program.start(makeProfile(root, `views-${lang}`, lang));
    try {
      await p.signIn(email, PASSWORD);
      await waitFor('the address and the balance', async () => (await p.text('#ip')) === ADDRESS
        && (await p.text('#expiry')) !== '');
      assert.match(await p.text('#expiry'), /2027/);
      assert.deepEqual(await p.run(drawn.balanceRowClear), drawn.BALANCE_CLEAR);
      const off = await p.run(drawn.homeLayout);
      await whole(p, 'home, off');
      await p.screenshot('views-home-off');

      // Another device holds the slot: the sheet opens over the view.
      await fake.call('POST', '/connections', { email, key: 'device:other', kind: 'device', name: 'Laptop', ip: ADDRESS });
      await p.click('#main');
      await waitFor('the devices in the sheet', () => p.js("return !document.getElementById('dev-list').hidden"));
      await whole(p, 'sheet');
      await p.screenshot('views-sheet');
      await p.click('#dev-title');
      assert.equal(await focused(p), 'body');
      await p.press(KEY.shift, KEY.tab);
      assert.ok(['dev-close', 'dev-free', 'dev-add'].includes(await focused(p)), `Shift+Tab left the sheet: ${await focused(p)}`);
      await p.click('#dev-list .row');
      assert.equal(await focused(p), 'body');
      await p.press(KEY.escape);
      await waitFor('the sheet closed', async () => !(await sheetOpen(p)));

      // Connected: the details fit the window, and nothing under the
      // address stands elsewhere than before.
      await p.click('#main');
      await waitFor('the sheet again', () => p.js("return !document.getElementById('dev-list').hidden"));
      await p.click('#dev-free');
      await waitFor('the tunnel on', async () => (await status(p)) === 'on', 60000);
      await waitFor('the details and the address', async () => (await p.js("return !document.getElementById('details').hidden"))
        && (await p.text('#ip')) === ADDRESS, 20000);
      const on = await p.run(drawn.homeLayout);
      assert.deepEqual([on.main, on.list, on.fits], [off.main, off.list, true], JSON.stringify({ off, on }));
      await whole(p, 'home, on');
      await p.screenshot('views-home-on');
      await p.click('#main');
      await waitFor('the tunnel off', async () => (await status(p)) === 'off', 60000);

      await p.click('#acct');
      await p.waitView('settings');
      await p.click('[data-go="sessions"]');
      await p.waitView('sessions');
      await waitFor('the sessions', () => p.js("return !document.getElementById('sessions-list').hidden"));
      const lines = await p.js("return Array.from(document.querySelectorAll('#sessions-list .sub')).map((e) => e.textContent)");
      assert.ok(lines.some((t) => /2025/.test(t)), JSON.stringify(lines));
      await whole(p, 'sessions');
      await p.screenshot('views-sessions');
      await p.click('#v-sessions .back');
      await p.waitView('settings');
      await p.click('[data-go="usage"]');
      await p.waitView('usage');
      await waitFor('the chart', () => p.js("return !document.getElementById('usage-box').hidden"));
      await whole(p, 'usage');
      await p.screenshot('views-usage');
    } finally {
      await p.quit();
    }
  });
}
