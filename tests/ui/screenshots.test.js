// Pictures of the start and of the sign-in view in both languages and both
// themes, written as test artefacts to look at: the start loader shows while
// the session is awaited, and the sign-in view is drawn whole (drawn.js).
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { Browser, artifactsDir } = require('./harness.js');
const drawn = require('./drawn.js');

let browser;
test.before(async () => { browser = await Browser.launch(); });
test.after(() => browser.close());

const bootShown = (kv) => kv.probe(() => getComputedStyle(document.getElementById('boot')).display !== 'none');

for (const lang of ['ar', 'en']) {
  for (const colorScheme of ['light', 'dark']) {
    test(`start and sign-in, ${lang}, ${colorScheme}`, async () => {
      const dir = artifactsDir();
      const held = [];
      const kv = await browser.open({
        lang,
        colorScheme,
        wait: false,
        handlers: { session: () => new Promise((resolve) => held.push(resolve)) },
      });
      await kv.page.waitForFunction(() => window.__kvCalls.some((c) => c.cmd === 'session'));
      await kv.page.evaluate(() => document.fonts.ready);
      // The start loader fades in only after a short delay.
      await kv.page.waitForTimeout(800);
      assert.equal(await bootShown(kv), true);
      await kv.page.screenshot({ path: path.join(dir, `start-${lang}-${colorScheme}.png`) });

      held[0]({ signedIn: false, email: null });
      await kv.page.waitForFunction(() => window.__kvProbe.state().view === 'signin');
      await kv.page.evaluate(() => document.fonts.ready);
      assert.equal(await bootShown(kv), false);
      await kv.page.screenshot({ path: path.join(dir, `signin-${lang}-${colorScheme}.png`) });
      assert.deepEqual(await kv.probe(drawn.viewWhole), drawn.WHOLE);
      assert.deepEqual(await kv.probe(drawn.barFits), { title: true, mark: true });
      await kv.close();
    });
  }
}
