// The page's code maps against the core's one table of error codes
// (desktop/src/error_code.h): every code the core can give the page has a
// text of its own there, or an action the page takes by name.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { tables } = require('./vm_load.js');

const ROOT = path.resolve(__dirname, '..', '..');
const UI = path.join(ROOT, 'ui');

// The rows of kErrorCodes: each code's text and the answers that carry it
// ("Connect", "Api", ...). Fails when the table cannot be read in that form,
// or when it has no row for an enumerator of ErrorCode.
function readErrorCodes(file = path.join(ROOT, 'desktop', 'src', 'error_code.h')) {
  const text = fs.readFileSync(file, 'utf8');
  const enumBody = text.match(/enum class ErrorCode\b[^{]*\{([^}]*)\}/);
  const table = text.match(/kErrorCodes\{\{([\s\S]*?)\}\};/);
  if (!enumBody || !table) throw new Error(`no ErrorCode and kErrorCodes could be read from ${file}`);
  const enumerators = Array.from(enumBody[1].matchAll(/\b(k\w+)\b/g), (m) => m[1]);
  const rows = Array.from(table[1].matchAll(/\{ErrorCode::(k\w+),\s*"([a-z_]+)",\s*([^}]*)\}/g), (m) => ({
    name: m[1],
    code: m[2],
    carriers: m[3].split('|').map((c) => c.trim().replace(/^carried_by::k/, '')),
  }));
  assert.deepEqual(rows.map((r) => r.name), enumerators, 'one row per ErrorCode, in order');
  return rows;
}

// The page's scripts as they ship (the vendor script is not the page's own).
function pageScripts() {
  return fs.readdirSync(UI).filter((f) => f.endsWith('.js')).map((f) => fs.readFileSync(path.join(UI, f), 'utf8'));
}

// A code-to-key map of the page, `const NAME = keyed({...});`, as written.
function pageMap(name) {
  for (const src of pageScripts()) {
    const m = src.match(new RegExp(`const ${name} = keyed\\((\\{[\\s\\S]*?\\})\\);`));
    if (m) return vm.runInNewContext(`(${m[1]})`);
  }
  throw new Error(`the page's map ${name} was not found`);
}

// Whether the page tests a code by name, as it does for the codes that lead
// to an action instead of a text.
function comparedByName(code) {
  const named = new RegExp(`===\\s*'${code}'`);
  return pageScripts().some((src) => named.test(src));
}

test('every code the core gives the page has its text or its action there', () => {
  const rows = readErrorCodes();
  const TUNNEL = pageMap('TUNNEL');
  const ERR = pageMap('ERR');
  const { AR, EN } = tables();
  const hasKey = (key) => Object.hasOwn(EN, key) && Object.hasOwn(AR, key);
  // msg shows the core's "bad_request" as the server's text, as it does any
  // code it does not know: a request the core refused is no fault the user
  // can mend.
  const shownAsServer = new Set(['bad_request']);

  const byCarrier = (carrier) => rows.filter((r) => r.carriers.includes(carrier)).map((r) => r.code);
  const connect = byCarrier('Connect');
  const api = byCarrier('Api');
  assert.ok(connect.includes('tunnel_failed') && api.includes('server'), 'the carriers were read');

  // The home view shows connect's codes through TUNNEL, whose text for an
  // unknown code is that of "tunnel_failed"; the others it acts on.
  for (const code of connect) {
    if (Object.hasOwn(TUNNEL, code)) {
      assert.ok(hasKey(TUNNEL[code]), `TUNNEL.${code}: key ${TUNNEL[code]} is in both string tables`);
    } else {
      assert.ok(comparedByName(code), `connect's "${code}" has neither a TUNNEL text nor an action of the page`);
    }
  }
  // api's codes reach the views as the error record's code, through ERR.
  for (const code of api) {
    if (shownAsServer.has(code)) {
      assert.ok(!Object.hasOwn(ERR, code), `"${code}" has an ERR text of its own`);
      continue;
    }
    assert.ok(Object.hasOwn(ERR, code), `api's "${code}" has no ERR text`);
    assert.ok(hasKey(ERR[code]), `ERR.${code}: key ${ERR[code]} is in both string tables`);
  }
});
