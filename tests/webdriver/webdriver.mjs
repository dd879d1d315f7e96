// A small WebDriver client over fetch, a launcher that starts the real
// program through WebKitWebDriver, and the fake service's control API.

import { spawn, execFile } from 'node:child_process';
import { mkdirSync, writeFileSync, mkdtempSync } from 'node:fs';
import { createServer } from 'node:net';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const run = promisify(execFile);

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(what, fn, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
    await sleep(100);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

export const fake = {
  base: process.env.KV_FAKE_CONTROL,
  async call(method, path, body) {
    const r = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await r.text();
    if (!r.ok) throw new Error(`fake ${method} ${path}: ${r.status} ${text}`);
    return text ? JSON.parse(text) : null;
  },
  state() { return this.call('GET', '/state'); },
  requests() { return this.call('GET', '/requests'); },
};

// The WireGuard gateway of tests/e2e/with_gateway.sh and the host behind it.
export const gateway = {
  host: process.env.KV_E2E_HOST,
  token: process.env.KV_E2E_TOKEN,
  pkexecLog: process.env.KV_E2E_PKEXEC_LOG,
  // A check of tests/e2e/probe.sh; throws with its reason when it fails.
  async probe(...args) {
    const script = join(dirname(fileURLToPath(import.meta.url)), '..', 'e2e', 'probe.sh');
    try {
      await run(script, args, { timeout: 30000 });
    } catch (e) {
      throw new Error(`probe ${args.join(' ')}: ${(e.stderr || e.message).trim()}`);
    }
  },
  // A file from the host behind the gateway, fetched from this namespace.
  async get(name, timeoutMs = 20000) {
    const r = await fetch(`${this.host}/${name}`, { signal: AbortSignal.timeout(timeoutMs) });
    if (!r.ok) throw new Error(`GET ${name} behind the gateway: ${r.status}`);
    return Buffer.from(await r.arrayBuffer());
  },
};

// The text on the X clipboard, as another program on the display reads it.
export async function clipboard() {
  const { stdout } = await run('xclip', ['-o', '-selection', 'clipboard'], { timeout: 5000 });
  return stdout;
}

// A profile: the home and data directories one "computer" keeps between
// starts of the program, and its locale.
export function makeProfile(root, name, lang) {
  const home = join(root, name);
  const dirs = { HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'), XDG_RUNTIME_DIR: join(home, 'run') };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true, mode: 0o700 });
  const locale = lang === 'ar' ? 'ar_SY.UTF-8' : 'en_US.UTF-8';
  return { name, lang, env: { ...dirs, LANG: locale, LC_ALL: locale }, sessionFile: join(dirs.XDG_DATA_HOME, 'kavelstrom', 'session.json') };
}

export class Program {
  static async start(profile, { program = process.env.KV_PROGRAM, args = [], extraEnv = {} } = {}) {
    const port = await freePort();
    const env = { ...process.env, ...profile.env, NO_AT_BRIDGE: '1', GDK_BACKEND: 'x11', ...extraEnv };
    const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env, stdio: ['ignore', 'ignore', 'inherit'] });
    const p = new Program(driver, `http://127.0.0.1:${port}`, profile);
    await waitFor('the WebDriver server', async () => (await fetch(`${p.base}/status`)).ok, 10000);
    const s = await p.raw('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: program, args } } },
    });
    p.session = s.sessionId;
    return p;
  }

  constructor(driver, base, profile) {
    this.driver = driver;
    this.base = base;
    this.profile = profile;
    this.session = null;
    this.shot = 0;
  }

  async raw(method, path, body) {
    const r = await fetch(this.base + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      // A command the driver never answers is a failure, not a hang.
      signal: AbortSignal.timeout(path === '/session' ? 60000 : 20000),
    });
    const answer = await r.json();
    if (answer.value && answer.value.error) {
      throw new Error(`${method} ${path}: ${answer.value.error}: ${answer.value.message}`);
    }
    return answer.value;
  }

  wd(method, path, body) { return this.raw(method, `/session/${this.session}${path}`, body); }

  js(script, ...args) { return this.wd('POST', '/execute/sync', { script, args }); }

  // Runs an async body (awaits allowed) in the page and returns its value.
  jsAsync(body, ...args) {
    return this.wd('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
        (async (...a) => { ${body} })(...Array.from(arguments).slice(0, -1))
          .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ err: String(e && (e.message || e.error) || e) }));`,
      args,
    }).then((v) => { if (v && 'err' in v) throw new Error(v.err); return v.ok; });
  }

  // Runs `fn` (a function that needs nothing outside itself) in the page
  // with one argument and returns its value.
  run(fn, arg) { return this.js(`return (${fn}).apply(null, arguments)`, arg); }

  // Presses the keys together as a keyboard would, through the driver's
  // own input (which reaches the page as the window's key events), and lets
  // them go in the reverse order. Keys are WebDriver key codes.
  press(...keys) {
    const actions = [...keys.map((value) => ({ type: 'keyDown', value })),
      ...keys.slice().reverse().map((value) => ({ type: 'keyUp', value }))];
    return this.wd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  }

  async find(css) {
    const el = await this.wd('POST', '/element', { using: 'css selector', value: css });
    return el[ELEMENT];
  }

  async click(css) {
    const id = await waitFor(`a visible ${css}`, async () => {
      const el = await this.find(css);
      return (await this.wd('GET', `/element/${el}/displayed`)) && (await this.wd('GET', `/element/${el}/enabled`)) ? el : null;
    });
    await this.wd('POST', `/element/${id}/click`, {});
  }

  async type(css, text) {
    const id = await this.find(css);
    await this.wd('POST', `/element/${id}/clear`, {});
    await this.wd('POST', `/element/${id}/value`, { text });
  }

  text(css) { return this.js('const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null', css); }

  view() { return this.js("return document.getElementById('app').dataset.view"); }

  // Signs in through the sign-in view and waits for the home view.
  async signIn(email, password) {
    await this.waitView('signin');
    await this.type('#si-email', email);
    await this.type('#si-password', password);
    await this.click('#f-signin [type="submit"]');
    await this.waitView('home');
  }

  async waitView(name, timeoutMs = 15000) {
    await waitFor(`the ${name} view`, async () => (await this.view()) === name, timeoutMs);
    // Let the view's first answers and its layout settle before it is read or captured.
    await sleep(300);
  }

  // The window as the X server shows it, taken through the shell's test
  // hooks: WebDriver's own screenshot waits for a paint that a view with a
  // running animation may never report.
  async screenshot(step) {
    const dir = join(process.env.KV_SHOTS || join(process.env.KV_ARTIFACTS || 'build/artifacts', 'webdriver'), this.profile.lang);
    mkdirSync(dir, { recursive: true });
    this.shot += 1;
    const file = join(dir, `${this.profile.name}-${String(this.shot).padStart(2, '0')}-${step}.png`);
    await this.hook('Screenshot', file);
  }

  // The shell's own test hooks, for what WebDriver cannot see (the tray).
  // Under the driver the program holds no well-known bus name, so its
  // connection is found by the object it serves.
  async hook(method, ...args) {
    const call = (name) => run('gdbus', ['call', '--session', '-d', name, '-o', '/com/kavelstrom/desktop/Test',
      '-m', `com.kavelstrom.desktop.Test.${method}`, ...args], { timeout: 10000 });
    if (!this.busName) {
      const { stdout } = await run('gdbus', ['call', '--session', '-d', 'org.freedesktop.DBus', '-o', '/org/freedesktop/DBus',
        '-m', 'org.freedesktop.DBus.ListNames']);
      for (const name of (stdout.match(/':[0-9.]+'/g) || []).map((n) => n.slice(1, -1))) {
        try {
          await run('gdbus', ['introspect', '--session', '-d', name, '-o', '/com/kavelstrom/desktop/Test'], { timeout: 3000 })
            .then(({ stdout: x }) => { if (x.includes('com.kavelstrom.desktop.Test')) this.busName = name; });
        } catch (_) {
          // Not the program.
        }
        if (this.busName) break;
      }
      if (!this.busName) throw new Error('no program on the bus serves the test hooks');
    }
    return (await call(this.busName)).stdout;
  }

  async shellState() {
    const out = await this.hook('State');
    const m = out.match(/^\('(.*)',\)\s*$/s);
    return JSON.parse(m[1].replace(/\\'/g, "'").replace(/\\\\/g, '\\'));
  }

  // Ends the session; the driver closes the view and the program ends.
  async quit() {
    try {
      if (this.session) await this.wd('DELETE', '');
    } finally {
      this.session = null;
      const gone = new Promise((r) => this.driver.once('exit', r));
      this.driver.kill('SIGTERM');
      await Promise.race([gone, sleep(5000)]);
    }
  }
}

export function scratch() {
  return mkdtempSync(join(process.env.KV_NETNS_TMP || '/tmp', 'wd-'));
}
