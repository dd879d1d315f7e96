// The generated page assets and the committed icons: the QR script, the two
// faces, the tray images and the package icons. Run scripts/build-ui-assets first.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { execFileSync } = require('node:child_process');
const { PNG } = require('pngjs');

const root = path.resolve(__dirname, '../../..');
const ui = (p) => path.join(root, 'ui', p);
const icons = (p) => path.join(root, 'desktop/icons', p);

function loadQr() {
  const file = ui('vendor/qrcode.js');
  assert.ok(fs.existsSync(file), 'ui/vendor/qrcode.js is missing: run scripts/build-ui-assets');
  const context = vm.createContext({ TextEncoder });
  const before = new Set(Object.getOwnPropertyNames(context));
  vm.runInContext(fs.readFileSync(file, 'utf8'), context, { filename: file });
  const added = Object.getOwnPropertyNames(context).filter((k) => !before.has(k));
  return { kvQr: context.kvQr, added };
}

// The 15 format bits sit in column 8 beside the finder patterns; the top two
// data bits, once unmasked, give the error-correction level (M is 00).
function formatInfo(q) {
  let bits = 0;
  for (let i = 0; i < 15; i++) {
    const row = i < 6 ? i : i < 8 ? i + 1 : q.size - 15 + i;
    if (q.dark(row, 8)) bits |= 1 << i;
  }
  const data = (bits ^ 0x5412) >> 10;
  return { level: data >> 3, mask: data & 7 };
}

test('the QR script adds only kvQr to the page', () => {
  const { kvQr, added } = loadQr();
  assert.deepEqual(added, ['kvQr']);
  assert.equal(typeof kvQr, 'function');
  const source = fs.readFileSync(ui('vendor/qrcode.js'), 'utf8');
  assert.doesNotMatch(source, /\beval\s*\(|new Function\s*\(/, 'the page forbids eval');
});

test('kvQr encodes one UTF-8 byte segment at level M in the smallest version', () => {
  const { kvQr } = loadQr();
  // Version 1 at level M holds 14 bytes. Digits would fit 34 in numeric mode,
  // so 15 digits needing version 2 shows that byte mode is forced; é is 2 bytes.
  const cases = [
    ['a'.repeat(14), 21],
    ['a'.repeat(15), 25],
    ['1'.repeat(15), 25],
    ['é'.repeat(7), 21],
    ['é'.repeat(8), 25],
    ['TQ9vTjkz8Lp3m2Fhq7DdKs5xR1yWcAe4bN', 29],
  ];
  for (const [text, size] of cases) {
    const q = kvQr(text);
    assert.equal(q.size, size, `size for ${JSON.stringify(text)}`);
    assert.equal(formatInfo(q).level, 0, `level M for ${JSON.stringify(text)}`);
  }
  assert.equal(kvQr(123456789012345).size, 25, 'a number is encoded as its text');
});

test('kvQr draws the finder pattern and nothing outside the symbol', () => {
  const { kvQr } = loadQr();
  const q = kvQr('0x52908400098527886E0F7030069857D2E4169EE7');
  const top = Array.from({ length: 8 }, (_, c) => q.dark(0, c));
  assert.deepEqual(top, [true, true, true, true, true, true, true, false]);
  for (const [r, c] of [[-1, 0], [0, -1], [q.size, 0], [0, q.size], [1, q.size + 3], [0.5, 0]]) {
    assert.equal(q.dark(r, c), false, `module ${r},${c}`);
  }
  // Column past the edge must not wrap into the next row's first module.
  assert.equal(q.dark(0, q.size), false);
  assert.equal(q.dark(1, 0), true);
});

test('KV Sans and KV Mono carry their names, weights and code points', () => {
  const script = `
import json, sys
sys.path.insert(0, ${JSON.stringify(path.join(root, 'tools/ui-assets'))})
from fontTools.ttLib import TTFont
from build_fonts import SANS_POINTS, MONO_POINTS
out = {"sans": sorted(SANS_POINTS), "mono": sorted(MONO_POINTS), "files": {}}
for name in ("kv-400", "kv-500", "kv-600", "mono-la-400"):
    f = TTFont(${JSON.stringify(ui('fonts'))} + "/" + name + ".woff2")
    n = f["name"]
    out["files"][name] = {
        "flavor": f.flavor,
        "family": n.getDebugName(16) or n.getDebugName(1),
        "style": n.getDebugName(17) or n.getDebugName(2),
        "weight": f["OS/2"].usWeightClass,
        "cmap": sorted(f.getBestCmap()),
    }
print(json.dumps(out))
`;
  const got = JSON.parse(execFileSync('/usr/bin/python3', ['-c', script], { encoding: 'utf8' }));
  const wanted = new Set(got.sans);
  const sans = [['kv-400', 'Regular', 400], ['kv-500', 'Medium', 500], ['kv-600', 'SemiBold', 600]];
  for (const [name, style, weight] of sans) {
    const f = got.files[name];
    assert.equal(f.flavor, 'woff2', name);
    assert.equal(f.family, 'KV Sans', name);
    assert.equal(f.style, style, name);
    assert.equal(f.weight, weight, name);
    assert.deepEqual(f.cmap, got.files['kv-400'].cmap, `${name} covers what Regular covers`);
    assert.deepEqual(f.cmap.filter((c) => !wanted.has(c)), [], `${name} has nothing beyond the page's set`);
    // Latin letters, Arabic letters and marks, Arabic punctuation and digits,
    // presentation forms, joiners and marks, dashes and the euro.
    for (const c of [0x41, 0x7a, 0xe9, 0x627, 0x64a, 0x64d, 0x60c, 0x661, 0xfefb, 0x200c, 0x200e, 0x2013, 0x20ac]) {
      assert.ok(f.cmap.includes(c), `${name} lacks U+${c.toString(16).toUpperCase()}`);
    }
  }
  const mono = got.files['mono-la-400'];
  assert.equal(mono.family, 'IBM Plex Mono');
  assert.equal(mono.weight, 400);
  assert.deepEqual(mono.cmap, got.mono, 'KV Mono covers exactly its 229 code points');
  assert.equal(mono.cmap.length, 229);
});

test('the licence texts ship beside the faces and the QR script', () => {
  for (const [file, needle] of [
    ['fonts/OFL-Noto.txt', 'SIL OPEN FONT LICENSE Version 1.1'],
    ['fonts/OFL-IBMPlexMono.txt', 'SIL OPEN FONT LICENSE Version 1.1'],
    ['vendor/LICENSE', 'Ryan Day'],
    ['vendor/LICENSE', 'Wyatt Baldwin'],
  ]) {
    assert.match(fs.readFileSync(ui(file), 'utf8'), new RegExp(needle), file);
  }
  assert.match(fs.readFileSync(ui('fonts/OFL-Noto.txt'), 'utf8'), /notofonts\/arabic/);
});

function readPng(file) {
  const bytes = fs.readFileSync(file);
  const png = PNG.sync.read(bytes);
  // IHDR: bit depth at byte 24, colour type at 25, interlace at 28.
  return { png, depth: bytes[24], colour: bytes[25], interlace: bytes[28] };
}

function colours(png) {
  const seen = new Set();
  for (let i = 0; i < png.data.length; i += 4) {
    if (png.data[i + 3] === 255) {
      seen.add('#' + [0, 1, 2].map((k) => png.data[i + k].toString(16).padStart(2, '0')).join('').toUpperCase());
    }
  }
  return seen;
}

test('the tray images are 32x32 RGBA and tell off from on', () => {
  const off = readPng(icons('tray-off.png'));
  const on = readPng(icons('tray-on.png'));
  for (const [name, img] of [['off', off], ['on', on]]) {
    assert.deepEqual([img.png.width, img.png.height, img.depth, img.colour, img.interlace], [32, 32, 8, 6, 0], name);
    assert.ok(colours(img.png).has('#F3F0E8'), `${name}: stone tile`);
  }
  assert.ok(colours(off.png).has('#6B6A63'), 'off: grey route');
  assert.ok(!colours(off.png).has('#CE1126') && !colours(off.png).has('#007A3D'), 'off: no colour');
  assert.ok(colours(on.png).has('#007A3D'), 'on: green route');
  assert.ok(colours(on.png).has('#CE1126'), 'on: red point');
});

test('the package icons have their sizes and the window icon is the 32x32 pixels', () => {
  for (const [file, size] of [['32x32.png', 32], ['128x128.png', 128], ['128x128@2x.png', 256], ['icon.png', 512]]) {
    const img = readPng(icons(file));
    assert.deepEqual([img.png.width, img.png.height, img.colour], [size, size, 6], file);
  }
  const raw = fs.readFileSync(icons('window-icon.rgba'));
  assert.equal(raw.length, 4096);
  assert.ok(raw.equals(readPng(icons('32x32.png')).png.data), 'raw RGBA, rows top to bottom');

  const ico = fs.readFileSync(icons('icon.ico'));
  assert.deepEqual([ico.readUInt16LE(0), ico.readUInt16LE(2)], [0, 1], 'ICO header');
  const count = ico.readUInt16LE(4);
  const sizes = [];
  for (let i = 0; i < count; i++) {
    const entry = 6 + 16 * i;
    const size = ico[entry] || 256;
    const length = ico.readUInt32LE(entry + 8);
    const offset = ico.readUInt32LE(entry + 12);
    const png = PNG.sync.read(ico.subarray(offset, offset + length));
    assert.equal(png.width, size, `entry ${i}`);
    sizes.push(size);
  }
  assert.ok(sizes.includes(16) && sizes.includes(32) && sizes.includes(256), `ICO sizes ${sizes}`);
});

test('the lockups and payment logos are self-contained images in their colours', () => {
  const svg = (p) => fs.readFileSync(ui(p), 'utf8');
  for (const [file, colour] of [['img/lockup-ink.svg', '#0E0F0C'], ['img/lockup-stone.svg', '#F3F0E8']]) {
    const text = svg(file);
    assert.match(text, /^<svg [^>]*viewBox="-20 -788 6010 1048"/, file);
    assert.match(text, /role="img"/, file);
    assert.match(text, /aria-label="kavelstrom"/, file);
    assert.deepEqual([...new Set(text.match(/#[0-9A-Fa-f]{6}/g))], [colour], `${file} is drawn in one colour`);
  }
  for (const file of ['img/pay/usdt.svg', 'img/pay/shamcash.svg', 'img/pay/syriatel.svg']) {
    const text = svg(file);
    assert.match(text, /^<svg [^>]*viewBox="0 0 \d+ 56"/, file);
    // An image loaded by <img> can reach no font or file: outlines only.
    assert.doesNotMatch(text, /<text|<image|href=|url\(/, file);
  }
});
