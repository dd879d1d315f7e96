// The dialog, the blocked gestures, the markup hooks, the form helpers and
// the busy displays, in chromium over the fake shell.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { Browser, reject } = require('./harness.js');

let browser;
test.before(async () => { browser = await Browser.launch(); });
test.after(() => browser.close());

test('the dialog answers, wraps the focus and gives it back', async (t) => {
  const kv = await browser.open({ lang: 'en' });
  const page = kv.page;
  // A button to return the focus to.
  await kv.probe(() => {
    const b = document.createElement('button');
    b.id = 'opener';
    b.textContent = 'open';
    document.getElementById('v-signin').appendChild(b);
  });
  const ask = (o) => kv.probe((opts) => {
    document.getElementById('opener').focus();
    window.__answer = window.__kvProbe.ask(opts);
  }, o);
  const answer = () => kv.probe(() => window.__answer);
  const focused = () => kv.probe(() => document.activeElement && document.activeElement.id);
  const dialog = () => kv.probe(() => {
    const yes = document.getElementById('dlg-yes');
    const text = document.getElementById('dlg-text');
    return {
      hidden: document.getElementById('dlg').hidden,
      title: document.getElementById('dlg-title').textContent,
      text: text.textContent,
      textHidden: text.hidden,
      yes: yes.textContent,
      yesClass: yes.className,
      no: document.getElementById('dlg-no').textContent,
    };
  });

  await t.test('fills the box and answers yes from its yes button', async () => {
    await ask({ title: 'Sign out?', text: 'Gone.', action: 'Sign out' });
    assert.deepEqual(await dialog(), {
      hidden: false, title: 'Sign out?', text: 'Gone.', textHidden: false,
      yes: 'Sign out', yesClass: 'btn danger', no: 'Cancel',
    });
    assert.equal(await focused(), 'dlg-no');
    await page.click('#dlg-yes');
    assert.equal(await answer(), true);
    assert.equal((await dialog()).hidden, true);
    assert.equal(await focused(), 'opener');
  });

  await t.test('a primary yes only when danger is exactly false; no text hides the line', async () => {
    for (const [danger, cls] of [[false, 'btn primary'], [undefined, 'btn danger'], [0, 'btn danger'], [null, 'btn danger']]) {
      await ask({ title: 'Q', action: 'Go', danger });
      const d = await dialog();
      assert.equal(d.yesClass, cls, String(danger));
      assert.equal(d.textHidden, true);
      assert.equal(d.text, '');
      await page.click('#dlg-no');
      assert.equal(await answer(), false);
    }
  });

  await t.test('a new question answers the open one with no', async () => {
    const out = await kv.probe(async () => {
      const p = window.__kvProbe;
      const first = p.ask({ title: 'one', action: 'A' });
      const second = p.ask({ title: 'two', action: 'B' });
      const r1 = await first;
      const shown = document.getElementById('dlg-title').textContent;
      const open = !document.getElementById('dlg').hidden;
      p.closeDialog();
      p.closeDialog();
      return { r1, shown, open, r2: await second };
    });
    assert.deepEqual(out, { r1: false, shown: 'two', open: true, r2: false });
  });

  await t.test('Escape and a press on the backdrop answer no; a press in the box does not', async () => {
    await ask({ title: 'Q', action: 'Go' });
    await page.mouse.click(180, 10);
    assert.equal(await answer(), false);
    assert.equal(await focused(), 'opener');

    await ask({ title: 'Q', action: 'Go' });
    await page.click('#dlg-title');
    assert.equal((await dialog()).hidden, false);
    const prevented = await kv.probe(() => {
      const e = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
      document.activeElement.dispatchEvent(e);
      return e.defaultPrevented;
    });
    assert.equal(prevented, true);
    assert.equal(await answer(), false);
  });

  await t.test('Tab and Shift+Tab cycle between the two buttons', async () => {
    await ask({ title: 'Q', action: 'Go' });
    const steps = [];
    for (const key of ['Tab', 'Tab', 'Shift+Tab', 'Shift+Tab']) {
      await page.keyboard.press(key);
      steps.push(await focused());
    }
    assert.deepEqual(steps, ['dlg-yes', 'dlg-no', 'dlg-yes', 'dlg-no']);
    await kv.probe(() => document.activeElement.blur());
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(), 'dlg-no');
    await page.keyboard.press('Escape');
    assert.equal(await answer(), false);
  });

  await t.test('the focus goes back only to an element still shown', async () => {
    await ask({ title: 'Q', action: 'Go' });
    await kv.probe(() => document.getElementById('opener').remove());
    await page.click('#dlg-no');
    assert.notEqual(await focused(), 'opener');
  });
  await kv.close();
});

for (const lang of ['ar', 'en']) {
  test(`the dialog keeps Tab and Shift+Tab as WebKitGTK sends them, ${lang}`, async () => {
    const kv = await browser.open({ lang });
    const focused = () => kv.probe(() => document.activeElement && document.activeElement.id);
    await kv.probe(() => {
      document.getElementById('si-email').focus();
      window.__answer = window.__kvProbe.ask({ title: 'Q', action: 'Go' });
    });
    const steps = [];
    for (const shift of [true, true, false, true]) {
      steps.push([await kv.gtkTab(shift), await focused()]);
    }
    assert.deepEqual(steps, [[true, 'dlg-yes'], [true, 'dlg-no'], [true, 'dlg-yes'], [true, 'dlg-no']]);
    await kv.probe(() => document.activeElement.blur());
    assert.deepEqual([await kv.gtkTab(true), await focused()], [true, 'dlg-no']);
    await kv.page.keyboard.press('Escape');
    assert.equal(await kv.probe(() => window.__answer), false);
    assert.equal(await focused(), 'si-email');
    await kv.close();
  });
}

test('browser gestures that would reload, zoom or search are blocked', async () => {
  const kv = await browser.open({ lang: 'en' });
  const keys = [
    [{ key: 'F5' }, true],
    [{ key: 'r', ctrlKey: true }, true],
    [{ key: 'R', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'p', metaKey: true }, true],
    ...['f', 'g', 'j', 'u', '+', '-', '=', '0'].map((key) => [{ key, ctrlKey: true }, true]),
    [{ key: 'c', ctrlKey: true }, false],
    [{ key: 'a', ctrlKey: true }, false],
    [{ key: 'r' }, false],
    [{ key: '0' }, false],
    [{ key: 'F6' }, false],
  ];
  const got = await kv.probe((cases) => cases.map(([init]) => {
    const e = new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true });
    document.body.dispatchEvent(e);
    return e.defaultPrevented;
  }), keys);
  assert.deepEqual(got, keys.map(([, blocked]) => blocked));

  const other = await kv.probe(() => {
    const input = document.createElement('input');
    document.getElementById('v-signin').appendChild(input);
    const menu = (target) => {
      const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 });
      target.dispatchEvent(e);
      return e.defaultPrevented;
    };
    const wheel = (ctrlKey) => {
      const e = new WheelEvent('wheel', { bubbles: true, cancelable: true, deltaY: 10, ctrlKey });
      document.body.dispatchEvent(e);
      return e.defaultPrevented;
    };
    return {
      menuInInput: menu(input),
      menuElsewhere: menu(document.querySelector('#v-signin .tagline')),
      ctrlWheel: wheel(true),
      wheel: wheel(false),
    };
  });
  assert.deepEqual(other, { menuInInput: false, menuElsewhere: true, ctrlWheel: true, wheel: false });
  await kv.close();
});

test('markup hooks: site links, password toggles and code inputs', async (t) => {
  for (const lang of ['en', 'ar']) {
    const kv = await browser.open({ lang, handlers: { open_url: () => reject('bad_url') } });
    await kv.probe(() => {
      const v = document.getElementById('v-signin');
      v.insertAdjacentHTML('beforeend', `
        <a id="terms" href="#nowhere" data-open="/terms/">terms</a>
        <input id="pw" type="password" value="secret">
        <button type="button" id="pw-t" class="pw-toggle" data-pw="pw" aria-pressed="false"></button>
        <form id="f-code" novalidate><input id="cd-code" class="code-input"><button id="cd-go">go</button></form>
        <form id="f-reset2" novalidate><input id="r2-code" class="code-input"><button>go</button></form>`);
      window.__submits = [];
      for (const id of ['f-code', 'f-reset2']) {
        document.getElementById(id).addEventListener('submit', (e) => {
          window.__submits.push([id, e.submitter ? e.submitter.id : null]);
        });
      }
    });
    const page = kv.page;

    await t.test(`${lang}: data-open opens the site page in the page's language`, async () => {
      await page.click('#terms');
      const calls = await kv.calls('open_url');
      const want = lang === 'en' ? 'https://kavelstrom.net/en/terms/' : 'https://kavelstrom.net/terms/';
      assert.deepEqual(calls.map((c) => c.args), [{ url: want }]);
      assert.equal(new URL(page.url()).hash, '');
    });

    await t.test(`${lang}: a password toggle shows and hides its input`, async () => {
      const read = () => kv.probe(() => {
        const b = document.getElementById('pw-t');
        return [document.getElementById('pw').type, b.getAttribute('aria-pressed'), b.getAttribute('aria-label')];
      });
      const texts = lang === 'en' ? ['Show password', 'Hide password'] : [null, null];
      await page.click('#pw-t');
      const shown = await read();
      assert.deepEqual(shown.slice(0, 2), ['text', 'true']);
      if (texts[1]) assert.equal(shown[2], texts[1]);
      await page.click('#pw-t');
      const hidden = await read();
      assert.deepEqual(hidden.slice(0, 2), ['password', 'false']);
      if (texts[0]) assert.equal(hidden[2], texts[0]);
      await page.click('#pw-t');
      await kv.probe(() => window.__kvProbe.hidePasswords(document));
      assert.deepEqual((await read()).slice(0, 2), ['password', 'false']);
    });

    await t.test(`${lang}: code inputs keep six digits and submit the sign-up code`, async () => {
      await page.fill('#cd-code', '12 345');
      assert.equal(await page.inputValue('#cd-code'), '12345');
      assert.deepEqual(await kv.probe(() => window.__submits), []);
      await page.fill('#cd-code', 'a1b2c3d4e5f6g7');
      assert.equal(await page.inputValue('#cd-code'), '123456');
      await page.fill('#r2-code', '654321');
      assert.deepEqual(await kv.probe(() => window.__submits), [['f-code', 'cd-go']]);
      assert.equal(await page.inputValue('#r2-code'), '654321');
    });
    await kv.close();
  }
});

test('no form submission reaches the browser, even from a failing handler', async () => {
  const kv = await browser.open({ lang: 'en' });
  const before = kv.page.url();
  await kv.probe(() => {
    document.getElementById('v-signin').insertAdjacentHTML('beforeend', `
      <form id="f-a" action="index.html" method="get"><input name="password" value="hunter2"><button id="a-go">go</button></form>
      <form id="f-b" action="index.html" method="get"><input name="password" value="hunter2"><button id="b-go">go</button></form>`);
    window.__ran = 0;
    window.__kvProbe.onSubmit('f-a', () => { window.__ran += 1; throw new Error('handler fault'); });
    document.getElementById('f-b').addEventListener('submit', () => { throw new Error('bare fault'); });
    window.__marker = 'still here';
  });
  kv.issues.length = 0;
  await kv.page.click('#a-go');
  await kv.page.click('#b-go');
  await kv.page.waitForTimeout(200);
  assert.equal(kv.page.url(), before);
  assert.equal(await kv.probe(() => window.__marker), 'still here');
  assert.equal(await kv.probe(() => window.__ran), 1);
  // The bare listener's own throw is reported; the page did not move.
  assert.deepEqual(kv.issues.filter((i) => !/bare fault/.test(i)), []);
  kv.issues.length = 0;
  await kv.close();
});

test('busy buttons and rows keep their content and show one loader', async () => {
  const kv = await browser.open({ lang: 'en' });
  const out = await kv.probe(() => {
    const p = window.__kvProbe;
    const v = document.getElementById('v-signin');
    v.insertAdjacentHTML('beforeend', `
      <button id="b" class="btn"><svg class="i"></svg>Go</button>
      <div id="row" class="row"><svg class="i lead"></svg><span>Row</span></div>
      <form id="f-x"><p class="err" role="alert"></p><button type="button" id="x1">a</button><button id="x2">b</button></form>`);
    const b = document.getElementById('b');
    const row = document.getElementById('row');
    const r = {};
    const shape = (node) => Array.from(node.children).map((c) => c.getAttribute('class'));
    p.busyBtn(b, true);
    p.busyBtn(b, true);
    r.busy = shape(b);
    r.busyState = [b.disabled, b.classList.contains('is-busy'), b.getAttribute('aria-busy')];
    p.setLabel(b, 'Wait');
    r.label = b.querySelector('.busy-label').textContent;
    r.loaderKept = !!b.querySelector(':scope > .kv-loader');
    p.busyBtn(b, false);
    r.idle = [b.textContent, b.childNodes.length, b.disabled, b.classList.contains('is-busy'), b.hasAttribute('aria-busy')];
    p.setLabel(b, 'Plain');
    r.plain = b.innerHTML;
    p.busyBtn(null, true);
    p.setLabel(null, 'x');

    p.rowBusy(row, true);
    p.rowBusy(row, true);
    r.rowBusy = [shape(row), row.querySelector('.lead').hasAttribute('hidden')];
    p.rowBusy(row, false);
    p.rowBusy(row, false);
    r.rowIdle = [shape(row), row.querySelector('.lead').hasAttribute('hidden')];

    const l = p.loader(24);
    r.loader = [l.getAttribute('class'), l.getAttribute('viewBox'), l.getAttribute('aria-hidden'),
      Array.from(l.children).map((c) => [c.tagName, c.getAttribute('class')]),
      l.children[1].getAttribute('pathLength'), l.children[0].getAttribute('d'),
      ['cx', 'cy', 'r'].map((a) => l.children[2].getAttribute(a))];

    p.busy('f-x', true);
    const x1 = document.getElementById('x1');
    const x2 = document.getElementById('x2');
    r.formBusy = [x1.disabled, x2.disabled, x2.classList.contains('is-busy'), x1.classList.contains('is-busy')];
    p.busy('f-x', false);
    r.formIdle = [x1.disabled, x2.disabled, x2.textContent];
    p.setErr('f-x', 'Saved', true);
    const line = document.querySelector('#f-x .err');
    r.ok = [line.textContent, line.classList.contains('ok')];
    p.setErr('f-x', null);
    r.cleared = [line.textContent, line.classList.contains('ok')];
    const logo = p.logo('syriatel');
    r.logo = [logo.className, logo.getAttribute('src'), logo.alt];
    return r;
  });
  assert.deepEqual(out, {
    busy: ['busy-label', 'kv-loader s16'],
    busyState: [true, true, 'true'],
    label: 'Wait',
    loaderKept: true,
    idle: ['Wait', 1, true, false, false],
    plain: 'Plain',
    rowBusy: [['kv-loader s16', 'i lead', null], true],
    rowIdle: [['i lead', null], false],
    loader: ['kv-loader s24', '0 0 24 24', 'true',
      [['path', 'kv-l-t'], ['path', 'kv-l-r'], ['circle', 'kv-l-p']],
      '100', 'M3.75 17.5A10 10 0 0 1 13.75 7.5', ['19', '7.5', '2.5']],
    formBusy: [true, true, true, false],
    formIdle: [false, false, 'b'],
    ok: ['Saved', true],
    cleared: ['', false],
    logo: ['pay-logo', 'img/pay/syriatel.svg', 'Syriatel Cash'],
  });
  await kv.close();
});
