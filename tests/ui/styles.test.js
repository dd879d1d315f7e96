// The style sheet as chromium computes it: both themes and the root's
// override, the mirroring for English, the loader and its reduced-motion
// form, busy buttons, the state-driven rules, the page's own faces, and each
// component with its sizes, borders and colours as the views draw it.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { Browser, VERSION } = require('./harness.js');
const { service, signedIn } = require('./views_fixture.js');

let browser;
test.before(async () => { browser = await Browser.launch(); });
test.after(() => browser.close());

// Every colour token, light then dark.
const TOKENS = {
  '--bg': ['#FFFFFF', '#0B0D0C'],
  '--surface': ['#F5F7F6', '#151917'],
  '--surface-2': ['#EBEFED', '#1E2421'],
  '--text': ['#0B0D0C', '#F1F4F2'],
  '--muted': ['#5C6560', '#9AA39E'],
  '--border': ['#E1E5E3', '#262C29'],
  '--accent': ['#007A3D', '#2FB574'],
  '--accent-hover': ['#00672F', '#45C486'],
  '--accent-soft': ['#E6F2EC', '#12291D'],
  '--accent-text': ['#FFFFFF', '#06110B'],
  '--danger': ['#C8102E', '#F0566B'],
  '--menu-bg': ['#FFFFFF', '#1E2421'],
};

const rgb = (hex) => {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${n >> 16}, ${(n >> 8) & 255}, ${n & 255})`;
};

// Reads the tokens and what they drive, with the root's data-theme set to
// `theme` (or removed).
const themeOf = (kv, theme) => kv.probe((a) => {
  const t = a.theme;
  const root = document.documentElement;
  if (t) root.setAttribute('data-theme', t);
  else root.removeAttribute('data-theme');
  const cs = getComputedStyle(root);
  const tokens = {};
  for (const name of a.names) tokens[name] = cs.getPropertyValue(name).trim().toUpperCase();
  const bar = document.querySelector('#v-signin .bar');
  const shown = Array.from(bar.querySelectorAll('.wordmark'))
    .filter((img) => getComputedStyle(img).display !== 'none')
    .map((img) => img.getAttribute('src'));
  return {
    tokens,
    shadow: cs.getPropertyValue('--menu-shadow').trim(),
    scheme: cs.colorScheme,
    body: [getComputedStyle(document.body).backgroundColor, getComputedStyle(document.body).color],
    shown,
  };
}, { theme: theme || null, names: Object.keys(TOKENS) });

test('the theme follows the system unless the root names one', async () => {
  const cases = [
    ['light', null, false],
    ['dark', null, true],
    ['dark', 'light', false],
    ['light', 'dark', true],
    ['dark', 'dark', true],
  ];
  for (const [colorScheme, theme, dark] of cases) {
    const kv = await browser.open({ lang: 'en', colorScheme });
    const got = await themeOf(kv, theme);
    const at = dark ? 1 : 0;
    const label = `${colorScheme} system, data-theme ${theme}`;
    const want = Object.fromEntries(Object.entries(TOKENS).map(([k, v]) => [k, v[at]]));
    assert.deepEqual(got.tokens, want, label);
    assert.equal(got.scheme, dark ? 'dark' : 'light', label);
    assert.deepEqual(got.body, [rgb(want['--bg']), rgb(want['--text'])], label);
    assert.deepEqual(got.shown, [dark ? 'img/lockup-stone.svg' : 'img/lockup-ink.svg'], label);
    const alpha = Array.from(got.shadow.matchAll(/rgba\(0, 0, 0, ([\d.]+)\)/g), (m) => Number(m[1]));
    assert.deepEqual(alpha, dark ? [0.3, 0.45] : [0.06, 0.1], label);
    await kv.close();
  }
});

// Positions and transforms that mirror between the two languages. Extra
// elements a view would carry (a switch, a row chevron) are made here.
const layoutOf = (kv) => kv.probe(() => {
  const p = window.__kvProbe;
  const box = (node) => {
    const r = node.getBoundingClientRect();
    return { left: Math.round(r.left), right: Math.round(r.right) };
  };
  const lockup = (bar) => Array.from(bar.querySelectorAll('.wordmark'))
    .find((img) => getComputedStyle(img).display !== 'none');
  const out = {};
  p.go('home');
  const home = document.querySelector('#v-home .bar');
  out.home = { acct: box(document.getElementById('acct')), lockup: box(lockup(home)) };
  p.go('settings');
  const settings = document.querySelector('#v-settings .bar');
  out.settings = {
    back: box(settings.querySelector('.back')),
    title: box(settings.querySelector('.bar-title')),
    lockup: box(lockup(settings)),
  };
  out.backIcon = getComputedStyle(settings.querySelector('.back .i')).transform;
  const chev = p.icon('ic-chev', 'chev');
  document.getElementById('v-settings').appendChild(chev);
  out.chev = getComputedStyle(chev).transform;
  const sw = document.createElement('input');
  sw.type = 'checkbox';
  sw.className = 'switch';
  document.getElementById('v-settings').appendChild(sw);
  sw.style.transition = 'none';
  out.knob = [getComputedStyle(sw).backgroundPosition];
  sw.checked = true;
  out.knob.push(getComputedStyle(sw).backgroundPosition);
  out.width = document.documentElement.clientWidth;
  return out;
});

test('English mirrors the bars, the icons and the switch', async () => {
  const handlers = { autostart_get: () => false, app_version: () => VERSION };
  const ar = await browser.open({ lang: 'ar', handlers });
  const a = await layoutOf(ar);
  const en = await browser.open({ lang: 'en', handlers });
  const e = await layoutOf(en);
  const edge = 16;

  // Arabic: the lockup at the left edge, the account and back buttons at
  // the right.
  assert.ok(a.home.lockup.left <= edge && a.home.acct.right >= a.width - edge, JSON.stringify(a.home));
  assert.ok(a.settings.lockup.left <= edge && a.settings.back.right >= a.width - edge, JSON.stringify(a.settings));
  assert.ok(a.settings.title.right <= a.settings.back.left, 'the title follows the back button');
  // English: on the home bar the lockup stays at the left and the account
  // button moves to the right; with a back button, button and title go
  // left and the lockup right.
  assert.ok(e.home.lockup.left <= edge && e.home.acct.right >= e.width - edge, JSON.stringify(e.home));
  assert.ok(e.settings.back.left <= edge && e.settings.lockup.right >= e.width - edge, JSON.stringify(e.settings));
  assert.ok(e.settings.title.left >= e.settings.back.right, 'the title follows the back button');

  // Icons are drawn for right to left; English flips them.
  assert.equal(a.backIcon, 'none');
  assert.equal(a.chev, 'none');
  assert.equal(e.backIcon, 'matrix(-1, 0, 0, 1, 0, 0)');
  assert.equal(e.chev, 'matrix(-1, 0, 0, 1, 0, 0)');
  // The knob starts at the right in Arabic and moves 16 px left; English
  // starts it at the left.
  assert.deepEqual(a.knob, ['16px 0px', '0px 0px']);
  assert.deepEqual(e.knob, ['0px 0px', '16px 0px']);
  await ar.close();
  await en.close();
});

const loaderOf = (kv) => kv.probe(() => {
  const l = window.__kvProbe.loader(24);
  document.getElementById('v-signin').appendChild(l);
  const [t, r, pt] = Array.from(l.children).map((c) => getComputedStyle(c));
  return {
    track: [t.strokeWidth, t.strokeOpacity, t.strokeLinecap, t.fill],
    route: [r.stroke, r.strokeDasharray, r.animationName, r.animationDuration,
      r.animationTimingFunction, r.animationIterationCount, r.strokeDashoffset],
    point: [pt.fill, pt.animationName, pt.animationDuration, pt.animationTimingFunction, pt.transform],
  };
});

test('the loader runs its route and point, and only pulses with reduced motion', async () => {
  const kv = await browser.open({ lang: 'en' });
  const moving = await loaderOf(kv);
  assert.deepEqual(moving.track, ['2.5px', '0.18', 'round', 'none']);
  assert.deepEqual(moving.route.slice(0, 6), ['rgb(0, 122, 61)', '100px, 120px', 'kv-route', '1.6s',
    'cubic-bezier(0.65, 0, 0.35, 1)', 'infinite']);
  assert.deepEqual(moving.point.slice(0, 4), ['rgb(206, 17, 38)', 'kv-point', '1.6s',
    'cubic-bezier(0.34, 1.56, 0.64, 1)']);

  await kv.page.emulateMedia({ reducedMotion: 'reduce' });
  const still = await loaderOf(kv);
  assert.equal(still.route[2], 'none');
  assert.equal(still.route[6], '0px', 'the route is drawn whole');
  assert.deepEqual(still.point.slice(1), ['kv-fade', '1.6s', 'ease-in-out', 'none']);
  await kv.close();
});

test('the start loader shows only while loading, and only after a pause', async () => {
  const kv = await browser.open({ lang: 'en' });
  const got = await kv.probe(() => {
    const app = document.getElementById('app');
    const boot = document.getElementById('boot');
    const read = () => [getComputedStyle(boot).display, getComputedStyle(app).visibility];
    const out = { shown: read() };
    app.setAttribute('data-view', 'loading');
    out.loading = read();
    const l = getComputedStyle(boot.querySelector('.kv-loader'));
    out.fade = [l.width, l.animationDelay, l.animationDuration, l.animationFillMode];
    return out;
  });
  assert.deepEqual(got, {
    shown: ['none', 'visible'],
    loading: ['flex', 'hidden'],
    fade: ['40px', '0.3s', '0.2s', 'forwards'],
  });
  await kv.close();
});

test('a busy button keeps its size and colours its loader by kind', async () => {
  const kv = await browser.open({ lang: 'en', colorScheme: 'light' });
  const got = await kv.probe(() => {
    const p = window.__kvProbe;
    const v = document.getElementById('v-signin');
    const out = {};
    for (const kind of ['primary', 'danger', 'secondary']) {
      const b = p.el('button', `btn ${kind}`, 'Continue');
      b.style.transition = 'none';
      v.appendChild(b);
      const before = b.getBoundingClientRect();
      p.busyBtn(b, true);
      const after = b.getBoundingClientRect();
      const cs = getComputedStyle(b);
      const loader = b.querySelector(':scope > .kv-loader');
      const lr = loader.getBoundingClientRect();
      out[kind] = {
        size: [after.width === before.width, after.height === before.height],
        centred: Math.abs((lr.left + lr.right) / 2 - (after.left + after.right) / 2) < 1
          && Math.abs((lr.top + lr.bottom) / 2 - (after.top + after.bottom) / 2) < 1,
        frame: [cs.opacity, cs.cursor, getComputedStyle(b.querySelector('.busy-label')).visibility],
        colour: cs.color,
        route: getComputedStyle(loader.querySelector('.kv-l-r')).stroke,
        track: getComputedStyle(loader.querySelector('.kv-l-t')).strokeOpacity,
        point: getComputedStyle(loader.querySelector('.kv-l-p')).fill,
      };
    }
    return out;
  });
  for (const kind of ['primary', 'danger', 'secondary']) {
    const b = got[kind];
    assert.deepEqual(b.size, [true, true], kind);
    assert.equal(b.centred, true, kind);
    assert.deepEqual(b.frame, ['1', 'progress', 'hidden'], kind);
    assert.equal(b.route, b.colour, kind);
    assert.equal(b.track, '0.25', kind);
  }
  assert.equal(got.primary.colour, 'rgb(255, 255, 255)');
  assert.equal(got.primary.point, 'rgb(255, 255, 255)');
  assert.equal(got.danger.point, got.danger.colour);
  assert.equal(got.secondary.point, 'rgb(206, 17, 38)');
  await kv.close();
});

test('state attributes drive the status card, the address and hidden', async () => {
  const kv = await browser.open({ lang: 'en', colorScheme: 'light' });
  const got = await kv.probe(() => {
    const app = document.getElementById('app');
    const home = document.getElementById('v-home');
    // The home view's own elements when it has them, else stand-ins.
    const make = (tag, id, cls) => {
      let node = id ? document.getElementById(id) : null;
      if (!node) {
        node = document.createElement(tag);
        if (id) node.id = id;
        if (cls) node.className = cls;
        home.appendChild(node);
      }
      return node;
    };
    const card = make('div', 'status', 'card');
    card.style.transition = 'none';
    const line = card.querySelector('.state-line') || card.appendChild(Object.assign(
      document.createElement('div'), { className: 'state-line' }));
    const ipEl = make('p', 'ip');
    ipEl.textContent = '2001:db8:85a3::8a2e:370:7334';
    window.__kvProbe.go('home');
    const out = {};
    for (const s of ['off', 'connecting', 'on']) {
      app.setAttribute('data-status', s);
      out[s] = [getComputedStyle(line).color, getComputedStyle(card).backgroundColor];
    }
    const font = () => { const c = getComputedStyle(ipEl); return [c.fontSize, c.lineHeight, c.visibility]; };
    ipEl.className = '';
    out.ip = [font()];
    ipEl.classList.add('long');
    out.ip.push(font());
    ipEl.className = 'pending';
    out.ip.push(font());
    const btn = window.__kvProbe.el('button', 'btn primary', 'x');
    home.appendChild(btn);
    btn.hidden = true;
    out.hiddenBtn = getComputedStyle(btn).display;
    return out;
  });
  assert.deepEqual(got, {
    off: ['rgb(200, 16, 46)', 'rgb(245, 247, 246)'],
    connecting: ['rgb(92, 101, 96)', 'rgb(245, 247, 246)'],
    on: ['rgb(0, 122, 61)', 'rgb(230, 242, 236)'],
    ip: [['20px', '28px', 'visible'], ['15px', '22px', 'visible'], ['20px', '28px', 'hidden']],
    hiddenBtn: 'none',
  });
  await kv.close();
});

test('the page sets its text in its own faces, which load from the page', async () => {
  const kv = await browser.open({ lang: 'ar' });
  const got = await kv.probe(async () => {
    const want = ['400 14px "KV Sans"', '500 14px "KV Sans"', '600 14px "KV Sans"', '400 14px "KV Mono"'];
    const loaded = [];
    for (const f of want) loaded.push((await document.fonts.load(f, 'a\u0628')).length);
    const faces = Array.from(document.fonts).map((f) => [f.family.replace(/"/g, ''), f.weight, f.display, f.status]);
    const body = getComputedStyle(document.body);
    const mono = document.createElement('span');
    mono.className = 'mono';
    document.body.appendChild(mono);
    return { loaded, faces, body: [body.fontFamily, body.fontSize, body.lineHeight], mono: getComputedStyle(mono).fontFamily };
  });
  assert.deepEqual(got.loaded, [1, 1, 1, 1], 'each face loads');
  assert.deepEqual(got.faces.sort(), [
    ['KV Mono', '400', 'block', 'loaded'],
    ['KV Sans', '400', 'block', 'loaded'],
    ['KV Sans', '500', 'block', 'loaded'],
    ['KV Sans', '600', 'block', 'loaded'],
  ]);
  assert.deepEqual(got.body, ['"KV Sans", system-ui, "Segoe UI", Tahoma, sans-serif', '14px', '22px']);
  assert.equal(got.mono, '"KV Mono", "IBM Plex Mono", ui-monospace, "Cascadia Mono", Consolas, monospace');
  await kv.close();
});

// ---- The components as drawn ------------------------------------------------
//
// Each row is one component of the page, as the views draw it: where it shows
// (places, set up below), which elements are it, and what chromium must have
// computed and laid out for every one of them. A value is a literal or a
// function of the theme's colours, the element (first child or not) and the
// theme.

const SHADOW = {
  light: 'rgba(0, 0, 0, 0.06) 0px 1px 2px 0px, rgba(0, 0, 0, 0.1) 0px 12px 32px 0px',
  dark: 'rgba(0, 0, 0, 0.3) 0px 1px 2px 0px, rgba(0, 0, 0, 0.45) 0px 12px 32px 0px',
};
const WHITE = 'rgb(255, 255, 255)';

const COMPONENTS = [
  ['top bar', ['signin', 'home', 'settings', 'buy3'], '.bar', {
    h: 56, paddingLeft: '16px', paddingRight: '16px', justifyContent: 'space-between', middle: true,
  }],
  ['wordmark', ['signin', 'settings'], '.bar .wordmark', { h: 20 }],
  ['tagline', ['signin', 'settings'], '.tagline', {
    fontSize: '12px', lineHeight: '14px', h: 14, color: (c) => c.muted,
    whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis',
  }],
  ['line icon', ['settings', 'home'], '.row:not(:disabled) > .lead', {
    w: 20, h: 20, fill: 'none', stroke: (c) => c.text, strokeWidth: '1.75px',
    strokeLinecap: 'round', strokeLinejoin: 'round',
  }],
  ['icon button', ['signin', 'home', 'settings', 'buy3', 'sheet'], '.icon-btn', {
    w: 36, h: 36, borderRadius: '8px', iconW: 22, iconH: 22,
  }],
  ['button', ['settings', 'sheet'], '.btn:not(.big):not(.small)', {
    h: 44, borderRadius: '8px', fontSize: '14px', fontWeight: '500', fullWidth: true,
  }],
  ['dialog button', ['dialog'], '.dialog .btn', { h: 44, borderRadius: '8px', fontSize: '14px', fontWeight: '500' }],
  ['big button', ['signin', 'home'], '.btn.big', {
    h: 52, borderRadius: '8px', fontSize: '15px', fontWeight: '500', fullWidth: true,
    backgroundColor: (c) => c.accent, color: (c) => c['accent-text'],
  }],
  ['small button', ['sessions'], '.btn.small', {
    h: 32, borderRadius: '8px', fontSize: '13px', fontWeight: '500', fullWidth: false,
  }],
  ['input', ['signin', 'password'], 'input:not([type="checkbox"]):not([type="radio"]):not(.code-input)', {
    h: 44, borderRadius: '8px', border: (c) => `1px solid ${c.border}`, backgroundColor: (c) => c.surface,
    fontSize: '15px', lineHeight: '22px',
  }],
  ['code input', ['code', 'reset2', 'email2'], '.code-input', {
    h: 44, borderRadius: '8px', border: (c) => `1px solid ${c.border}`, backgroundColor: (c) => c.surface,
    fontSize: '20px', fontWeight: '500', letterSpacing: '6px',
  }],
  ['list', ['home', 'settings', 'sessions', 'usage', 'orders', 'sheet'], '.list', {
    borderRadius: '12px', backgroundColor: (c) => c.surface,
  }],
  ['list row and its line', ['home', 'settings', 'sessions', 'usage', 'orders', 'sheet'], '.list > *', {
    tall: true, fontSize: '15px', lineHeight: '22px',
    line: (c, e) => (e.first ? 'none' : `1px solid ${c.border}`),
  }],
  ['message line', ['signin', 'home', 'sessions', 'sheet'], '.err', {
    fontSize: '13px', lineHeight: '20px', color: (c) => c.danger, minHeight: '20px', h: 20,
    marginTop: '8px', marginBottom: '12px',
  }],
  ['status card', ['home'], '#status', { borderRadius: '16px', padding: '20px', backgroundColor: (c) => c.surface }],
  ['segmented control', ['home', 'usage'], '.seg', { borderRadius: '8px', backgroundColor: (c) => c['surface-2'] }],
  ['segment', ['home', 'usage'], '.seg > button', { h: 30, borderRadius: '6px' }],
  ['switch', ['settings'], 'input.switch', { w: 40, h: 24, round: true }],
  ['payment logo', ['buy2'], '.pay-logo', {
    h: 36, padding: '4px 8px', borderRadius: '6px', backgroundColor: WHITE, bordered: true,
  }],
  ['QR tile', ['buy3'], '.qr-tile', {
    w: 148, padding: '8px', borderRadius: '12px', backgroundColor: WHITE, bordered: true, qrEdges: 'crispedges',
  }],
  ['usage chart', ['usage'], '#chart', { h: 112 }],
  ['dialog', ['dialog'], '.dialog', {
    maxWidth: '420px', padding: '20px', borderRadius: '12px',
    backgroundColor: (c) => c['menu-bg'], boxShadow: (c, e, theme) => SHADOW[theme],
  }],
  ['backdrop', ['dialog', 'sheet'], '.scrim', {
    covers: true, onTop: true, centresBox: true, padding: '16px', backgroundColor: 'rgba(0, 0, 0, 0.45)',
  }],
  ['focus ring', ['focus-key'], ':focus', { outline: (c) => `${c.accent} solid 2px`, outlineOffset: '2px' }],
  ['focus ring in an input', ['focus-input'], ':focus', {
    outline: (c) => `${c.accent} solid 2px`, outlineOffset: '-1px', borderTopColor: 'rgba(0, 0, 0, 0)',
  }],
  ['scroll bar', ['signin'], 'html', { scrollbarWidth: 'thin', scrollbarColor: (c) => `${c.border} rgba(0, 0, 0, 0)` }],
];

const SESSIONS = [
  { id: 's1', current: true, label: 'Desktop', ip: '192.0.2.10' },
  { id: 's2', label: 'Browser', ip: '198.51.100.20', last_seen: '2026-03-01T10:00:00Z' },
];
const USAGE = {
  total_bytes: 3e9,
  days: [{ day: '2026-03-01', bytes: 1e9 }, { day: '2026-03-02', bytes: 2e9 }],
  sources: [{ kind: 'device', name: 'laptop', bytes: 2e9 }, { kind: 'proxy', name: '', bytes: 1e9 }],
};
const ORDERS = [
  { id: 'o1', gb: 10, amount_usd: 50, status: 'paid', created_at: '2026-03-01T10:00:00Z', paid_at: '2026-03-01T11:00:00Z' },
  { id: 'o2', gb: 5, amount_usd: 25, status: 'review', created_at: '2026-03-02T10:00:00Z', paid_at: null },
];
const PENDING = {
  id: 'o3', gb: 5, amount_usd: '25.00', method: 'usdt', currency: 'USDT', amount: '25.00', status: 'pending',
  created_at: '2026-03-10T08:00:00Z', expires_at: '2099-01-01T00:00:00Z', paid_at: null, wallet_usd: '0.00',
  transfer: null, pay: { address: '0x5a1c0ffee0ddba11c0de5eed0fca7f00d5a1a2b3', network: 'BEP20', amount: '25.00' },
};
const SERVICE = {
  'GET /api/me': { email: 'sam@example.com', balance_bytes: 5e9, next_expiry: null, mode: 'rotating' },
  'GET /api/sessions': SESSIONS,
  'GET /api/usage/detail?days=30': USAGE,
  'GET /api/orders': ORDERS,
  'GET /api/payment-methods': [{ method: 'usdt', available: true, currencies: ['USDT'] },
    { method: 'shamcash', available: true, currencies: ['USD'] }],
  'GET /api/connections': { price_usd_month: 3, active: [{ key: 'device:x', kind: 'device', name: 'Laptop', ip: '203.0.113.4' },
    { key: 'proxy:y', kind: 'proxy', name: '' }] },
  'POST /api/me/email': null,
};

const go = (kv, v) => kv.probe((name) => window.__kvProbe.go(name), v);
const ready = (kv, fn) => kv.page.waitForFunction(fn);

// Each place brings the page to where its components show. Message lines
// get a text, since an empty one is only its reserved space.
const PLACES = {
  signin: async (kv) => {
    await go(kv, 'signin');
    await kv.probe(() => window.__kvProbe.setErr('f-signin', 'Enter your e-mail address.'));
  },
  code: (kv) => go(kv, 'code'),
  reset2: (kv) => go(kv, 'reset2'),
  email2: async (kv) => {
    await go(kv, 'email');
    await kv.page.fill('#em-email', 'new@example.com');
    await kv.page.fill('#em-password', 'secret-enough');
    await kv.page.click('#f-email [type="submit"]');
    await ready(kv, () => !document.getElementById('f-email2').hidden);
  },
  password: (kv) => go(kv, 'password'),
  home: async (kv) => {
    await go(kv, 'home');
    await kv.probe(() => { document.getElementById('note').textContent = 'No connection.'; });
  },
  settings: (kv) => go(kv, 'settings'),
  sessions: async (kv) => {
    await go(kv, 'sessions');
    await ready(kv, () => !document.getElementById('sessions-list').hidden);
    await kv.probe(() => { document.getElementById('sessions-err').textContent = 'Try again later.'; });
  },
  usage: async (kv) => {
    await go(kv, 'usage');
    await ready(kv, () => !document.getElementById('sources-box').hidden);
  },
  orders: async (kv) => {
    await go(kv, 'orders');
    await ready(kv, () => !document.getElementById('orders-list').hidden);
  },
  buy2: async (kv) => {
    await kv.probe(() => window.__kvProbe.buy.openBuy(null));
    await kv.page.click('#s1-next');
    await ready(kv, () => !document.getElementById('methods').hidden);
  },
  buy3: (kv) => kv.probe((o) => window.__kvProbe.buy.openBuy(o), PENDING),
  dialog: async (kv) => {
    await go(kv, 'settings');
    await kv.probe(() => { window.__kvProbe.ask({ title: 'Sign out?', text: 'You can sign in again.', action: 'Sign out' }); });
  },
  sheet: async (kv) => {
    await go(kv, 'home');
    await kv.probe(() => { window.__kvProbe.home.openDevices(); });
    await ready(kv, () => !document.getElementById('dev-list').hidden);
    await kv.probe(() => { document.getElementById('dev-err').textContent = 'Try again later.'; });
  },
  'focus-input': async (kv) => {
    await go(kv, 'signin');
    await kv.page.focus('#si-email');
  },
  'focus-key': async (kv) => {
    await go(kv, 'signin');
    await kv.page.focus('#si-email');
    await kv.page.keyboard.press('Tab');
  },
};

// What the page has drawn for the elements of `selector` that are laid out.
const drawn = (kv, rows) => kv.probe((list) => {
  const rect = (e) => e.getBoundingClientRect();
  const round = (n) => Math.round(n * 100) / 100;
  const side = (cs, s) => `${cs[`border${s}Width`]} ${cs[`border${s}Style`]} ${cs[`border${s}Color`]}`;
  const shownIcon = (e) => Array.from(e.querySelectorAll('svg.i')).find((i) => i.getClientRects().length);
  const read = {
    w: (e) => round(rect(e).width),
    h: (e) => round(rect(e).height),
    iconW: (e) => round(rect(shownIcon(e)).width),
    iconH: (e) => round(rect(shownIcon(e)).height),
    tall: (e) => rect(e).height >= 52,
    round: (e) => parseFloat(getComputedStyle(e).borderTopLeftRadius) >= rect(e).height / 2,
    border: (e) => {
      const cs = getComputedStyle(e);
      const sides = ['Top', 'Right', 'Bottom', 'Left'].map((s) => side(cs, s));
      return sides.every((s) => s === sides[0]) ? sides[0] : sides.join(' / ');
    },
    bordered: (e) => {
      const cs = getComputedStyle(e);
      return ['Top', 'Right', 'Bottom', 'Left'].every((s) => cs[`border${s}Width`] === '1px' && cs[`border${s}Style`] === 'solid');
    },
    line: (e) => {
      const cs = getComputedStyle(e);
      return cs.borderTopWidth === '0px' || cs.borderTopStyle === 'none' ? 'none' : side(cs, 'Top');
    },
    fullWidth: (e) => {
      const p = e.parentElement;
      const cs = getComputedStyle(p);
      const inner = p.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
      return Math.abs(rect(e).width - inner) < 0.5;
    },
    middle: (e) => {
      const mid = (r) => (r.top + r.bottom) / 2;
      return Array.from(e.children).every((k) => Math.abs(mid(rect(k)) - mid(rect(e))) < 0.5);
    },
    covers: (e) => {
      const r = rect(e);
      const root = document.documentElement;
      return r.left === 0 && r.top === 0 && r.width === root.clientWidth && r.height === root.clientHeight;
    },
    onTop: (e) => [[2, 2], [document.documentElement.clientWidth - 2, document.documentElement.clientHeight - 2]]
      .every(([x, y]) => e.contains(document.elementFromPoint(x, y))),
    centresBox: (e) => {
      const r = rect(e);
      const b = rect(e.firstElementChild);
      return Math.abs((b.left + b.right) - (r.left + r.right)) < 1 && Math.abs((b.top + b.bottom) - (r.top + r.bottom)) < 1;
    },
    qrEdges: (e) => getComputedStyle(e.querySelector('#qr')).shapeRendering,
  };
  return list.map(({ selector, props }) => Array.from(document.querySelectorAll(selector))
    .filter((e) => e.getClientRects().length > 0)
    .map((e) => {
      const cs = getComputedStyle(e);
      const values = {};
      for (const p of props) values[p] = read[p] ? read[p](e) : cs[p];
      const cls = (e.getAttribute('class') || '').trim();
      const name = e.tagName.toLowerCase() + (e.id ? `#${e.id}` : '') + (cls ? `.${cls.split(/\s+/).join('.')}` : '');
      return { name, first: !e.previousElementSibling, values };
    }));
}, rows.map(([, , selector, want]) => ({ selector, props: Object.keys(want) })));

for (const lang of ['ar', 'en']) {
  for (const theme of ['light', 'dark']) {
    test(`each component is drawn to its figures: ${lang}, ${theme}`, async () => {
      const routes = service(SERVICE);
      const kv = await browser.open({
        lang,
        colorScheme: theme,
        handlers: {
          session: () => ({ signedIn: true, email: 'sam@example.com' }),
          autostart_get: () => false,
          app_version: () => VERSION,
          api: routes.handler,
        },
      });
      assert.deepEqual(COMPONENTS.flatMap(([, places]) => places).filter((p) => !PLACES[p]), [], 'places named');
      const colours = Object.fromEntries(Object.entries(TOKENS).map(([k, v]) => [k.slice(2), rgb(v[theme === 'dark' ? 1 : 0])]));
      const faults = [];
      const seen = new Map(COMPONENTS.map(([name]) => [name, 0]));
      for (const [place, setup] of Object.entries(PLACES)) {
        const rows = COMPONENTS.filter(([, places]) => places.includes(place));
        if (!rows.length) continue;
        await setup(kv);
        // The views focus their first input; its ring hides its border.
        if (!place.startsWith('focus')) await kv.probe(() => document.activeElement.blur());
        const got = await drawn(kv, rows);
        rows.forEach(([name, , , want], i) => {
          seen.set(name, seen.get(name) + got[i].length);
          for (const e of got[i]) {
            for (const [prop, w] of Object.entries(want)) {
              const expected = typeof w === 'function' ? w(colours, e, theme) : w;
              if (e.values[prop] !== expected) {
                faults.push(`${name} at ${place}, ${e.name}: ${prop} is ${JSON.stringify(e.values[prop])}, not ${JSON.stringify(expected)}`);
              }
            }
          }
        });
      }
      const unseen = [...seen].filter(([, n]) => n === 0).map(([name]) => name);
      assert.deepEqual(unseen, [], 'every component shows somewhere');
      assert.deepEqual(faults, []);
      await kv.close();
    });
  }
}

// ---- Rules read on the page's own elements ----------------------------------

const style = (page, selector, prop) =>
  page.$eval(selector, (el, p) => getComputedStyle(el).getPropertyValue(p).trim(), prop);

test('values read left to right in both languages, aligned to the page\'s side', async () => {
  const seen = {};
  for (const lang of ['ar', 'en']) {
    const kv = await browser.open({ lang });
    const page = kv.page;
    seen[lang] = {
      ipDirection: await style(page, '#ip', 'direction'),
      ipAlign: await style(page, '#ip', 'text-align'),
    };
    await kv.close();
  }
  const { ar, en } = seen;
  // Values read left to right in both, aligned to the page's side.
  assert.deepEqual([ar.ipDirection, ar.ipAlign, en.ipDirection, en.ipAlign], ['ltr', 'right', 'ltr', 'left']);
});

test('busy, disabled and status attributes drive the loaders, the segments and the status line', async () => {
  const kv = await browser.open({ lang: 'en', colorScheme: 'light' });
  const page = kv.page;
  // A busy secondary button as the views make one, with the page's loader.
  await page.$eval('#v-signin', (v) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'btn secondary is-busy';
    b.disabled = true;
    const label = document.createElement('span');
    label.className = 'busy-label';
    label.textContent = 'Cancel';
    b.append(label, document.querySelector('.state-line .kv-loader').cloneNode(true));
    v.append(b);
  });
  const secondary = '.btn.secondary.is-busy';
  assert.equal(await style(page, `${secondary} .kv-l-r`, 'stroke'), 'rgb(11, 13, 12)');

  // A disabled segment fades unless it is the pressed one or it is busy.
  await page.$eval('#mode > [data-mode="rotating"]', (b) => b.setAttribute('aria-pressed', 'true'));
  await page.$$eval('#mode > button', (els) => els.forEach((b) => { b.disabled = true; }));
  assert.equal(await style(page, '#mode > [aria-pressed="true"]', 'opacity'), '1');
  assert.equal(await style(page, '#mode > [aria-pressed="false"]', 'opacity'), '0.6');
  await page.$eval('#mode > [aria-pressed="false"]', (b) => b.classList.add('is-busy'));
  assert.equal(await style(page, '#mode > [aria-pressed="false"]', 'opacity'), '1');

  await page.$eval('#app', (el) => el.setAttribute('data-status', 'connecting'));
  assert.equal(await style(page, '.state-line .dot', 'display'), 'none');
  assert.notEqual(await style(page, '.state-line .kv-loader', 'display'), 'none');

  // The start loader is unseen until its fade-in, which is held at its start
  // here so that the reading does not race it.
  await page.evaluate(() => {
    document.getElementById('app').setAttribute('data-view', 'loading');
    for (const a of document.getElementById('boot').getAnimations({ subtree: true })) a.pause();
  });
  assert.equal(await style(page, '.boot .kv-loader', 'opacity'), '0');
  await kv.close();
});

test('Arabic and Latin text are set in KV Sans, values in KV Mono', async () => {
  for (const lang of ['ar', 'en']) {
    const kv = await signedIn(browser, { lang, svc: service(SERVICE) });
    const page = kv.page;
    await page.evaluate(() => document.fonts.ready);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    // The first element of `selector` that is laid out: views that are not
    // shown carry the same classes.
    const fonts = async (selector) => {
      await page.evaluate((sel) => {
        for (const e of document.querySelectorAll('[data-font-probe]')) e.removeAttribute('data-font-probe');
        Array.from(document.querySelectorAll(sel)).find((e) => e.getClientRects().length > 0)
          .setAttribute('data-font-probe', '');
      }, selector);
      const { root } = await cdp.send('DOM.getDocument');
      const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: '[data-font-probe]' });
      return (await cdp.send('CSS.getPlatformFontsForNode', { nodeId })).fonts.map((f) => f.postScriptName);
    };
    assert.deepEqual(await fonts('.tagline'), ['KVSans-Regular'], lang);
    assert.deepEqual(await fonts('#main'), ['KVSans-Medium'], lang);
    assert.deepEqual(await fonts('#state'), ['KVSans-SemiBold'], lang);
    assert.deepEqual(await fonts('#ip'), ['IBMPlexMono-Regular'], lang);
    await kv.close();
  }
});
