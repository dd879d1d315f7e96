// The page's fixed settings against the program's build configuration.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { source } = require('./vm_load.js');

const ROOT = path.resolve(__dirname, '..', '..');

test('the page loaded from the source tree opens site pages under the default service origin', (t) => {
  const cmake = path.join(ROOT, 'desktop', 'CMakeLists.txt');
  if (!fs.existsSync(cmake)) {
    t.skip('no desktop build configuration');
    return;
  }
  const m = fs.readFileSync(cmake, 'utf8').match(/set\(KV_SERVICE_ORIGIN\s+"([^"]+)"/);
  assert.ok(m, 'KV_SERVICE_ORIGIN has a default');
  const site = source('app.js').match(/const SITE = '([^']+)';/);
  assert.ok(site, 'app.js names its SITE');
  assert.equal(site[1], m[1]);
  assert.match(site[1], /^https:\/\/[^/]+$/);
});

test('the page loads its four scripts in order, and nothing inline', () => {
  const html = source('index.html');
  const scripts = Array.from(html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g));
  assert.deepEqual(scripts.map((s) => (s[1].match(/src="([^"]+)"/) || [])[1]),
    ['i18n.js', 'vendor/qrcode.js', 'bridge.js', 'app.js']);
  assert.ok(scripts.every((s) => s[2].trim() === '' && !/\b(defer|async|type=)/.test(s[1])));
  assert.doesNotMatch(html, /\son[a-z]+\s*=/i, 'no inline event attributes');
  assert.doesNotMatch(html, /javascript:/i);
});
