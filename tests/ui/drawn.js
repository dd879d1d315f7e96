// What the window has drawn, read inside the page: functions that run in
// the page itself (chromium through playwright, or the real window through
// WebDriver), so each takes one plain argument and returns plain data. And
// the check of addresses shown whole, on the test's side.
'use strict';

const assert = require('node:assert/strict');

// Each shown element of `selector`: its text, size and number of lines,
// whether its text overflows its box, whether every line stays inside its
// column (the nearest row text column, card, form or view, and the window),
// and the text pieces between two break points that were split over lines.
function addressLayout(selector) {
  return Array.from(document.querySelectorAll(selector))
    .filter((e) => e.getClientRects().length > 0)
    .map((e) => {
      const col = e.closest('.row-main, .card, form, .view').getBoundingClientRect();
      const lines = Array.from(e.getClientRects());
      const split = Array.from(e.childNodes).filter((n) => {
        if (n.nodeType !== Node.TEXT_NODE || n.data === '') return false;
        const range = document.createRange();
        range.selectNodeContents(n);
        return new Set(Array.from(range.getClientRects()).map((r) => Math.round(r.top))).size > 1;
      }).map((n) => n.data);
      return {
        text: e.textContent,
        fontSize: getComputedStyle(e).fontSize,
        lines: new Set(lines.map((l) => Math.round(l.top))).size,
        overflows: e.scrollWidth > e.clientWidth + 0.5,
        inside: lines.every((l) => l.left >= Math.max(0, col.left) - 0.5
          && l.right <= Math.min(window.innerWidth, col.right) + 0.5),
        split,
      };
    });
}

// The home view's balance row: the balance and its expiry each on one line
// and on the same one, the label whole, everything inside the row, and the
// label, balance and expiry apart in reading order.
function balanceRow() {
  const box = (id) => document.getElementById(id).getBoundingClientRect();
  const lines = (id) => new Set(Array.from(document.getElementById(id).getClientRects()).map((r) => Math.round(r.top))).size;
  const row = box('topup');
  const label = document.querySelector('#topup .row-main');
  const chev = document.querySelector('#topup .chev').getBoundingClientRect();
  const mid = (r) => (r.top + r.bottom) / 2;
  const [b, x, l] = [box('balance'), box('expiry'), label.getBoundingClientRect()];
  return {
    lines: [lines('balance'), lines('expiry')],
    oneLine: Math.abs(mid(b) - mid(x)) < 1 && x.height <= 18,
    labelWhole: label.scrollWidth <= label.clientWidth,
    inRow: [b, x, chev].every((r) => r.left >= row.left && r.right <= row.right),
    apart: document.documentElement.dir === 'rtl'
      ? x.right < b.left && b.right < l.left
      : x.left > b.right && b.left > l.right,
  };
}

// The balance row where its expiry may go under the balance: each of the
// two on one line, the label whole, everything inside the row, and no two of
// the label, balance and expiry overlapping.
function balanceRowClear() {
  const box = (e) => e.getBoundingClientRect();
  const lines = (e) => new Set(Array.from(e.getClientRects()).map((r) => Math.round(r.top))).size;
  const row = box(document.getElementById('topup'));
  const label = document.querySelector('#topup .row-main');
  const parts = [label, document.getElementById('balance'), document.getElementById('expiry')].map(box);
  const meet = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
  return {
    lines: ['balance', 'expiry'].map((id) => lines(document.getElementById(id))),
    labelWhole: label.scrollWidth <= label.clientWidth,
    inRow: parts.every((r) => r.left >= row.left && r.right <= row.right && r.top >= row.top && r.bottom <= row.bottom),
    clear: !meet(parts[0], parts[1]) && !meet(parts[0], parts[2]) && !meet(parts[1], parts[2]),
  };
}

// The home view's place of things under the address: the tops of the main
// button and the list, the bottom of the details, and whether the whole
// view stands in the window without a scroll.
function homeLayout() {
  const box = (e) => e.getBoundingClientRect();
  const details = document.getElementById('details');
  return {
    main: box(document.getElementById('main')).top,
    list: box(document.querySelector('#v-home .list')).top,
    details: details.getClientRects().length ? box(details).bottom : null,
    fits: document.scrollingElement.scrollHeight <= window.innerHeight,
  };
}

// What the window shows whole: the shown view, and the dialog or the sheet
// when open. Answers whether the page scrolls sideways, and the elements
// that reach past the window's sides or whose text overflows their box
// (the tagline, cut with an ellipsis by design, aside).
function viewWhole() {
  const roots = [document.querySelector('.view:not([hidden])'),
    ...['dlg', 'dev'].map((id) => document.getElementById(id)).filter((e) => !e.hidden)];
  const name = (e) => (e.id ? `#${e.id}` : `${e.tagName.toLowerCase()}${typeof e.className === 'string' && e.className.trim()
    ? `.${e.className.trim().split(/\s+/).join('.')}` : ''}`);
  const outside = [];
  const cut = [];
  for (const root of roots) {
    for (const e of [root, ...root.querySelectorAll('*')]) {
      if (e.getClientRects().length === 0 || e.closest('.tagline') || e.parentElement.closest('svg')) continue;
      const style = getComputedStyle(e);
      if (style.visibility === 'hidden') continue;
      const r = e.getBoundingClientRect();
      if (r.width > 0 && (r.left < -0.5 || r.right > window.innerWidth + 0.5)) outside.push(name(e));
      const text = Array.from(e.childNodes).some((n) => n.nodeType === Node.TEXT_NODE && n.data.trim() !== '');
      if (text && style.display !== 'inline' && e.scrollWidth > e.clientWidth + 0.5) cut.push(`${name(e)} "${e.textContent.trim()}"`);
    }
  }
  return { sideways: document.scrollingElement.scrollWidth > window.innerWidth, outside, cut };
}

// What `viewWhole` gives for a window drawn right.
const WHOLE = { sideways: false, outside: [], cut: [] };

// The shown view's bar: its title (if any) whole, and the lockup whole (20
// pixels high at its own aspect) inside the bar and clear of the button and
// title.
function barFits() {
  const bar = document.querySelector('.view:not([hidden]) .bar');
  const box = (e) => e.getBoundingClientRect();
  const title = bar.querySelector('.bar-title');
  const mark = Array.from(bar.querySelectorAll('.wordmark')).find((i) => i.getClientRects().length);
  const start = bar.querySelector('.bar-start');
  const m = box(mark);
  return {
    title: title ? title.scrollWidth <= title.clientWidth : true,
    mark: Math.abs(m.width - (20 * 6010) / 1048) < 0.5 && m.left >= box(bar).left && m.right <= box(bar).right
      && (!start || box(start).right <= m.left || m.right <= box(start).left),
  };
}

// The first element of `selector` as one run of text: how many elements it
// holds, and for each pair of its substrings whether the first stands before
// the second in the page's reading direction.
function readingOrder({ selector, pairs }) {
  const e = document.querySelector(selector);
  const runs = e.querySelectorAll('*').length;
  if (runs > 0 || !e.firstChild) return { runs, order: [] };
  const text = e.firstChild;
  const at = (s) => {
    const i = text.data.indexOf(s);
    const r = document.createRange();
    r.setStart(text, i);
    r.setEnd(text, i + s.length);
    return r.getBoundingClientRect();
  };
  const rtl = document.documentElement.dir === 'rtl';
  return { runs, order: pairs.map(([a, b]) => (rtl ? at(a).left > at(b).right - 0.5 : at(a).right < at(b).left + 0.5)) };
}

// The entries of `addressLayout` show `want`, each whole inside its column
// and, when it has colons, broken only after one.
function assertWhole(entries, want, where) {
  assert.deepEqual(entries.map((e) => e.text), want, `${where}: the addresses shown`);
  for (const e of entries) {
    assert.equal(e.overflows, false, `${where}: ${e.text} overflows its box`);
    assert.equal(e.inside, true, `${where}: ${e.text} runs out of its column`);
    if (e.text.includes(':')) assert.deepEqual(e.split, [], `${where}: ${e.text} breaks inside a group`);
  }
}

// What `balanceRow` gives for a row drawn right.
const BALANCE_ROW = { lines: [1, 1], oneLine: true, labelWhole: true, inRow: true, apart: true };
const BALANCE_CLEAR = { lines: [1, 1], labelWhole: true, inRow: true, clear: true };

module.exports = {
  addressLayout, balanceRow, balanceRowClear, homeLayout, viewWhole, barFits, readingOrder, assertWhole,
  BALANCE_ROW, BALANCE_CLEAR, WHOLE,
};
