// The page's fixed settings against the program's build configuration.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { source } = require('./vm_load.js');
const { readPolicy } = require('./harness.js');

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

test('the page tests run under the program\'s own policy, or not at all', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kv-policy-'));
  const write = (text) => fs.writeFileSync(path.join(dir, 'app_config.h'), text);
  try {
    write('inline constexpr std::string_view kContentSecurityPolicy =\n'
      + '    "default-src \'self\' ipc: http://ipc.invalid; "\n    "connect-src ipc: http://ipc.invalid";\n');
    assert.equal(readPolicy(dir), "default-src 'self' ipc: http://ipc.invalid; connect-src ipc: http://ipc.invalid");
    for (const text of [
      '',
      'inline constexpr std::string_view kContentSecurityPolicy = kPolicyText;\n',
      'inline constexpr std::string_view kContentSecurityPolicy = "default-src *";\n',
    ]) {
      write(text);
      assert.throws(() => readPolicy(dir), /no content security policy/, JSON.stringify(text));
    }
    fs.rmSync(path.join(dir, 'app_config.h'));
    assert.throws(() => readPolicy(dir), /no content security policy/);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
