// Runs the page tests given on the command line with Node's test runner.
// Exits 77 (reported as skipped) when what they need is missing: the
// packages always, and chromium unless --no-browser is given.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const ROOT = path.resolve(__dirname, '..', '..');
const args = process.argv.slice(2);
const browser = !args.includes('--no-browser');
const files = args.filter((a) => !a.startsWith('--')).map((f) => path.join(__dirname, f));

const missing = [];
if (browser && !fs.existsSync('/usr/bin/chromium')) missing.push('/usr/bin/chromium');
if (browser && !fs.existsSync(path.join(ROOT, 'node_modules', 'playwright-core'))) {
  missing.push('node_modules (run npm ci)');
}
if (missing.length) {
  console.log(`skipped: missing ${missing.join(', ')}`);
  process.exit(77);
}

// A hung test fails on its own instead of holding the whole run until
// CTest's limit. The limit also bounds each whole file, whose browser
// cases take many times longer on a machine busy with the rest of the run.
const r = spawnSync(process.execPath, ['--test', '--test-timeout=600000', ...files], {
  stdio: 'inherit',
  cwd: ROOT,
});
process.exit(r.status === null ? 1 : r.status);
