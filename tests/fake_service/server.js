'use strict';
// A stand-in for the service: the REST API under /api/ over HTTPS, keeping
// everything in memory, plus a plain-HTTP control API on loopback through
// which a test seeds state, reads the recorded requests and tells the
// service to misbehave. See README.md.

const https = require('node:https');
const http = require('node:http');
const fs = require('node:fs');
const crypto = require('node:crypto');
const net = require('node:net');

function parseArgs(argv) {
  const opts = {
    port: 443, controlPort: 8081, host: '127.0.0.1',
    cert: null, key: null, untrustedPort: 0, untrustedCert: null, untrustedKey: null, proxyPort: 0,
  };
  for (let i = 0; i < argv.length; i += 2) {
    const v = argv[i + 1];
    switch (argv[i]) {
      case '--port': opts.port = Number(v); break;
      case '--control-port': opts.controlPort = Number(v); break;
      case '--listen': opts.host = v; break;
      case '--cert': opts.cert = v; break;
      case '--key': opts.key = v; break;
      case '--untrusted-port': opts.untrustedPort = Number(v); break;
      case '--untrusted-cert': opts.untrustedCert = v; break;
      case '--untrusted-key': opts.untrustedKey = v; break;
      case '--proxy-port': opts.proxyPort = Number(v); break;
      default: throw new Error('unknown option ' + argv[i]);
    }
  }
  if (!opts.cert || !opts.key) throw new Error('--cert and --key are required');
  return opts;
}

// ---------------------------------------------------------------- state

const MAX_BODY = 1 << 20;
// A rule's answer may be larger than any request the client sends.
const MAX_CONTROL_BODY = 16 << 20;

// The gateway the service stands for: what a registration hands out about it.
// It describes the test's surroundings rather than the service's data, so it
// outlives POST /reset; POST /gateway changes it.
const gateway = {
  public_key: Buffer.alloc(32, 7).toString('base64'),
  endpoint: null,             // [Peer] Endpoint of new registrations; null leaves it out
  dns: '10.66.0.1',
  first_address: '10.66.0.2', // the first device address; later ones count up from it
};

// The n-th device address: 250 to a /24, from first_address on.
function deviceAddress(n) {
  const [a, b, c, d] = gateway.first_address.split('.').map(Number);
  const base = ((a << 24) | (b << 16) | (c << 8) | d) >>> 0;
  const v = (base + Math.floor(n / 250) * 256 + (n % 250)) >>> 0;
  return [v >>> 24, (v >>> 16) & 255, (v >>> 8) & 255, v & 255].join('.') + '/32';
}

function freshState() {
  return {
    accounts: new Map(),   // email -> account
    sessions: new Map(),   // token -> session
    codes: new Map(),      // purpose + ':' + email -> {code, sent_at, tries, payload}
    orders: new Map(),     // id -> order (with its owner's email)
    requests: [],
    rules: [],
    config: {
      ip: '203.0.113.7',
      device_limit: 3,
      price_usd_month: 1.5,
      endpoint: gateway.endpoint,
      dns: gateway.dns,
      numeric_ids: true,   // device ids as JSON numbers (else texts)
      resend_seconds: 60,
      code_ttl_seconds: 600,
      pw_attempts: 5,
      pw_lock_seconds: 300,
    },
    next: { device: 1, session: 1, order: 1, address: 0 },
  };
}

let state = freshState();

const now = () => new Date();
const iso = (d) => d.toISOString();

function newAccount(email, password, extra = {}) {
  const acct = {
    email, password,
    balance_bytes: 0,
    next_expiry: null,
    mode: 'rotating',
    devices: [],           // {id, name, public_key, address, created_at}
    active: new Map(),     // connection key -> {kind, name, ip}
    usage: [],             // {day, bytes}
    sources: [],           // {kind, name, bytes}
    pw_failures: 0,
    pw_locked_until: 0,
    ...extra,
  };
  state.accounts.set(email, acct);
  return acct;
}

function newSession(email, client, token, seed = {}) {
  const t = token || crypto.randomBytes(24).toString('hex');
  state.sessions.set(t, {
    id: 's' + state.next.session++,
    email,
    client: client || 'web',
    label: client === 'app' ? 'تطبيق لينكس' : 'متصفح',
    agent: client === 'app' ? 'kavelstrom·Linux' : 'Browser·Linux',
    ip: isText(seed.ip) ? seed.ip : '198.51.100.20',
    created_at: iso(now()),
    last_seen: isText(seed.last_seen) ? seed.last_seen : iso(now()),
  });
  return t;
}

function sendCode(purpose, email, payload) {
  const key = purpose + ':' + email;
  const old = state.codes.get(key);
  const t = Date.now();
  const wait = state.config.resend_seconds * 1000;
  if (old && t - old.sent_at < wait) {
    return { retry_after: Math.ceil((wait - (t - old.sent_at)) / 1000) };
  }
  const code = String(crypto.randomInt(0, 1000000)).padStart(6, '0');
  state.codes.set(key, { code, sent_at: t, tries: 0, payload });
  return null;
}

// Checks a code; gives an error answer or the stored entry.
function takeCode(purpose, email, code) {
  const key = purpose + ':' + email;
  const entry = state.codes.get(key);
  if (typeof code !== 'string' || !/^[0-9]{6}$/.test(code)) return [400, { error: 'code_invalid' }];
  if (!entry) return [400, { error: 'code_invalid' }];
  if (Date.now() - entry.sent_at > state.config.code_ttl_seconds * 1000) {
    state.codes.delete(key);
    return [410, { error: 'code_expired' }];
  }
  if (entry.tries >= 5) return [429, { error: 'code_locked', retry_after: 600 }];
  if (entry.code !== code) {
    entry.tries += 1;
    return [400, { error: 'code_invalid' }];
  }
  state.codes.delete(key);
  return [0, entry];
}

const EMAIL_RE = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const isText = (v) => typeof v === 'string';

function orderView(o) {
  const { owner, ...rest } = o;
  return rest;
}

// ---------------------------------------------------------------- REST API

// Each handler gets ctx {req, url, body (parsed JSON or undefined), session,
// token, params} and returns [status, json] or [status, null] for no body.
const routes = [];
function route(method, pattern, auth, handler) {
  const names = [];
  const re = new RegExp('^' + pattern.replace(/\{(\w+)\}/g, (_, n) => { names.push(n); return '([^/]+)'; }) + '$');
  routes.push({ method, re, names, auth, handler });
}

function signIn(email, client) {
  const token = newSession(email, client);
  // Only the app gets the token in the body; a browser would get a cookie.
  return client === 'app' ? { token, email } : { email };
}

route('POST', '/api/auth/password', false, ({ body }) => {
  if (!body || !isText(body.email) || !isText(body.password)) return [400, { error: 'fields' }];
  const acct = state.accounts.get(body.email.toLowerCase());
  if (!acct) return [403, { error: 'password_invalid' }];
  if (acct.pw_locked_until > Date.now()) {
    return [429, { error: 'pw_locked', retry_after: Math.ceil((acct.pw_locked_until - Date.now()) / 1000) }];
  }
  if (acct.password !== body.password) {
    acct.pw_failures += 1;
    if (acct.pw_failures >= state.config.pw_attempts) {
      acct.pw_failures = 0;
      acct.pw_locked_until = Date.now() + state.config.pw_lock_seconds * 1000;
      return [429, { error: 'pw_locked', retry_after: state.config.pw_lock_seconds }];
    }
    return [403, { error: 'password_invalid' }];
  }
  acct.pw_failures = 0;
  return [200, signIn(acct.email, body.client)];
});

route('POST', '/api/auth/signup', false, ({ body }) => {
  if (!body || !isText(body.email) || !isText(body.password)) return [400, { error: 'fields' }];
  const email = body.email.toLowerCase();
  if (!EMAIL_RE.test(email)) return [400, { error: 'email_invalid' }];
  if (body.password.length < 8 || body.password.length > 128) return [400, { error: 'password_weak' }];
  if (state.accounts.has(email)) return [409, { error: 'email_taken' }];
  const wait = sendCode('signup', email, { password: body.password });
  if (wait) return [429, { error: 'rate_limited', retry_after: wait.retry_after }];
  return [200, { ok: true }];
});

route('POST', '/api/auth/signup/verify', false, ({ body }) => {
  if (!body || !isText(body.email)) return [400, { error: 'fields' }];
  const email = body.email.toLowerCase();
  const [status, entry] = takeCode('signup', email, body.code);
  if (status) return [status, entry];
  if (state.accounts.has(email)) return [409, { error: 'email_taken' }];
  newAccount(email, entry.payload.password);
  return [200, signIn(email, body.client)];
});

route('POST', '/api/auth/reset', false, ({ body }) => {
  if (!body || !isText(body.email)) return [400, { error: 'fields' }];
  const email = body.email.toLowerCase();
  if (!EMAIL_RE.test(email)) return [400, { error: 'email_invalid' }];
  // Unknown addresses get the same answer, so the form does not reveal accounts.
  if (state.accounts.has(email)) {
    const wait = sendCode('reset', email, {});
    if (wait) return [429, { error: 'rate_limited', retry_after: wait.retry_after }];
  }
  return [200, { ok: true }];
});

route('POST', '/api/auth/reset/confirm', false, ({ body }) => {
  if (!body || !isText(body.email) || !isText(body.password)) return [400, { error: 'fields' }];
  const email = body.email.toLowerCase();
  if (body.password.length < 8 || body.password.length > 128) return [400, { error: 'password_weak' }];
  const [status, entry] = takeCode('reset', email, body.code);
  if (status) return [status, entry];
  const acct = state.accounts.get(email);
  if (!acct) return [400, { error: 'code_invalid' }];
  acct.password = body.password;
  return [200, signIn(email, body.client)];
});

route('POST', '/api/auth/logout', true, ({ token }) => {
  state.sessions.delete(token);
  return [200, { ok: true }];
});

route('GET', '/api/me', true, ({ acct }) => [200, {
  email: acct.email, balance_bytes: acct.balance_bytes, next_expiry: acct.next_expiry, mode: acct.mode,
}]);

route('POST', '/api/me/email', true, ({ acct, body }) => {
  if (!body || !isText(body.email) || !isText(body.password)) return [400, { error: 'fields' }];
  const email = body.email.toLowerCase();
  if (!EMAIL_RE.test(email)) return [400, { error: 'email_invalid' }];
  if (acct.password !== body.password) return [403, { error: 'password_invalid' }];
  if (state.accounts.has(email)) return [409, { error: 'email_taken' }];
  const wait = sendCode('email', acct.email, { email });
  if (wait) return [429, { error: 'rate_limited', retry_after: wait.retry_after }];
  return [200, { ok: true }];
});

route('POST', '/api/me/email/verify', true, ({ acct, body }) => {
  const [status, entry] = takeCode('email', acct.email, body && body.code);
  if (status) return [status, entry];
  const email = entry.payload.email;
  if (state.accounts.has(email)) return [409, { error: 'email_taken' }];
  state.accounts.delete(acct.email);
  for (const s of state.sessions.values()) if (s.email === acct.email) s.email = email;
  for (const o of state.orders.values()) if (o.owner === acct.email) o.owner = email;
  acct.email = email;
  state.accounts.set(email, acct);
  return [200, { email }];
});

route('PUT', '/api/me/password', true, ({ acct, body }) => {
  if (!body || !isText(body.current) || !isText(body.password)) return [400, { error: 'fields' }];
  if (acct.password !== body.current) return [403, { error: 'password_invalid' }];
  if (body.password.length < 8 || body.password.length > 128) return [400, { error: 'password_weak' }];
  acct.password = body.password;
  return [200, { ok: true }];
});

route('PUT', '/api/address', true, ({ acct, body }) => {
  if (!body || (body.mode !== 'rotating' && body.mode !== 'sticky')) return [400, { error: 'mode_invalid' }];
  acct.mode = body.mode;
  return [200, { mode: acct.mode }];
});

route('POST', '/api/address/new', true, () => [200, { ok: true }]);

route('GET', '/api/devices', true, ({ acct }) => [200, acct.devices.map((d) => ({ ...d }))]);

route('POST', '/api/devices', true, ({ acct, body }) => {
  if (!body || !isText(body.public_key) || !/^[A-Za-z0-9+/]{43}=$/.test(body.public_key)) {
    return [400, { error: 'key_invalid' }];
  }
  if (acct.devices.length >= state.config.device_limit) return [403, { error: 'device_limit' }];
  const n = state.next.device++;
  const address = deviceAddress(state.next.address++);
  const device = {
    id: state.config.numeric_ids ? n : String(n),
    name: isText(body.name) ? body.name : '',
    public_key: body.public_key,
    address,
    created_at: iso(now()),
  };
  acct.devices.push(device);
  const lines = ['[Interface]', 'Address = ' + address];
  if (state.config.dns) lines.push('DNS = ' + state.config.dns);
  lines.push('', '[Peer]', 'PublicKey = ' + gateway.public_key, 'AllowedIPs = 0.0.0.0/0, ::/0');
  if (state.config.endpoint) lines.push('Endpoint = ' + state.config.endpoint);
  lines.push('PersistentKeepalive = 25', '');
  return [201, { device: { id: device.id, name: device.name, address }, config: lines.join('\n') }];
});

route('DELETE', '/api/devices/{id}', true, ({ acct, params }) => {
  const i = acct.devices.findIndex((d) => String(d.id) === params.id);
  if (i < 0) return [404, { error: 'not_found' }];
  acct.active.delete('device:' + params.id);
  acct.devices.splice(i, 1);
  return [200, { ok: true }];
});

route('GET', '/api/connections', true, ({ acct, url }) => {
  const device = url.searchParams.get('device');
  const mine = device === null ? null : 'device:' + device;
  const others = [...acct.active.keys()].filter((k) => k !== mine);
  const ok = others.length === 0;
  // The fake takes a free slot as the start of this device's connection.
  if (ok && mine && acct.devices.some((d) => String(d.id) === device)) {
    const d = acct.devices.find((x) => String(x.id) === device);
    acct.active.set(mine, { kind: 'device', name: d.name, ip: '198.51.100.20' });
  }
  return [200, {
    ok,
    price_usd_month: state.config.price_usd_month,
    active: [...acct.active.entries()].map(([key, c]) => ({ key, kind: c.kind, name: c.name, ip: c.ip })),
  }];
});

route('POST', '/api/connections/release', true, ({ acct, body }) => {
  if (!body || !isText(body.key)) return [400, { error: 'fields' }];
  if (!acct.active.delete(body.key)) return [404, { error: 'not_found' }];
  return [200, { ok: true }];
});

route('GET', '/api/ip', false, () => [200, { ip: state.config.ip }]);

route('GET', '/api/payment-methods', true, () => [200, [
  { method: 'usdt', available: true, currencies: ['USDT'] },
  { method: 'shamcash', available: true, currencies: ['USD', 'SYP'] },
  { method: 'syriatel', available: true, currencies: ['SYP'] },
]]);

const USD_PER_GB = 1;
const SYP_PER_USD = 13000;

route('POST', '/api/orders', true, ({ acct, body }) => {
  if (!body || typeof body.gb !== 'number' || !Number.isInteger(body.gb) || body.gb < 1 || body.gb > 1000) {
    return [400, { error: 'gb_invalid' }];
  }
  const currencies = { usdt: ['USDT'], shamcash: ['USD', 'SYP'], syriatel: ['SYP'] }[body.method];
  if (!currencies) return [400, { error: 'method_invalid' }];
  let currency = body.currency;
  if (currency === undefined) currency = currencies[0];
  if (!currencies.includes(currency)) return [400, { error: 'currency_invalid' }];
  const usd = body.gb * USD_PER_GB;
  const amount = currency === 'SYP' ? String(usd * SYP_PER_USD) : usd.toFixed(2);
  const created = now();
  const id = 'ord_' + state.next.order++;
  const pay = body.method === 'usdt'
    ? { address: '0x' + crypto.randomBytes(20).toString('hex'), network: 'BEP20', amount }
    : { to: body.method === 'shamcash' ? 'SC-100200' : '0933000000', amount, currency,
        ...(body.method === 'shamcash' ? { name: 'Kavel Store' } : {}) };
  const order = {
    id, gb: body.gb, amount_usd: usd.toFixed(2), method: body.method, currency, amount,
    status: 'pending', created_at: iso(created), expires_at: iso(new Date(created.getTime() + 3600e3)),
    paid_at: null, wallet_usd: '0.00', transfer: null, pay, owner: acct.email,
  };
  state.orders.set(id, order);
  return [201, orderView(order)];
});

route('GET', '/api/orders', true, ({ acct }) => [200,
  [...state.orders.values()].filter((o) => o.owner === acct.email).reverse().map(orderView)]);

function ownOrder(acct, id) {
  const o = state.orders.get(id);
  return o && o.owner === acct.email ? o : null;
}

route('GET', '/api/orders/{id}', true, ({ acct, params }) => {
  const o = ownOrder(acct, params.id);
  return o ? [200, orderView(o)] : [404, { error: 'not_found' }];
});

route('POST', '/api/orders/{id}/reference', true, ({ acct, params, body }) => {
  const o = ownOrder(acct, params.id);
  if (!o) return [404, { error: 'not_found' }];
  if (o.status !== 'pending' && o.status !== 'review') return [409, { error: 'order_closed' }];
  if (!body || !isText(body.reference) || !/^[A-Za-z0-9-]{4,64}$/.test(body.reference)) {
    return [400, { error: 'reference_invalid' }];
  }
  o.transfer = { state: 'checking', reason: null };
  o.status = 'review';
  return [200, orderView(o)];
});

route('POST', '/api/orders/{id}/tx', true, ({ acct, params, body }) => {
  const o = ownOrder(acct, params.id);
  if (!o) return [404, { error: 'not_found' }];
  if (o.status !== 'pending' && o.status !== 'review') return [409, { error: 'order_closed' }];
  if (!body || !isText(body.tx_hash) || !/^(0x)?[0-9a-fA-F]{64}$/.test(body.tx_hash)) {
    return [200, { state: 'bad_hash', order: orderView(o) }];
  }
  return [200, { state: 'pending', order: orderView(o) }];
});

route('GET', '/api/sessions', true, ({ acct, token }) => [200,
  [...state.sessions.entries()].filter(([, s]) => s.email === acct.email).map(([t, s]) => ({
    id: s.id, current: t === token, label: s.label, ip: s.ip, created_at: s.created_at, last_seen: s.last_seen,
  }))]);

route('DELETE', '/api/sessions/{id}', true, ({ acct, params }) => {
  for (const [t, s] of state.sessions) {
    if (s.email === acct.email && s.id === params.id) { state.sessions.delete(t); return [200, { ok: true }]; }
  }
  return [404, { error: 'not_found' }];
});

route('DELETE', '/api/sessions', true, ({ acct, token }) => {
  for (const [t, s] of state.sessions) if (s.email === acct.email && t !== token) state.sessions.delete(t);
  return [200, { ok: true }];
});

function usageDays(acct, url) {
  const days = Number(url.searchParams.get('days'));
  if (![7, 30, 90].includes(days)) return null;
  const out = [];
  const byDay = new Map(acct.usage.map((u) => [u.day, u.bytes]));
  const today = new Date(Date.UTC(now().getUTCFullYear(), now().getUTCMonth(), now().getUTCDate()));
  for (let i = days - 1; i >= 0; i--) {
    const day = new Date(today.getTime() - i * 86400e3).toISOString().slice(0, 10);
    out.push({ day, bytes: byDay.get(day) || 0 });
  }
  return out;
}

route('GET', '/api/usage/detail', true, ({ acct, url }) => {
  const days = usageDays(acct, url);
  if (!days) return [400, { error: 'bad_request' }];
  return [200, { total_bytes: days.reduce((a, d) => a + d.bytes, 0), days, sources: acct.sources }];
});

route('GET', '/api/usage', true, ({ acct, url }) => {
  const days = usageDays(acct, url);
  return days ? [200, days] : [400, { error: 'bad_request' }];
});

// ---------------------------------------------------------------- serving

function sendJson(res, status, data, extraHeaders = {}) {
  const text = data === null || data === undefined ? '' : JSON.stringify(data);
  const headers = { 'Content-Length': Buffer.byteLength(text), ...extraHeaders };
  if (text) headers['Content-Type'] = 'application/json';
  res.writeHead(status, headers);
  res.end(text);
}

function ruleMatches(rule, req, url) {
  if (rule.method && rule.method !== req.method) return false;
  if (rule.path !== undefined && rule.path !== url.pathname && rule.path !== req.url) return false;
  if (rule.path_prefix !== undefined && !req.url.startsWith(rule.path_prefix)) return false;
  if (rule.host !== undefined && rule.host !== (req.headers.host || '').replace(/:\d+$/, '')) return false;
  return true;
}

function takeRule(req, url) {
  const i = state.rules.findIndex((r) => ruleMatches(r, req, url));
  if (i < 0) return null;
  const rule = state.rules[i];
  if (rule.times !== -1) {
    rule.times = (rule.times || 1) - 1;
    if (rule.times <= 0) state.rules.splice(i, 1);
  }
  return rule;
}

const stalled = new Set();
let held = [];

function answer(rule, res) {
  const headers = rule.headers || {};
  if (rule.raw !== undefined) {
    const buf = Buffer.from(rule.raw, rule.raw_base64 ? 'base64' : 'utf8');
    // Chunked: the length is not announced, so only reading finds it out.
    res.writeHead(rule.status || 200, rule.chunked ? headers : { 'Content-Length': buf.length, ...headers });
    res.end(buf);
  } else {
    sendJson(res, rule.status || 200, rule.json === undefined ? null : rule.json, headers);
  }
}

function applyRule(rule, req, res) {
  const act = () => {
    switch (rule.action || 'answer') {
      case 'stall':
        stalled.add(res.socket);
        res.socket.on('close', () => stalled.delete(res.socket));
        return;
      case 'drop':
        req.socket.destroy();
        return;
      case 'stall_body': // status line and headers, then nothing
        res.writeHead(rule.status || 200, { 'Content-Type': 'application/json', 'Content-Length': 1000 });
        res.write('{"partial":');
        stalled.add(res.socket);
        return;
      case 'truncate': // promise more body than is sent, then close
        res.writeHead(rule.status || 200, { 'Content-Type': 'application/json', 'Content-Length': 1000 });
        res.write('{"partial":', () => res.socket.destroy());
        return;
      case 'hold': // answer only when the control API says so
        held.push(() => answer(rule, res));
        return;
      default:
        answer(rule, res);
    }
  };
  if (rule.delay_ms) setTimeout(act, rule.delay_ms); else act();
}

function authOf(req) {
  const h = req.headers.authorization;
  if (typeof h !== 'string' || !h.startsWith('Bearer ')) return null;
  const token = h.slice(7);
  const session = state.sessions.get(token);
  if (!session) return null;
  const acct = state.accounts.get(session.email);
  if (!acct) return null;
  session.last_seen = iso(now());
  return { token, session, acct };
}

function serveApi(req, res, raw) {
  let url;
  try { url = new URL(req.url, 'https://fake.invalid'); } catch { return sendJson(res, 400, { error: 'bad_request' }); }
  const entry = {
    method: req.method, path: req.url, host: req.headers.host || null,
    headers: pairs(req.rawHeaders), body: raw.toString('utf8'), time_ms: Date.now(),
    alpn: req.socket.alpnProtocol || null,
  };
  state.requests.push(entry);

  const rule = takeRule(req, url);
  if (rule) return applyRule(rule, req, res);

  // The public address echo answers on any host at its root.
  if (url.pathname === '/' && req.method === 'GET') return sendJson(res, 200, { ip: state.config.ip });

  let body;
  if (raw.length) {
    try { body = JSON.parse(raw.toString('utf8')); } catch { return sendJson(res, 400, { error: 'bad_request' }); }
  }
  const candidates = routes.filter((r) => r.re.test(url.pathname));
  if (!candidates.length) return sendJson(res, 404, { error: 'not_found' });
  const r = candidates.find((c) => c.method === req.method);
  if (!r) return sendJson(res, 405, { error: 'method_not_allowed' });
  // Writes without the app's marker header are refused like a cross-site form.
  if (req.method !== 'GET' && req.headers['x-requested-with'] !== 'kv') return sendJson(res, 403, { error: 'csrf' });
  const ctx = { req, url, body, params: {} };
  const m = r.re.exec(url.pathname);
  // A malformed escape names nothing here (and must not end the fake).
  try { r.names.forEach((n, i) => { ctx.params[n] = decodeURIComponent(m[i + 1]); }); } catch {
    return sendJson(res, 404, { error: 'not_found' });
  }
  if (r.auth) {
    const who = authOf(req);
    if (!who) return sendJson(res, 401, { error: 'unauthorized' });
    Object.assign(ctx, who);
  }
  let status, data;
  try { [status, data] = r.handler(ctx); } catch (e) {
    process.stderr.write('fake service: handler failed: ' + (e && e.stack) + '\n');
    return sendJson(res, 500, { error: 'server' });
  }
  entry.status = status;
  sendJson(res, status, data);
}

function pairs(rawHeaders) {
  const out = [];
  for (let i = 0; i < rawHeaders.length; i += 2) out.push([rawHeaders[i], rawHeaders[i + 1]]);
  return out;
}

function readBody(req, cb, limit = MAX_BODY) {
  const chunks = [];
  let size = 0;
  req.on('data', (c) => {
    size += c.length;
    if (size > limit) { req.socket.destroy(); return; }
    chunks.push(c);
  });
  req.on('end', () => cb(Buffer.concat(chunks)));
}

// ---------------------------------------------------------------- control

function snapshot() {
  return {
    accounts: [...state.accounts.values()].map((a) => ({
      ...a, active: [...a.active.entries()].map(([key, c]) => ({ key, ...c })),
    })),
    sessions: [...state.sessions.entries()].map(([token, s]) => ({ token, ...s })),
    codes: Object.fromEntries([...state.codes.entries()].map(([k, v]) => [k, v.code])),
    orders: [...state.orders.values()],
    config: state.config,
  };
}

function control(req, res, raw) {
  let body = null;
  if (raw.length) {
    try { body = JSON.parse(raw.toString('utf8')); } catch { return sendJson(res, 400, { error: 'not json' }); }
  }
  const url = new URL(req.url, 'http://control.invalid');
  const p = url.pathname;
  const key = req.method + ' ' + p;
  try {
    if (key === 'GET /requests') return sendJson(res, 200, state.requests);
    if (key === 'DELETE /requests') { state.requests = []; return sendJson(res, 200, { ok: true }); }
    if (key === 'GET /state') return sendJson(res, 200, snapshot());
    if (key === 'POST /reset') {
      for (const s of stalled) s.destroy();
      stalled.clear();
      held = [];
      state = freshState();
      return sendJson(res, 200, { ok: true });
    }
    if (key === 'GET /gateway') return sendJson(res, 200, gateway);
    if (key === 'POST /gateway') {
      body = body || {};
      for (const k of Object.keys(body)) {
        if (!(k in gateway)) return sendJson(res, 400, { error: 'no gateway field ' + k });
      }
      if (body.first_address !== undefined && !/^\d{1,3}(\.\d{1,3}){3}$/.test(body.first_address)) {
        return sendJson(res, 400, { error: 'first_address must be an IPv4 address' });
      }
      Object.assign(gateway, body);
      // The service's current settings follow at once, as after a reset.
      if ('endpoint' in body) state.config.endpoint = gateway.endpoint;
      if ('dns' in body) state.config.dns = gateway.dns;
      return sendJson(res, 200, gateway);
    }
    if (key === 'POST /config') { Object.assign(state.config, body); return sendJson(res, 200, state.config); }
    if (key === 'POST /rules') {
      const list = Array.isArray(body) ? body : [body];
      state.rules.push(...list);
      return sendJson(res, 200, { ok: true, rules: state.rules.length });
    }
    if (key === 'DELETE /rules') { state.rules = []; return sendJson(res, 200, { ok: true }); }
    if (key === 'POST /release-held') {
      const list = held;
      held = [];
      for (const fn of list) fn();
      return sendJson(res, 200, { ok: true, released: list.length });
    }
    if (key === 'POST /release-stalled') {
      for (const s of stalled) s.destroy();
      stalled.clear();
      return sendJson(res, 200, { ok: true });
    }
    if (key === 'POST /accounts') {
      if (!body || !isText(body.email)) return sendJson(res, 400, { error: 'email required' });
      const { email, password = 'password123', ...extra } = body;
      newAccount(email.toLowerCase(), password, extra);
      return sendJson(res, 201, { ok: true });
    }
    if (key === 'POST /sessions') {
      if (!body || !state.accounts.has(body.email)) return sendJson(res, 400, { error: 'unknown account' });
      return sendJson(res, 201, { token: newSession(body.email, body.client || 'app', body.token, body) });
    }
    if (key === 'POST /connections') {
      const acct = body && state.accounts.get(body.email);
      if (!acct || !isText(body.key)) return sendJson(res, 400, { error: 'email and key required' });
      acct.active.set(body.key, { kind: body.kind || 'device', name: body.name || '', ip: body.ip || '' });
      return sendJson(res, 201, { ok: true });
    }
    let m = /^\/accounts\/([^/]+)$/.exec(p);
    if (m && req.method === 'PATCH') {
      const acct = state.accounts.get(decodeURIComponent(m[1]));
      if (!acct) return sendJson(res, 404, { error: 'unknown account' });
      Object.assign(acct, body);
      return sendJson(res, 200, { ok: true });
    }
    m = /^\/orders\/([^/]+)$/.exec(p);
    if (m && req.method === 'PATCH') {
      const o = state.orders.get(decodeURIComponent(m[1]));
      if (!o) return sendJson(res, 404, { error: 'unknown order' });
      Object.assign(o, body);
      if (body.status === 'paid') {
        if (!o.paid_at) o.paid_at = iso(now());
        o.pay = null;
        const acct = state.accounts.get(o.owner);
        if (acct) acct.balance_bytes += o.gb * 1e9;
      }
      return sendJson(res, 200, orderView(o));
    }
    return sendJson(res, 404, { error: 'no such control path' });
  } catch (e) {
    return sendJson(res, 500, { error: String(e && e.message) });
  }
}

// ---------------------------------------------------------------- main

function main() {
  const opts = parseArgs(process.argv.slice(2));
  const tls = { cert: fs.readFileSync(opts.cert), key: fs.readFileSync(opts.key) };
  const api = (req, res) => readBody(req, (raw) => serveApi(req, res, raw));
  const servers = [https.createServer(tls, api)];
  const listens = [[servers[0], opts.port, opts.host]];
  if (opts.untrustedPort) {
    const s = https.createServer({ cert: fs.readFileSync(opts.untrustedCert), key: fs.readFileSync(opts.untrustedKey) }, api);
    servers.push(s);
    listens.push([s, opts.untrustedPort, opts.host]);
  }
  const ctl = http.createServer((req, res) => readBody(req, (raw) => control(req, res, raw), MAX_CONTROL_BODY));
  listens.push([ctl, opts.controlPort, '127.0.0.1']);
  if (opts.proxyPort) {
    // A forward proxy that tunnels CONNECT to our own ports on loopback only.
    const proxy = http.createServer((req, res) => { res.writeHead(405); res.end(); });
    proxy.on('connect', (req, sock, head) => {
      const port = Number(/:(\d+)$/.exec(req.url || '')?.[1]);
      const up = net.connect(port, '127.0.0.1', () => {
        sock.write('HTTP/1.1 200 Connection established\r\nProxy-Agent: fake\r\n\r\n');
        if (head && head.length) up.write(head);
        up.pipe(sock);
        sock.pipe(up);
      });
      up.on('error', () => sock.destroy());
      sock.on('error', () => up.destroy());
    });
    listens.push([proxy, opts.proxyPort, '127.0.0.1']);
  }
  for (const s of servers) {
    // A client that stalls must not keep the fake from answering others, and a
    // stalled answer must stay stalled: no server-side time-outs.
    s.requestTimeout = 0;
    s.headersTimeout = 0;
    s.keepAliveTimeout = 1000;
    s.on('tlsClientError', () => {});
  }
  let pending = listens.length;
  for (const [s, port, host] of listens) {
    s.listen(port, host, () => {
      if (--pending === 0) process.stdout.write('ready\n');
    });
  }
  // The harness holds our standard input open; when it goes away, so do we.
  process.stdin.on('end', () => process.exit(0));
  process.stdin.on('error', () => process.exit(0));
  process.stdin.resume();
}

main();
