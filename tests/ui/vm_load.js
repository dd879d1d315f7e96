// Loads one of the page's plain scripts into a fresh vm context with just
// enough of a browser around it, for the tests that need no DOM.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const UI = path.resolve(__dirname, '..', '..', 'ui');

function source(name) {
  return fs.readFileSync(path.join(UI, name), 'utf8');
}

// Copies a value out of the vm's realm, so that deepStrictEqual compares
// plain values instead of objects with another realm's prototypes.
function plain(v) {
  return v === undefined ? undefined : JSON.parse(JSON.stringify(v));
}

// i18n.js as loaded by a page with the given address query and language
// list. `mutate` may rewrite the source first (to add a test-only text).
function loadI18n({ search = '', languages, language = '', mutate } = {}) {
  let src = source('i18n.js');
  if (mutate) src = mutate(src);
  const attrs = {};
  const document = {
    readyState: 'complete',
    documentElement: { setAttribute(k, v) { attrs[k] = v; } },
    querySelectorAll: () => [],
    addEventListener() {},
  };
  const navigator = languages === undefined ? { language } : { languages, language };
  const window = { location: { search }, navigator };
  const context = vm.createContext({ window, document, URLSearchParams });
  vm.runInContext(src, context, { filename: 'i18n.js' });
  return { i18n: window.KV_I18N, attrs };
}

// The two tables as written in i18n.js, in their source order.
function tables() {
  const src = source('i18n.js');
  const grab = (name) => {
    const start = src.indexOf(`const ${name} = {`);
    const end = src.indexOf('\n  };', start);
    if (start < 0 || end < 0) throw new Error(`table ${name} not found in i18n.js`);
    const literal = src.slice(src.indexOf('{', start), end + 4);
    return vm.runInNewContext(`(${literal})`);
  };
  return { AR: grab('AR'), EN: grab('EN') };
}

// bridge.js over a given shell global (or none).
function loadBridge(shell) {
  const window = shell === undefined ? {} : { __KV__: shell };
  const context = vm.createContext({ window });
  vm.runInContext(source('bridge.js'), context, { filename: 'bridge.js' });
  return window.KV;
}

module.exports = { loadI18n, loadBridge, tables, plain, source };
