// The headless tour of scripts/demo: walks the real program through its
// screens against the fake service and keeps a screenshot of each, in English
// and in Arabic, under $KV_ARTIFACTS/demo/<lang>/.

import { Program, fake, makeProfile, scratch, sleep, waitFor } from './webdriver.mjs';

process.env.KV_SHOTS = `${process.env.KV_ARTIFACTS || 'build/artifacts'}/demo`;
const root = scratch();

async function tour(lang) {
  const p = await Program.start(makeProfile(root, `tour-${lang}`, lang));
  const show = async (view, step) => {
    await p.waitView(view);
    await sleep(500);
    await p.screenshot(step);
  };
  try {
    await show('signin', 'signin');
    await p.click('#si-signup');
    await show('signup', 'signup');
    await p.click('#v-signup [data-go="signin"]');
    await p.waitView('signin');
    await p.type('#si-email', 'demo@example.com');
    await p.type('#si-password', 'demo password 1');
    await p.click('#f-signin [type="submit"]');
    await show('home', 'home');
    await p.click('#main');
    await waitFor('the tunnel on', async () => (await p.js("return document.getElementById('app').dataset.status")) === 'on', 20000);
    await sleep(800);
    await p.screenshot('connected');
    await p.click('#main');
    await waitFor('the tunnel off', async () => (await p.js("return document.getElementById('app').dataset.status")) === 'off', 20000);
    await p.click('#topup');
    await show('buy', 'buy');
    await p.click('#buy-close');
    await p.waitView('home');
    await p.click('#acct');
    await show('settings', 'settings');
    for (const view of ['email', 'password', 'sessions', 'usage', 'orders']) {
      await p.click(`[data-go="${view}"]`);
      await show(view, view);
      await p.click(`#v-${view} .back`);
      await p.waitView('settings');
    }
  } finally {
    await p.quit();
  }
}

for (const lang of ['en', 'ar']) {
  await tour(lang);
  console.log(`demo: ${lang} screens in ${process.env.KV_SHOTS}/${lang}/`);
}
