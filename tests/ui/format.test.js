// Code-to-text maps, formatters and the handling of outside text, in
// chromium (its locale data is the one the page's web view uses).
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { Browser } = require('./harness.js');
const { tables } = require('./vm_load.js');

const ARABIC_INDIC = /[\u0660-\u0669\u06F0-\u06F9]/;
const { AR, EN } = tables();
const NOW = new Date('2026-03-10T15:30:00Z').getTime();

let browser;
let pages;
test.before(async () => {
  browser = await Browser.launch();
  pages = {
    en: await browser.open({ lang: 'en', clock: NOW }),
    ar: await browser.open({ lang: 'ar', clock: NOW }),
  };
});
test.after(async () => {
  await pages.en.close();
  await pages.ar.close();
  await browser.close();
});

// Runs fn(probe, arg) in the page of `lang`.
const inPage = (lang, fn, arg) => pages[lang].page.evaluate(
  `(${fn.toString()})(window.__kvProbe, ${JSON.stringify(arg === undefined ? null : arg)})`);

test('gb writes decimal volumes', async () => {
  const cases = [
    [0, '0.00 GB'], [-5, '0.00 GB'], ['x', '0.00 GB'], [null, '0.00 GB'], [undefined, '0.00 GB'],
    [400000, '0 MB'], [450e6, '450 MB'], [500000, '1 MB'], [999.5e6, '1000 MB'],
    [1e9, '1.00 GB'], [4.21e9, '4.21 GB'], [9999999999, '10.00 GB'], [1e10, '10.0 GB'],
    [12.44e9, '12.4 GB'], [1.5e12, '1500.0 GB'], ['2000000000', '2.00 GB'],
  ];
  const got = await inPage('en', (p, c) => c.map(([b]) => p.gb(b)), cases);
  assert.deepEqual(got, cases.map(([, want]) => want));
  assert.deepEqual(await inPage('ar', (p) => p.gb(4.21e9)), '4.21 GB');
});

test('usd and transfer write amounts with Latin digits', async () => {
  const usd = [[25, '$25.00'], [1234.5, '$1,234.50'], ['7.5', '$7.50'], ['abc', '$0.00'], [null, '$0.00']];
  for (const lang of ['en', 'ar']) {
    assert.deepEqual(await inPage(lang, (p, c) => c.map(([a]) => p.usd(a)), usd), usd.map(([, w]) => w));
  }
  const transfer = [[12500, 'SYP'], ['7.5', 'USDT'], ['7.50000', 'USDT'], [10, 'USD'], [3, 'EUR']];
  const en = await inPage('en', (p, c) => c.map(([a, cur]) => p.transfer(a, cur)), transfer);
  assert.deepEqual(en, ['12,500 SYP', '7.5 USDT', '7.50000 USDT', '$10.00', '$3.00']);
  const ar = await inPage('ar', (p, c) => c.map(([a, cur]) => p.transfer(a, cur)), transfer);
  assert.deepEqual(ar, ['12,500 \u0644.\u0633', '7.5 USDT', '7.50000 USDT', '$10.00', '$3.00']);
});

test('waitText rounds up into seconds, minutes or hours', async () => {
  const en = [[1, '1 second'], [0.2, '1 second'], [0, '1 second'], [-3, '1 second'], ['x', '1 second'],
    [59, '59 seconds'], [60, '1 minute'], [61, '2 minutes'], [3599, '60 minutes'], [3600, '1 hour'],
    [3601, '2 hours'], [59.1, '1 minute']];
  assert.deepEqual(await inPage('en', (p, c) => c.map(([s]) => p.waitText(s)), en), en.map(([, w]) => w));
  const ar = await inPage('ar', (p) => [p.waitText(1), p.waitText(60), p.waitText(90), p.waitText(3600)]);
  assert.deepEqual(ar, [
    AR.seconds.replace('$1', '1'), AR.minutes.replace('$1', '1'),
    AR.minutes.replace('$1', '2'), AR.hours.replace('$1', '1'),
  ]);
});

test('msg picks the text of a code, with waits and the account variants', async () => {
  const cases = [
    [{ error: 'pw_locked', retry_after: 90 }, false, EN.pw_locked_wait.replace('$1', '2 minutes')],
    [{ error: 'pw_locked' }, false, EN.pw_locked],
    [{ error: 'pw_locked', retry_after: 0 }, false, EN.pw_locked],
    [{ error: 'rate_limited' }, false, EN.rate],
    [{ error: 'rate_limited', retry_after: '30' }, true, EN.rate_wait.replace('$1', '30 seconds')],
    [{ error: 'http', status: 404 }, false, EN.e_server],
    [{ error: 'http', status: 404 }, true, EN.ea_later],
    [{ error: 'not_found' }, false, EN.e_not_found],
    [{ error: 'not_found' }, true, EN.ea_later],
    [{ error: 'password_invalid' }, false, EN.e_password_invalid],
    [{ error: 'password_invalid' }, true, EN.ea_password_invalid],
    [{ error: 'email_invalid' }, true, EN.e_email_invalid],
    [{ error: 'currency_invalid' }, false, EN.e_method_unavailable],
    [{ error: 'network' }, false, EN.e_network],
    [{ error: 'bad_request' }, false, EN.e_server],
    [{ error: 'constructor' }, false, EN.e_server],
    [{ error: '__proto__' }, true, EN.e_server],
    [{ error: 'toString' }, false, EN.e_server],
    [{}, false, EN.e_server],
    [null, false, EN.e_server],
  ];
  const got = await inPage('en', (p, c) => c.map(([e, account]) => p.msg(e, account)), cases);
  assert.deepEqual(got, cases.map(([, , want]) => want));
});

test('the code maps answer for their own codes only', async () => {
  const got = await inPage('en', (p) => {
    const codes = ['constructor', '__proto__', 'hasOwnProperty', 'valueOf'];
    return {
      tunnel: codes.map(p.tunnelText),
      state: codes.map(p.stateText),
      reason: codes.map(p.reasonText),
      tx: codes.map(p.txText),
      status: codes.map(p.statusText),
      method: codes.map(p.methodName),
      known: [p.tunnelText('helper_denied'), p.tunnelText('no_balance'), p.stateText('on'), p.reasonText('provider_error'),
        p.txText('bad_hash'), p.txText('weird'), p.methodName('usdt'), p.methodName('shamcash'), p.statusText('review'),
        p.STEP_NAMES.join('|'), p.ERR.email_invalid],
      sizes: [p.ERR, p.ERR_ACCOUNT, p.TUNNEL, p.STATES, p.METHOD, p.STATUS, p.REASON, p.TX].map((m) => Object.keys(m).length),
    };
  });
  assert.deepEqual(got.tunnel, Array(4).fill(EN.t_tunnel_failed));
  assert.deepEqual(got.state, Array(4).fill(EN.state_off));
  assert.deepEqual(got.reason, Array(4).fill(EN.r_other));
  assert.deepEqual(got.tx, Array(4).fill(EN.e_reference_invalid));
  assert.deepEqual(got.status, Array(4).fill(''));
  assert.deepEqual(got.method, ['constructor', '__proto__', 'hasOwnProperty', 'valueOf']);
  assert.deepEqual(got.known, [EN.t_helper_denied, EN.t_tunnel_failed, EN.state_on, EN.r_later,
    EN.e_reference_invalid, EN.e_reference_invalid, 'USDT', 'ShamCash', EN.st_review,
    'Amount|Payment method|Payment', EN.e_email_invalid]);
  assert.deepEqual(got.sizes, [27, 4, 7, 3, 3, 2, 8, 6]);
});

test('seen and day write local times and days; Arabic keeps Latin digits', async () => {
  const times = ['2026-03-10T08:05:00Z', '2026-03-09T15:30:00Z', '2025-12-25T00:00:00Z', 'nonsense', '', null, 42,
    '2027-03-10T12:00:00Z', '2026-12-31T23:00:00Z'];
  const en = await inPage('en', (p, c) => ({ seen: c.map(p.seen), day: c.map(p.day) }), times);
  // A day of another year carries its year; one of this year does not.
  assert.deepEqual(en.seen, ['8:05 AM', 'March 9', 'December 25, 2025', '', '', '', '', 'March 10, 2027', 'December 31']);
  assert.deepEqual(en.day, ['March 10', 'March 9', 'December 25, 2025', '', '', '', '', 'March 10, 2027', 'December 31']);
  const ar = await inPage('ar', (p, c) => ({
    seen: c.map(p.seen),
    day: c.map(p.day),
    date: p.dateFmt.format(new Date('2026-07-04T12:00:00Z')),
    dates: [p.dateFmt.format(new Date(c[2])), p.dateFmt.format(new Date(c[7]))],
    dayOnly: p.day(c[8]),
    months: Array.from({ length: 12 }, (_, m) => p.day(new Date(Date.UTC(2026, m, 28)).toISOString())),
  }), times);
  assert.match(ar.seen[0], /8:05/);
  assert.match(ar.day[0], /^10 /);
  assert.match(ar.date, /^4 .+ 2026$/);
  assert.deepEqual([ar.seen[2], ar.day[2], ar.seen[7], ar.day[7]], [ar.dates[0], ar.dates[0], ar.dates[1], ar.dates[1]]);
  assert.match(ar.dates[0], /^25 .+ 2025$/);
  assert.doesNotMatch(ar.dayOnly, /2026/);
  for (const text of [...ar.seen, ...ar.day, ar.date, ...ar.months]) assert.doesNotMatch(text, ARABIC_INDIC);
  // Syrian month names: March is Adhar, December is Kanun al-Awwal.
  assert.match(ar.months[2], /\u0622\u0630\u0627\u0631/);
  assert.match(ar.months[11], /\u0643\u0627\u0646\u0648\u0646 \u0627\u0644\u0623\u0648\u0644/);
});

test('the markup is filled from the tables, and the page shows no Arabic-Indic digit', async () => {
  for (const lang of ['en', 'ar']) {
    const T = lang === 'en' ? EN : AR;
    const got = await pages[lang].probe(() => ({
      taglines: Array.from(document.querySelectorAll('.tagline')).map((e) => e.textContent),
      back: document.querySelector('#v-code .back').getAttribute('aria-label'),
      close: document.getElementById('buy-close').getAttribute('aria-label'),
      acct: document.getElementById('acct').getAttribute('aria-label'),
      titles: Array.from(document.querySelectorAll('.bar-title')).map((e) => e.textContent),
      no: document.getElementById('dlg-no').textContent,
      boot: document.querySelector('#boot svg').getAttribute('aria-label'),
      text: document.body.innerText,
      keys: Array.from(document.querySelectorAll('[data-i18n]')).filter((e) => e.textContent === e.getAttribute('data-i18n')).length,
      root: [document.documentElement.lang, document.documentElement.dir],
    }));
    assert.equal(got.taglines.length, 13);
    assert.ok(got.taglines.every((t) => t === T.tagline));
    assert.deepEqual([got.back, got.close, got.acct, got.no, got.boot], [T.back, T.close, T.settings, T.cancel, T.loading]);
    assert.deepEqual(got.titles, [T.top_up, T.settings, T.change_email, T.password, T.sessions, T.usage, T.orders]);
    assert.equal(got.keys, 0, 'no key is shown in place of its text');
    assert.deepEqual(got.root, [lang, lang === 'ar' ? 'rtl' : 'ltr']);
    assert.doesNotMatch(got.text, ARABIC_INDIC);
  }
});

test('outside text is written as text, never as markup', async () => {
  const hostile = '<img src=x id=pwn onerror="window.__pwned=1"><b>bold</b> $& $1';
  for (const lang of ['en', 'ar']) {
    const got = await pages[lang].probe(async (h) => {
      const p = window.__kvProbe;
      const box = document.getElementById('v-signin');
      const el = p.el('p', 'x', h);
      box.appendChild(el);
      const filled = document.createElement('p');
      p.fill(filled, [h, ['bdi', h]]);
      box.appendChild(filled);
      const answer = p.ask({ title: h, text: h, action: h });
      const dialog = ['dlg-title', 'dlg-text', 'dlg-yes'].map((id) => document.getElementById(id).textContent);
      p.closeDialog();
      await answer;
      const form = document.createElement('form');
      form.id = 'f-h';
      form.innerHTML = '<p class="err"></p>';
      box.appendChild(form);
      p.setErr('f-h', h);
      return {
        el: el.textContent,
        fill: [filled.childNodes[0].nodeValue, filled.querySelector('bdi').textContent, filled.childNodes.length],
        dialog,
        err: form.querySelector('.err').textContent,
        injected: document.querySelectorAll('#pwn, b').length,
        pwned: window.__pwned === 1,
        zero: p.el('span', '', 0).textContent,
        none: p.el('span', '', null).textContent,
        icon: p.icon('ic-copy', 'lead').outerHTML,
      };
    }, hostile);
    assert.deepEqual(got, {
      el: hostile,
      fill: [hostile, hostile, 2],
      dialog: [hostile, hostile, hostile],
      err: hostile,
      injected: 0,
      pwned: false,
      zero: '0',
      none: '',
      icon: '<svg class="i lead"><use href="#ic-copy"></use></svg>',
    });
  }
});
