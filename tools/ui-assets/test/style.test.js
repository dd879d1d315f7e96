// ui/app.css in Chromium, on the style sample tools/ui-assets/preview.html:
// themes, the English mirror, state-driven rules, the loader and the faces.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const CHROMIUM = '/usr/bin/chromium';
const sample = 'file://' + path.resolve(__dirname, '../preview.html');
const skip = !fs.existsSync(CHROMIUM) && 'no chromium';

// One page for every case: a new page costs seconds in headless Chromium here,
// while emulating the media features and loading the sample again is quick.
let browser;
let shared;
test.before(async () => {
  if (skip) return;
  const { chromium } = require('playwright-core');
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  shared = await browser.newPage({ viewport: { width: 360, height: 568 } });
});
test.after(async () => {
  if (browser) await browser.close();
});

async function open({ lang = 'ar', colorScheme = 'light', reducedMotion = 'no-preference', theme } = {}) {
  const page = shared;
  const problems = [];
  const onError = (e) => problems.push(String(e));
  const onFailed = (r) => problems.push('failed: ' + r.url());
  page.on('pageerror', onError);
  page.on('requestfailed', onFailed);
  await page.emulateMedia({ colorScheme, reducedMotion });
  await page.goto(`${sample}?lang=${lang}${theme ? '&theme=' + theme : ''}`);
  await page.evaluate(() => document.fonts.ready);
  page.off('pageerror', onError);
  page.off('requestfailed', onFailed);
  assert.deepEqual(problems, []);
  return page;
}

const style = (page, selector, prop) =>
  page.$eval(selector, (el, p) => getComputedStyle(el).getPropertyValue(p).trim(), prop);
const box = (page, selector) => page.$eval(selector, (el) => {
  const r = el.getBoundingClientRect();
  return { left: r.left, right: r.right, top: r.top };
});

test('the theme follows the system unless the root pins one', { skip }, async () => {
  const cases = [
    // system, data-theme, background, lockup shown
    ['light', undefined, '#FFFFFF', 'ink'],
    ['dark', undefined, '#0B0D0C', 'stone'],
    ['dark', 'light', '#FFFFFF', 'ink'],
    ['light', 'dark', '#0B0D0C', 'stone'],
  ];
  for (const [colorScheme, theme, bg, lockup] of cases) {
    const page = await open({ colorScheme, theme });
    const what = `${colorScheme} system, data-theme ${theme}`;
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--bg').trim()), bg, what);
    assert.equal(await style(page, ':root', 'color-scheme'), bg === '#FFFFFF' ? 'light' : 'dark', what);
    const shown = await page.$$eval('#v-home .wordmark', (els) =>
      els.filter((e) => getComputedStyle(e).display !== 'none').map((e) => e.getAttribute('src')));
    assert.equal(shown.length, 1, what);
    assert.match(shown[0], new RegExp(`lockup-${lockup}\\.svg$`), what);
  }
});

test('English mirrors the bars, the arrows and the switch', { skip }, async () => {
  const seen = {};
  for (const lang of ['ar', 'en']) {
    const page = await open({ lang });
    const knob = 'label.row:not(:has(:checked)) input.switch';
    seen[lang] = {
      homeLockup: await box(page, '#v-home .logo-light'),
      acct: await box(page, '#acct'),
      back: await box(page, '#v-settings .back'),
      settingsLockup: await box(page, '#v-settings .logo-light'),
      backIcon: await style(page, '#v-settings .back .i', 'transform'),
      chevron: await style(page, '#topup .chev', 'transform'),
      knobOff: await style(page, knob, 'background-position'),
      knobOn: await style(page, 'input.switch:checked', 'background-position'),
      ipDirection: await style(page, '#ip', 'direction'),
      ipAlign: await style(page, '#ip', 'text-align'),
    };
  }
  const { ar, en } = seen;
  // The lockup stands at the left edge of the home bar in both languages, and
  // the account button at the right edge.
  assert.ok(ar.homeLockup.left <= 17 && en.homeLockup.left <= 17);
  assert.ok(ar.acct.right >= 340 && en.acct.right >= 340);
  // Settings: Arabic has back at the right and the lockup at the left; English
  // puts back and title at the left and the lockup at the right.
  assert.ok(ar.back.right > 340 && ar.settingsLockup.left <= 17);
  assert.ok(en.back.left < 20 && en.settingsLockup.right > 340);

  assert.equal(ar.backIcon, 'none');
  assert.equal(ar.chevron, 'none');
  assert.equal(en.backIcon, 'matrix(-1, 0, 0, 1, 0, 0)');
  assert.equal(en.chevron, 'matrix(-1, 0, 0, 1, 0, 0)');
  // The knob (a 24-px tile of the track) starts at the right in Arabic and
  // moves 16 px left when checked; English the other way round.
  assert.deepEqual([ar.knobOff, ar.knobOn], ['16px 0px', '0px 0px']);
  assert.deepEqual([en.knobOff, en.knobOn], ['0px 0px', '16px 0px']);
  // Values read left to right in both, aligned to the page's side.
  assert.deepEqual([ar.ipDirection, ar.ipAlign, en.ipDirection, en.ipAlign], ['ltr', 'right', 'ltr', 'left']);
});

test('a busy button draws its loader in its own text colour', { skip }, async () => {
  const page = await open();
  const primary = '.btn.primary.is-busy';
  const secondary = '.btn.secondary.is-busy';
  assert.equal(await style(page, `${primary} .kv-l-r`, 'stroke'), 'rgb(255, 255, 255)');
  assert.equal(await style(page, `${primary} .kv-l-p`, 'fill'), 'rgb(255, 255, 255)');
  assert.equal(await style(page, `${secondary} .kv-l-r`, 'stroke'), 'rgb(11, 13, 12)');
  assert.equal(await style(page, `${secondary} .kv-l-p`, 'fill'), 'rgb(206, 17, 38)');
  assert.equal(await style(page, primary, 'opacity'), '1', 'busy and disabled keeps full opacity');
  assert.equal(await style(page, primary, 'cursor'), 'progress');
  assert.equal(await style(page, `${primary} .busy-label`, 'visibility'), 'hidden');

  // A disabled segment fades unless it is the pressed one or it is busy.
  await page.$$eval('#mode > button', (els) => els.forEach((b) => { b.disabled = true; }));
  assert.equal(await style(page, '#mode > [aria-pressed="true"]', 'opacity'), '1');
  assert.equal(await style(page, '#mode > [aria-pressed="false"]', 'opacity'), '0.6');
  await page.$eval('#mode > [aria-pressed="false"]', (b) => b.classList.add('is-busy'));
  assert.equal(await style(page, '#mode > [aria-pressed="false"]', 'opacity'), '1');
});

test('state attributes drive the home card, the address and the start loader', { skip }, async () => {
  const page = await open();
  assert.equal(await style(page, '#ip', 'font-size'), '20px');
  await page.$eval('#ip', (el) => el.classList.add('long'));
  assert.equal(await style(page, '#ip', 'font-size'), '15px');

  assert.equal(await style(page, '#status', 'background-color'), 'rgb(230, 242, 236)');
  await page.$eval('#app', (el) => el.setAttribute('data-status', 'connecting'));
  assert.equal(await style(page, '.state-line .dot', 'display'), 'none');
  assert.notEqual(await style(page, '.state-line .kv-loader', 'display'), 'none');
  await page.$eval('#app', (el) => el.setAttribute('data-status', 'off'));
  assert.equal(await style(page, '.state-line', 'color'), 'rgb(200, 16, 46)');

  // The hidden attribute beats a scrim's display: flex.
  assert.equal(await style(page, '#dlg', 'display'), 'none');

  // While loading, the app is laid out but invisible and the start loader
  // waits 0.3 s before it fades in.
  await page.evaluate(() => {
    const boot = document.createElement('div');
    boot.className = 'boot';
    boot.innerHTML = document.querySelector('.kv-loader').outerHTML;
    document.body.append(boot);
    document.getElementById('app').setAttribute('data-view', 'loading');
  });
  assert.equal(await style(page, '#app', 'visibility'), 'hidden');
  assert.equal(await style(page, '.boot', 'display'), 'flex');
  assert.equal(await style(page, '.boot .kv-loader', 'opacity'), '0');
  assert.equal(await style(page, '.boot .kv-loader', 'animation-delay'), '0.3s');
  await page.$eval('#app', (el) => el.setAttribute('data-view', 'home'));
  assert.equal(await style(page, '.boot', 'display'), 'none');
});

test('with reduced motion the route stands still and only the point pulses', { skip }, async () => {
  const moving = await open();
  assert.equal(await style(moving, '.kv-l-r', 'animation-name'), 'kv-route');
  assert.equal(await style(moving, '.kv-l-p', 'animation-name'), 'kv-point');
  const still = await open({ reducedMotion: 'reduce' });
  assert.equal(await style(still, '.kv-l-r', 'animation-name'), 'none');
  assert.equal(await style(still, '.kv-l-r', 'stroke-dashoffset'), '0px');
  assert.equal(await style(still, '.kv-l-p', 'animation-name'), 'kv-fade');
});

test('Arabic and Latin text are set in KV Sans, values in KV Mono', { skip }, async () => {
  for (const lang of ['ar', 'en']) {
    const page = await open({ lang });
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument');
    const fonts = async (selector) => {
      const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
      return (await cdp.send('CSS.getPlatformFontsForNode', { nodeId })).fonts.map((f) => f.postScriptName);
    };
    assert.deepEqual(await fonts('.tagline'), ['KVSans-Regular'], lang);
    assert.deepEqual(await fonts('#main'), ['KVSans-Medium'], lang);
    assert.deepEqual(await fonts('#state'), ['KVSans-SemiBold'], lang);
    assert.deepEqual(await fonts('#ip'), ['IBMPlexMono-Regular'], lang);
  }
});
