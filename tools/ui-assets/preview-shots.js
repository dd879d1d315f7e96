#!/usr/bin/env node
// Photographs tools/ui-assets/preview.html in Arabic and English, light and
// dark, in a window of the program's size, and writes the PNGs to OUT_DIR
// (default build/artifacts/ui-assets). Needs Debian's chromium.
'use strict';

const path = require('node:path');
const fs = require('node:fs');
const { chromium } = require('playwright-core');

async function main() {
  const out = path.resolve(process.argv[2] || 'build/artifacts/ui-assets');
  fs.mkdirSync(out, { recursive: true });
  const url = 'file://' + path.join(__dirname, 'preview.html');
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  try {
    for (const lang of ['ar', 'en']) {
      for (const colorScheme of ['light', 'dark']) {
        const page = await browser.newPage({ viewport: { width: 360, height: 568 }, colorScheme });
        await page.goto(`${url}?lang=${lang}`);
        await page.evaluate(() => document.fonts.ready);
        // One picture per window height, as the user would scroll through it.
        const height = await page.evaluate(() => document.documentElement.scrollHeight);
        for (let y = 0, i = 1; y < height; y += 568, i++) {
          const file = path.join(out, `preview-${lang}-${colorScheme}-${i}.png`);
          const clip = { x: 0, y, width: 360, height: Math.min(568, height - y) };
          await page.screenshot({ path: file, fullPage: true, clip, animations: 'disabled' });
          console.log(file);
        }
        await page.close();
      }
    }
  } finally {
    await browser.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
