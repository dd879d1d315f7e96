// Test harness for the page: serves ui/ from a local HTTP server with the
// program's content security policy, drives Debian's chromium through
// playwright-core, and stands in for the window shell's script global with a
// fake that records every command and answers from per-test handlers.
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const assert = require('node:assert/strict');

const ROOT = path.resolve(__dirname, '..', '..');
const UI = path.join(ROOT, 'ui');
const CHROMIUM = '/usr/bin/chromium';

// The program's own policy, joined from the adjacent string literals of its
// configuration (in `dir`). The page is only ever tested under that policy:
// when the configuration no longer holds it in that form, every page test
// fails here.
function readPolicy(dir = path.join(ROOT, 'desktop', 'src')) {
  const files = fs.readdirSync(dir).filter((f) => /^app_config\.(h|cc)$/.test(f));
  for (const f of files) {
    const text = fs.readFileSync(path.join(dir, f), 'utf8');
    const m = text.match(/kContentSecurityPolicy\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);/);
    if (!m) continue;
    const policy = Array.from(m[1].matchAll(/"((?:[^"\\]|\\.)*)"/g), (x) => x[1]).join('');
    if (policy.startsWith("default-src 'self' ipc:") && policy.includes('connect-src')) return policy;
  }
  throw new Error(`no content security policy could be read from kContentSecurityPolicy in ${dir}/app_config.h or .cc`);
}

const POLICY = readPolicy();

// The program's version, where the build takes it from: the project() of the
// top-level CMakeLists.txt. The fake `app_version` answers it.
function readVersion(file = path.join(ROOT, 'CMakeLists.txt')) {
  const m = fs.readFileSync(file, 'utf8').match(/^project\(\S+ VERSION (\d+\.\d+\.\d+)[ )]/m);
  if (!m) throw new Error(`no project version could be read from ${file}`);
  return m[1];
}

const VERSION = readVersion();

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
  '.png': 'image/png',
  '.txt': 'text/plain; charset=utf-8',
};

// Installed before the page's scripts: takes the parts app.js hands out at
// "kv-parts" (the shell's functions, the text maps, each view's record) and
// lays them out as window.__kvProbe for the tests. The page files stay
// untouched.
function probeScript() {
  /* eslint-disable no-undef */
  document.addEventListener('kv-parts', (e) => {
    const { shell, text, state, views: { home, buy, auth } } = e.detail;
    window.__kvProbe = {
      ...shell,
      ...text,
      state: () => ({
        ...state(),
        ...home.seam.state(),
        meTimer: home.timers.id('account'),
        statsTimer: home.timers.id('stats'),
        tickTimer: home.timers.id('clock'),
        pollTimer: buy.timers.id('poll'),
        cdTimer: auth.timers.id('countdown'),
      }),
      home: {
        traffic: home.seam.traffic,
        clock: home.seam.clock,
        openDevices: home.seam.openDevices,
        connectionsPath: home.seam.connectionsPath,
      },
      buy: {
        openBuy: buy.seam.openBuy,
        drawQr: buy.seam.drawQr,
        state: () => ({ ...buy.seam.state(), pollTimer: buy.timers.id('poll') }),
        setLastStatus: buy.seam.setLastStatus,
      },
      // A stand-in timer in a view's own slot, counting its ticks.
      arm: {
        poll() { buy.timers.every('poll', 5000, () => { window.__kvTicks.poll += 1; }); },
        countdown() { auth.timers.every('countdown', 1000, () => { window.__kvTicks.cd += 1; }); },
      },
    };
    window.__kvTicks = { poll: 0, cd: 0 };
  }, { once: true });
}

function startServer() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    let rel = decodeURIComponent(url.pathname);
    if (rel === '/') rel = '/index.html';
    const file = path.normalize(path.join(UI, rel));
    const headers = { 'Content-Security-Policy': POLICY, 'Cache-Control': 'no-store' };
    if (!file.startsWith(UI + path.sep)) {
      res.writeHead(403, headers).end();
      return;
    }
    let body;
    try {
      body = fs.readFileSync(file);
    } catch (_) {
      res.writeHead(404, headers).end();
      return;
    }
    headers['Content-Type'] = TYPES[path.extname(file)] || 'application/octet-stream';
    res.writeHead(200, headers).end(body);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

// Installed before the page's scripts: the fake of window.__KV__, the
// recorder of every command, and the watch for policy violations.
function fakeShellScript({ bridge }) {
  /* eslint-disable no-undef */
  window.__kvCalls = [];
  window.__kvViolations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__kvViolations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
  if (!bridge) return;
  const listeners = new Map();
  window.__KV__ = {
    invoke(cmd, args) {
      window.__kvCalls.push({ cmd, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)) });
      return window.__kvHost(cmd, args).then((r) => {
        if (r && Object.prototype.hasOwnProperty.call(r, 'err')) throw r.err;
        return r.ok;
      });
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(handler);
      return () => {
        const list = listeners.get(event);
        const i = list.indexOf(handler);
        if (i >= 0) list.splice(i, 1);
      };
    },
  };
  window.__kvEmit = (event, payload) => {
    for (const h of listeners.get(event) || []) h(payload);
  };
}

class Reject {
  constructor(value) {
    this.value = value;
  }
}

// A handler's answer: any value resolves the command, reject(v) rejects it
// with the raw value v, and a promise (see hold) answers when it settles.
const reject = (value) => new Reject(value);

const DEFAULTS = {
  set_lang: () => null,
  session: () => ({ signedIn: false, email: null }),
  tunnel_state: () => ({ state: 'off', error: null }),
  device_key: () => null,
  tunnel_stats: () => ({ connected_at_ms: null, rx_bytes: 0, tx_bytes: 0 }),
  public_ip: () => '192.0.2.7',
  api: () => ({ status: 200, data: null }),
  open_url: () => null,
};

class Browser {
  static async launch() {
    if (!Browser.shared) {
      const { chromium } = require('playwright-core');
      const server = await startServer();
      const browser = await chromium.launch({
        executablePath: CHROMIUM,
        headless: true,
        args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
          '--disable-component-update', '--disable-sync', '--no-first-run'],
      });
      Browser.shared = new Browser(browser, server);
    }
    return Browser.shared;
  }

  constructor(browser, server) {
    this.browser = browser;
    this.server = server;
    this.base = `http://127.0.0.1:${server.address().port}`;
  }

  async close() {
    await this.browser.close();
    this.server.closeAllConnections();
    await new Promise((resolve) => this.server.close(resolve));
    Browser.shared = null;
  }

  // Opens the page. Options: lang ("ar"/"en", forced through the query),
  // languages (navigator.languages), handlers (per command), bridge (false:
  // no shell global), clock (fake timers paused at this time), colorScheme,
  // probe (expose the closure's functions), wait (wait for kv-ready).
  async open(opts = {}) {
    const o = { bridge: true, probe: true, wait: true, ...opts };
    const context = await this.browser.newContext({
      viewport: { width: 360, height: 568 },
      colorScheme: o.colorScheme || 'light',
      timezoneId: 'UTC',
      locale: 'en-US',
    });
    const page = await context.newPage();
    const kv = new PageHandle(context, page, o.handlers || {});
    await page.exposeFunction('__kvHost', (cmd, args) => kv.answer(cmd, args));
    await page.addInitScript(fakeShellScript, { bridge: o.bridge });
    if (o.languages) {
      await page.addInitScript((langs) => {
        Object.defineProperty(navigator, 'languages', { get: () => langs });
      }, o.languages);
    }
    if (o.probe) await page.addInitScript(probeScript);
    if (o.clock) {
      // The page's time stands still at the given moment and moves only
      // when a test moves it.
      await page.clock.install({ time: o.clock - 5000 });
      await page.clock.pauseAt(o.clock);
    }
    page.on('pageerror', (e) => kv.issues.push(`pageerror: ${e.message}`));
    page.on('console', (m) => {
      if (/Content Security Policy|Refused to/i.test(m.text())) kv.issues.push(`console: ${m.text()}`);
    });
    const query = o.lang ? `?lang=${o.lang}` : '';
    // Registered before any page script, so kv-ready cannot be missed.
    await page.addInitScript(() => {
      window.__kvReady = new Promise((resolve) => {
        document.addEventListener('kv-ready', () => resolve(true), { once: true });
      });
    });
    await page.goto(`${this.base}/index.html${query}`);
    if (o.wait) await page.evaluate(() => window.__kvReady);
    return kv;
  }
}
Browser.shared = null;

class PageHandle {
  constructor(context, page, handlers) {
    this.context = context;
    this.page = page;
    this.handlers = { ...DEFAULTS, ...handlers };
    this.issues = [];
  }

  async answer(cmd, args) {
    const h = this.handlers[cmd];
    if (!h) return { err: `unknown command ${cmd}` };
    try {
      const v = await h(args);
      if (v instanceof Reject) return { err: v.value };
      return { ok: v === undefined ? null : v };
    } catch (e) {
      if (e instanceof Reject) return { err: e.value };
      return { err: String(e && e.message ? e.message : e) };
    }
  }

  // Makes the next calls of `cmd` wait until the test answers them. Returns
  // a list that fills with one {args, resolve, reject} per call.
  hold(cmd) {
    const held = [];
    this.handlers[cmd] = (args) => new Promise((resolve) => {
      held.push({ args, resolve, reject: (v) => resolve(new Reject(v)) });
    });
    return held;
  }

  calls(cmd) {
    return this.page.evaluate((c) => window.__kvCalls.filter((x) => !c || x.cmd === c), cmd || null);
  }

  emit(event, payload) {
    return this.page.evaluate(([e, p]) => window.__kvEmit(e, p), [event, payload]);
  }

  probe(fn, arg) {
    return this.page.evaluate(fn, arg);
  }

  // Tab as WebKitGTK hands it to the page: with Shift held its key is
  // "Unidentified", on the Tab key (keyCode 9). Sent to the focused element;
  // answers whether the page took the key over.
  gtkTab(shift) {
    return this.page.evaluate((withShift) => {
      const e = new KeyboardEvent('keydown', {
        key: withShift ? 'Unidentified' : 'Tab', code: 'Tab', keyCode: 9, shiftKey: withShift, bubbles: true, cancelable: true,
      });
      (document.activeElement || document.body).dispatchEvent(e);
      return e.defaultPrevented;
    }, shift);
  }

  // Lets command answers (which cross the page's binding) and the
  // microtasks after them run.
  async settle() {
    for (let i = 0; i < 3; i += 1) {
      await this.page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));
    }
  }

  async close() {
    const violations = await this.page.evaluate(() => window.__kvViolations).catch(() => []);
    await this.context.close();
    assert.deepEqual([...this.issues, ...violations.map((v) => `violation: ${v}`)], []);
  }
}

// The moment at which the tests pause the page's clock, and a time as the
// service writes it.
const T0 = new Date('2026-03-10T09:00:00Z').getTime();
const iso = (ms) => new Date(ms).toISOString();

function artifactsDir() {
  const base = process.env.KV_ARTIFACTS || path.join(ROOT, 'build', 'artifacts');
  const dir = path.join(base, 'ui');
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

module.exports = { Browser, reject, ROOT, UI, POLICY, VERSION, readPolicy, artifactsDir, T0, iso };
