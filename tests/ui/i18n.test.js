// The string tables and text functions of i18n.js, loaded into a vm.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadI18n, tables, plain } = require('./vm_load.js');
const given = require('./fixtures/strings.json');

const SINGULAR = new Set(['hours_1', 'minutes_1', 'seconds_1']);
const ARABIC_INDIC = /[\u0660-\u0669\u06F0-\u06F9]/;

test('both tables hold the same keys in the same order', () => {
  const { AR, EN } = tables();
  const ar = Object.keys(AR);
  const en = Object.keys(EN);
  assert.equal(ar.length, 192);
  assert.equal(en.length, 195);
  assert.deepEqual(en.filter((k) => !SINGULAR.has(k)), ar);
  for (const k of SINGULAR) {
    assert.equal(en[en.indexOf(k) - 1], k.slice(0, -2), `${k} follows its base key`);
  }
  assert.deepEqual(en, given.keys_en);
  assert.deepEqual(ar, given.keys_ar);
});

test('every given text is in its table to the character', () => {
  const { AR, EN } = tables();
  for (const [lang, table] of [['en', EN], ['ar', AR]]) {
    for (const [key, text] of Object.entries(given[lang])) {
      assert.equal(table[key], text, `${lang}.${key}`);
    }
  }
  // The marks that are easy to lose when a text is retyped.
  assert.ok(AR.add_device.includes('\u200E$1'));
  assert.ok(AR.state_connecting.endsWith('\u2026'));
  assert.ok(EN.tx_label.endsWith(' '));
  assert.equal(AR.terms_b, ' \u0648');
});

test('texts are whole, use Latin digits and keep their placeholders', () => {
  const { AR, EN } = tables();
  const holes = (t) => (t.match(/\$[1-9]/g) || []).sort().join();
  for (const [key, text] of Object.entries(AR)) {
    assert.ok(typeof text === 'string' && text.trim() !== '', `ar.${key} is empty`);
    assert.doesNotMatch(text, ARABIC_INDIC, `ar.${key}`);
    assert.equal(holes(text), holes(EN[key]), `placeholders of ${key}`);
  }
  for (const [key, text] of Object.entries(EN)) {
    assert.ok(text.trim() !== '', `en.${key} is empty`);
    assert.doesNotMatch(text, ARABIC_INDIC, `en.${key}`);
  }
  assert.notEqual(AR.tagline, EN.tagline);
});

test('the language follows the query, then the first preferred language', () => {
  const cases = [
    [{ languages: ['ar-SY', 'en'] }, 'ar'],
    [{ languages: ['AR'] }, 'ar'],
    [{ languages: ['ar'] }, 'ar'],
    [{ languages: ['arn'] }, 'en'],
    [{ languages: ['en-GB', 'ar'] }, 'en'],
    [{ languages: ['fr'] }, 'en'],
    [{ languages: [] , language: 'ar' }, 'en'],
    [{ language: 'ar-SY' }, 'ar'],
    [{ language: '' }, 'en'],
    [{ languages: ['ar-SY'], search: '?lang=en' }, 'en'],
    [{ languages: ['en-US'], search: '?x=1&lang=ar' }, 'ar'],
    [{ languages: ['ar-SY'], search: '?lang=fr' }, 'ar'],
    [{ languages: ['en'], search: '?lang=AR' }, 'en'],
  ];
  for (const [opts, want] of cases) {
    const { i18n, attrs } = loadI18n(opts);
    assert.equal(i18n.lang, want, JSON.stringify(opts));
    assert.deepEqual(attrs, { lang: want, dir: want === 'ar' ? 'rtl' : 'ltr' });
  }
});

test('L fills placeholders as plain text', () => {
  const withText = (src) => src.replace('const EN = {', 'const EN = {\n    zz_probe: "a$10b$x$9c$",');
  const { i18n } = loadI18n({ languages: ['en'], mutate: withText });
  const { L } = i18n;
  assert.equal(L('until', '12 May'), 'Until 12 May');
  assert.equal(L('resend_in'), 'Resend in ');
  assert.equal(L('until', null), 'Until ');
  assert.equal(L('pay_got', 1, 2), '1 of 2 received. ');
  assert.equal(L('zz_probe', 'X'), 'aX0b$xc$');
  assert.equal(L('zz_probe', 'X', 2, 3, 4, 5, 6, 7, 8, 'N'), 'aX0b$xNc$');
  // Replacement patterns inside a value are written as they stand.
  assert.equal(L('until', "$& $' $` $$ $1"), "Until $& $' $` $$ $1");
  assert.equal(L('no_such_key', 'x'), 'no_such_key');
  assert.equal(L('hours_1', 1), '1 hour');
});

test('L falls back to the Arabic table, then to the key', () => {
  const { i18n } = loadI18n({ languages: ['ar'] });
  assert.equal(i18n.L('until', '5'), '\u062D\u062A\u0649 5');
  // The singular forms exist only in English; Arabic shows the key.
  assert.equal(i18n.L('hours_1', 1), 'hours_1');
  assert.equal(i18n.L('constructor'), 'constructor');
  assert.equal(i18n.L('__proto__'), '__proto__');
});

test('LP splits a text into literal parts and isolated values', () => {
  const { LP } = loadI18n({ languages: ['en'] }).i18n;
  assert.deepEqual(plain(LP('caption_on', '4G')), ['Syria, Syriatel ', ['bdi', '4G']]);
  assert.deepEqual(plain(LP('label_on', 'A', 'B')), [['bdi', 'A'], ' on ', ['bdi', 'B']]);
  assert.deepEqual(plain(LP('pay_got', '$1.00')), [['bdi', '$1.00'], ' of ', ['bdi', ''], ' received. ']);
  assert.deepEqual(plain(LP('settings')), ['Settings']);
  assert.deepEqual(plain(LP('missing_key', 1)), ['missing_key']);
});

test('sessionName turns the service labels into English', () => {
  const { AR } = tables();
  const en = loadI18n({ languages: ['en'] }).i18n;
  const ar = loadI18n({ languages: ['ar'] }).i18n;
  const fromAr = (key, ...args) => {
    let i = 0;
    return AR[key].replace(/\$[1-9]/g, () => args[i++]);
  };
  const cases = [
    [AR.label_pc, 'Desktop app'],
    [AR.label_unknown, 'Unknown device'],
    [fromAr('label_browser_on', 'Windows'), 'Browser on Windows'],
    [fromAr('label_app', 'Android'), 'Android app'],
    [fromAr('label_ext', 'Chrome'), 'Chrome extension'],
    [fromAr('label_on', 'Firefox', 'Linux'), 'Firefox on Linux'],
    [fromAr('label_on', '$&', "$'"), "$& on $'"],
    ['Firefox 128', 'Firefox 128'],
    ['', ''],
    [null, ''],
    [undefined, ''],
  ];
  for (const [input, want] of cases) assert.equal(en.sessionName(input), want, String(input));
  for (const [input] of cases) {
    assert.equal(ar.sessionName(input), input === null || input === undefined ? '' : input);
  }
});
