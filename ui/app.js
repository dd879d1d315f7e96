// kavelstrom page logic: the shell of the page (router, dialog, busy states,
// form helpers, blocked gestures, start sequence), the code-to-text maps and
// formatters, and the views. Runs once, at the end of the body, after
// i18n.js, vendor/qrcode.js and bridge.js. Everything lives in this closure;
// the page's only globals are KV, KV_I18N and kvQr.
(function () {
  'use strict';

  // ---------------------------------------------------------------------
  // Text functions, constants and shared state

  const I18N = window.KV_I18N;
  const LANG = I18N.lang;
  const L = I18N.L;
  const LP = I18N.LP;
  const sessionName = I18N.sessionName;
  const AR = LANG === 'ar';

  const hasOwn = Object.hasOwn || ((o, k) => Object.prototype.hasOwnProperty.call(o, k));

  const $ = (id) => document.getElementById(id);
  const $$ = (sel, root) => Array.from((root || document).querySelectorAll(sel));

  const IP_RE = /^[0-9A-Fa-f:.]{3,45}$/;
  const EMAIL_RE = /^[^@\s]+@[^@\s]+\.[^@\s]{2,}$/;
  const PRICE = 5;
  const RESEND = 60;
  const SITE = 'https://kavelstrom.net';
  const SITE_PAGE = (path) => SITE + (AR ? '' : '/en') + path;

  const ROUTE = 'M3.75 17.5A10 10 0 0 1 13.75 7.5';
  const SVG_NS = 'http://www.w3.org/2000/svg';

  const VIEWS = ['signin', 'signup', 'code', 'reset', 'reset2', 'home', 'buy',
    'settings', 'email', 'password', 'sessions', 'usage', 'orders'];
  const FOCUS = new Map([['signin', 'si-email'], ['signup', 'su-email'], ['code', 'cd-code'],
    ['reset', 'rs-email'], ['reset2', 'r2-code']]);

  let view = null;
  let email = null;
  let me = null;
  let tunnel = { state: 'off', error: null };
  let ip = { state: 'idle', value: '', seq: 0 };
  let homeError = '';
  let connectBusy = false;
  let disconnectBusy = false;
  let newBusy = false;
  let modeBusy = false;
  let modeTarget = '';
  let meLoading = false;
  let meTimer = null;
  let stats = null;
  let statsTimer = null;
  let tickTimer = null;

  // ---------------------------------------------------------------------
  // Code-to-text maps. Codes come from the core and the service, so every
  // map answers for its own keys only: "constructor" or "__proto__" is an
  // unknown code like any other and gets the default text.

  function keyed(codes) {
    const map = Object.create(null);
    for (const [code, key] of Object.entries(codes)) map[code] = L(key);
    return Object.freeze(map);
  }

  function lookup(map, code, fallback) {
    return typeof code === 'string' && hasOwn(map, code) ? map[code] : fallback;
  }

  const ERR = keyed({
    email_invalid: 'e_email_invalid',
    password_invalid: 'e_password_invalid',
    password_weak: 'e_password_weak',
    email_taken: 'e_email_taken',
    code_invalid: 'e_code_invalid',
    code_expired: 'e_code_expired',
    code_locked: 'e_code_locked',
    mail_failed: 'e_mail_failed',
    fields: 'e_fields',
    unauthorized: 'e_unauthorized',
    mode_invalid: 'e_mode_invalid',
    gb_invalid: 'e_gb_invalid',
    method_invalid: 'e_method_invalid',
    method_unavailable: 'e_method_unavailable',
    currency_invalid: 'e_method_unavailable',
    rate_unavailable: 'e_rate_unavailable',
    reference_invalid: 'e_reference_invalid',
    reference_used: 'e_reference_used',
    reference_retry_limit: 'e_reference_retry_limit',
    order_closed: 'e_order_closed',
    tx_invalid: 'e_reference_invalid',
    tx_limit: 'e_tx_limit',
    gateway_unavailable: 'e_gateway_unavailable',
    not_found: 'e_not_found',
    no_methods: 'e_no_methods',
    network: 'e_network',
    server: 'e_server',
  });

  const ERR_ACCOUNT = keyed({
    password_invalid: 'ea_password_invalid',
    email_taken: 'ea_email_taken',
    not_found: 'ea_later',
    http: 'ea_later',
  });

  const TUNNEL = keyed({
    network: 'e_network',
    device_limit: 't_device_limit',
    service_missing: 't_service_missing',
    helper_denied: 't_helper_denied',
    helper_missing: 't_helper_missing',
    wg_missing: 't_wg_missing',
    tunnel_failed: 't_tunnel_failed',
  });

  const STATES = keyed({ off: 'state_off', connecting: 'state_connecting', on: 'state_on' });

  const METHOD = Object.freeze(Object.assign(Object.create(null), {
    usdt: 'USDT',
    shamcash: L('m_shamcash'),
    syriatel: L('m_syriatel'),
  }));

  const STATUS = keyed({ paid: 'st_paid', review: 'st_review' });

  const STEP_NAMES = Object.freeze([L('step_amount'), L('step_method'), L('step_pay')]);

  const REASON = keyed({
    not_found: 'r_not_found',
    outgoing: 'r_outgoing',
    failed: 'r_failed',
    other_amount: 'r_other_amount',
    other_currency: 'r_other_currency',
    too_old: 'r_too_old',
    provider_error: 'r_later',
    unknown_result: 'r_later',
  });
  const REASON_OTHER = L('r_other');

  const TX = keyed({
    pending: 'x_pending',
    not_found: 'x_not_found',
    failed: 'x_failed',
    not_usdt: 'x_not_usdt',
    not_ours: 'x_not_ours',
    bad_hash: 'e_reference_invalid',
  });

  const tunnelText = (code) => lookup(TUNNEL, code, TUNNEL.tunnel_failed);
  const stateText = (state) => lookup(STATES, state, STATES.off);
  const reasonText = (reason) => lookup(REASON, reason, REASON_OTHER);
  const txText = (state) => lookup(TX, state, ERR.tx_invalid);
  const statusText = (status) => lookup(STATUS, status, '');
  const methodName = (method) => lookup(METHOD, method, String(method));

  // ---------------------------------------------------------------------
  // Formatters. Numbers always use the digits 0 to 9: the Arabic locale asks
  // for Latin digits, and the number formats are en-US in both languages.

  const LOCALE = AR ? 'ar-SY-u-nu-latn' : 'en-US';
  const dayFmt = new Intl.DateTimeFormat(LOCALE, { day: 'numeric', month: 'long' });
  const dateFmt = new Intl.DateTimeFormat(LOCALE, { day: 'numeric', month: 'long', year: 'numeric' });
  const timeFmt = new Intl.DateTimeFormat(LOCALE, { hour: 'numeric', minute: '2-digit' });
  const numFmt = new Intl.NumberFormat('en-US');
  const usdFmt = new Intl.NumberFormat('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });

  function num(x) {
    const n = Number(x);
    return Number.isFinite(n) ? n : 0;
  }

  function waitText(seconds) {
    const s = Math.max(1, Math.ceil(num(seconds)));
    let count = s;
    let key = 'seconds';
    if (s >= 3600) {
      count = Math.ceil(s / 3600);
      key = 'hours';
    } else if (s >= 60) {
      count = Math.ceil(s / 60);
      key = 'minutes';
    }
    if (!AR && count === 1) key += '_1';
    return L(key, count);
  }

  function msg(e, account) {
    const code = e ? e.error : undefined;
    const retry = e ? Number(e.retry_after) : NaN;
    const hasRetry = retry > 0;
    if (code === 'pw_locked') return hasRetry ? L('pw_locked_wait', waitText(retry)) : L('pw_locked');
    if (code === 'rate_limited') return hasRetry ? L('rate_wait', waitText(retry)) : L('rate');
    if (account) {
      const t = lookup(ERR_ACCOUNT, code, null);
      if (t !== null) return t;
    }
    return lookup(ERR, code, ERR.server);
  }

  function gb(bytes) {
    const b = Math.max(0, num(bytes));
    const g = b / 1e9;
    if (g >= 10) return g.toFixed(1) + ' GB';
    if (g >= 1 || b === 0) return g.toFixed(2) + ' GB';
    return Math.round(b / 1e6) + ' MB';
  }

  function usd(amount) {
    return '$' + usdFmt.format(num(amount));
  }

  function transfer(amount, currency) {
    if (currency === 'SYP') return L('syp', numFmt.format(num(amount)));
    if (currency === 'USDT') return (amount === null || amount === undefined ? '' : String(amount)) + ' USDT';
    return usd(amount);
  }

  function parseIso(iso) {
    if (typeof iso !== 'string' || iso === '') return null;
    const d = new Date(iso);
    return Number.isNaN(d.getTime()) ? null : d;
  }

  function seen(iso) {
    const d = parseIso(iso);
    if (!d) return '';
    return d.toDateString() === new Date().toDateString() ? timeFmt.format(d) : dayFmt.format(d);
  }

  function day(iso) {
    const d = parseIso(iso);
    return d ? dayFmt.format(d) : '';
  }

  // ---------------------------------------------------------------------
  // Element builders. Outside data always goes in as text.

  function fill(node, parts) {
    node.textContent = '';
    for (const p of parts) {
      if (Array.isArray(p) && p[0] === 'bdi') {
        const b = document.createElement('bdi');
        b.textContent = p[1];
        node.appendChild(b);
      } else {
        node.appendChild(document.createTextNode(String(p)));
      }
    }
  }

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== null && text !== undefined) e.textContent = String(text);
    return e;
  }

  function icon(id, cls) {
    const svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('class', 'i ' + (cls || ''));
    const use = document.createElementNS(SVG_NS, 'use');
    use.setAttribute('href', '#' + id);
    svg.appendChild(use);
    return svg;
  }

  function loader(size) {
    const svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('class', 'kv-loader s' + size);
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('aria-hidden', 'true');
    const track = document.createElementNS(SVG_NS, 'path');
    track.setAttribute('class', 'kv-l-t');
    track.setAttribute('d', ROUTE);
    const route = document.createElementNS(SVG_NS, 'path');
    route.setAttribute('class', 'kv-l-r');
    route.setAttribute('d', ROUTE);
    route.setAttribute('pathLength', '100');
    const point = document.createElementNS(SVG_NS, 'circle');
    point.setAttribute('class', 'kv-l-p');
    point.setAttribute('cx', '19');
    point.setAttribute('cy', '7.5');
    point.setAttribute('r', '2.5');
    svg.append(track, route, point);
    return svg;
  }

  function logo(method) {
    const img = el('img', 'pay-logo');
    img.src = 'img/pay/' + method + '.svg';
    img.alt = methodName(method);
    return img;
  }

  // ---------------------------------------------------------------------
  // Busy buttons and rows

  function child(node, cls) {
    for (const c of node.children) if (c.classList.contains(cls)) return c;
    return null;
  }

  function busyBtn(btn, on) {
    if (!btn) return;
    if (on) {
      btn.disabled = true;
      btn.classList.add('is-busy');
      btn.setAttribute('aria-busy', 'true');
      if (child(btn, 'busy-label')) return;
      const label = el('span', 'busy-label');
      while (btn.firstChild) label.appendChild(btn.firstChild);
      btn.append(label, loader(16));
      return;
    }
    const spin = child(btn, 'kv-loader');
    if (spin) spin.remove();
    const label = child(btn, 'busy-label');
    if (label) {
      while (label.firstChild) btn.insertBefore(label.firstChild, label);
      label.remove();
    }
    btn.classList.remove('is-busy');
    btn.removeAttribute('aria-busy');
  }

  function setLabel(btn, text) {
    if (!btn) return;
    const target = child(btn, 'busy-label') || btn;
    const t = String(text);
    if (target.textContent !== t) target.textContent = t;
  }

  function rowBusy(row, on) {
    if (!row) return;
    const spin = child(row, 'kv-loader');
    const lead = child(row, 'lead');
    if (on) {
      if (spin) return;
      row.insertBefore(loader(16), lead || row.firstChild);
      if (lead) lead.setAttribute('hidden', '');
      return;
    }
    if (!spin) return;
    spin.remove();
    if (lead) lead.removeAttribute('hidden');
  }

  // ---------------------------------------------------------------------
  // Focus

  function visible(node) {
    return !!node && node.isConnected && !node.closest('[hidden]');
  }

  function focusBack(node) {
    if (visible(node) && typeof node.focus === 'function') node.focus();
  }

  // ---------------------------------------------------------------------
  // The one dialog

  let dlgAnswer = null;
  let dlgBack = null;

  function answerDialog(yes) {
    if (!dlgAnswer) return;
    const resolve = dlgAnswer;
    const back = dlgBack;
    dlgAnswer = null;
    dlgBack = null;
    $('dlg').hidden = true;
    focusBack(back);
    resolve(yes);
  }

  function closeDialog() {
    answerDialog(false);
  }

  function ask(o) {
    closeDialog();
    const opt = o || {};
    $('dlg-title').textContent = opt.title === null || opt.title === undefined ? '' : String(opt.title);
    const text = $('dlg-text');
    if (opt.text === null || opt.text === undefined || opt.text === '') {
      text.textContent = '';
      text.hidden = true;
    } else {
      text.textContent = String(opt.text);
      text.hidden = false;
    }
    const yes = $('dlg-yes');
    const no = $('dlg-no');
    yes.textContent = opt.action === null || opt.action === undefined ? '' : String(opt.action);
    yes.className = opt.danger === false ? 'btn primary' : 'btn danger';
    yes.disabled = false;
    no.disabled = false;
    const answer = new Promise((resolve) => { dlgAnswer = resolve; });
    dlgBack = document.activeElement;
    $('dlg').hidden = false;
    no.focus();
    return answer;
  }

  function dialogKeys(e) {
    if (!dlgAnswer) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      closeDialog();
    } else if (e.key === 'Tab') {
      e.preventDefault();
      const no = $('dlg-no');
      const yes = $('dlg-yes');
      const at = document.activeElement;
      // Two buttons: forward and backward both land on the other one.
      if (at === no) yes.focus();
      else no.focus();
    }
  }

  // ---------------------------------------------------------------------
  // Form functions

  function setErr(formId, text, ok) {
    const form = $(formId);
    const line = form && form.querySelector('.err');
    if (!line) return;
    line.textContent = text === null || text === undefined ? '' : String(text);
    line.classList.toggle('ok', ok === true);
  }

  function submitButton(form) {
    return $$('button, input', form).find((b) => b.type === 'submit') || null;
  }

  function busy(formId, on, btn) {
    const form = $(formId);
    if (!form) return;
    for (const b of $$('button', form)) b.disabled = on;
    busyBtn(btn || submitButton(form), on);
  }

  function hidePasswords(root) {
    for (const t of $$('.pw-toggle', root)) {
      const input = $(t.getAttribute('data-pw'));
      if (input) input.type = 'password';
      t.setAttribute('aria-pressed', 'false');
      t.setAttribute('aria-label', L('show_password'));
    }
  }

  function cleanEmail(input) {
    return input.value.trim().toLowerCase();
  }

  function cleanCode(input) {
    return input.value.replace(/\D/g, '').slice(0, 6);
  }

  // Every form of the page is checked and sent by script. The browser's own
  // submission is cancelled here, before any handler runs, so that a fault
  // in a handler can never reload the page or put a form's fields (a
  // password) into the address.
  document.addEventListener('submit', (e) => e.preventDefault(), true);

  // Runs `fn` for a form's submission; a rejected handler is swallowed so
  // that it cannot surface as an unhandled rejection.
  function onSubmit(formId, fn) {
    const form = $(formId);
    if (!form) return;
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      Promise.resolve().then(() => fn(e)).catch(() => {});
    });
  }

  // ---------------------------------------------------------------------
  // Home view. Its drawing, connect control and other-device sheet are
  // built on these pieces; `go`, the start sequence and the sign-out rely on
  // the timers and the status below.

  function renderHome() {
    $('app').setAttribute('data-status', tunnel.state === 'connecting' || tunnel.state === 'on' ? tunnel.state : 'off');
    if (tunnel.state === 'on' && view === 'home') startStats();
    else stopStats();
  }

  async function refreshMe() {
    meLoading = true;
    if (me === null) renderHome();
    try {
      const a = await KV.api('GET', '/api/me');
      me = a;
      if (a && typeof a.email === 'string') email = a.email;
    } catch (_) {
      // The old account stays shown; a 401 arrives as the signed-out event.
    }
    meLoading = false;
    renderHome();
  }

  function enterHome() {
    renderHome();
    refreshMe();
    clearInterval(meTimer);
    meTimer = setInterval(refreshMe, 60000);
  }

  function setTunnel(s) {
    if (!s || typeof s !== 'object' || !s.state) return;
    const prev = tunnel.state;
    tunnel = { state: s.state, error: s.error ? s.error : null };
    if (tunnel.state === 'off' && tunnel.error && prev !== 'off') {
      // "other_device" is answered by the other-device sheet, not a line.
      homeError = tunnel.error === 'other_device' ? '' : tunnelText(tunnel.error);
    }
    if (tunnel.state !== 'off') homeError = '';
    renderHome();
  }

  function startStats() {
    if (statsTimer) return;
    statsTimer = setInterval(pollStats, 2000);
    tickTimer = setInterval(renderStats, 1000);
    pollStats();
  }

  function stopStats() {
    clearInterval(statsTimer);
    clearInterval(tickTimer);
    statsTimer = null;
    tickTimer = null;
    stats = null;
  }

  async function pollStats() {
    let answer;
    try {
      answer = await KV.call('tunnel_stats');
    } catch (_) {
      return;
    }
    if (!statsTimer) return;
    stats = answer && typeof answer === 'object' ? answer : null;
    renderStats();
  }

  function renderStats() {
    // The figures of the connection details are drawn with the home view.
  }

  let devBack = null;

  function closeDevices() {
    const dev = $('dev');
    if (dev.hidden) return;
    dev.hidden = true;
    const back = devBack;
    devBack = null;
    focusBack(back);
  }

  // ---------------------------------------------------------------------
  // Purchase view

  let order = null;
  let pollTimer = null;

  function stopPoll() {
    clearInterval(pollTimer);
    pollTimer = null;
  }

  // ---------------------------------------------------------------------
  // Sign-in, sign-up and password reset

  let cdTimer = null;

  function stopCountdown() {
    clearInterval(cdTimer);
    cdTimer = null;
    for (const link of $$('[data-resend]')) {
      link.disabled = false;
      setLabel(link, L('resend'));
    }
  }

  function signedOut(reason) {
    stopPoll();
    stopCountdown();
    stopStats();
    clearInterval(meTimer);
    meTimer = null;
    email = null;
    me = null;
    order = null;
    homeError = '';
    tunnel = { state: 'off', error: null };
    ip = { state: 'idle', value: '', seq: ip.seq + 1 };
    go('signin');
    setErr('f-signin', reason === 'unauthorized' ? ERR.unauthorized : '');
  }

  // ---------------------------------------------------------------------
  // Settings screens. Their enter actions load their contents.

  function enterSettings() {}
  function enterEmail() {}
  function enterPassword() {}
  function loadSessions() {}
  function loadUsage() {}
  function loadOrders() {}

  // ---------------------------------------------------------------------
  // View router

  const ENTER = new Map([
    ['home', () => enterHome()],
    ['settings', () => enterSettings()],
    ['email', () => enterEmail()],
    ['password', () => enterPassword()],
    ['sessions', () => loadSessions()],
    ['usage', () => loadUsage()],
    ['orders', () => loadOrders()],
  ]);

  function go(next) {
    if (!VIEWS.includes(next)) return;
    closeDialog();
    closeDevices();
    if (view !== next) {
      if (view === 'buy') stopPoll();
      if (view === 'home') {
        clearInterval(meTimer);
        meTimer = null;
        stopStats();
      }
      if (view === 'email') stopCountdown();
    }
    view = next;
    for (const name of VIEWS) {
      const section = $('v-' + name);
      if (section) section.hidden = name !== next;
    }
    $('app').setAttribute('data-view', next);
    window.scrollTo(0, 0);
    const enter = ENTER.get(next);
    if (enter) enter();
    const input = FOCUS.has(next) ? $(FOCUS.get(next)) : null;
    if (input && input.value === '') input.focus();
  }

  // ---------------------------------------------------------------------
  // Markup hooks

  document.addEventListener('click', (e) => {
    const target = e.target instanceof Element ? e.target : null;
    if (!target) return;

    const goEl = target.closest('[data-go]');
    if (goEl) {
      e.preventDefault();
      const name = goEl.getAttribute('data-go');
      if (name === 'signup' || name === 'reset') stopCountdown();
      go(name);
      return;
    }

    const openEl = target.closest('[data-open]');
    if (openEl) {
      e.preventDefault();
      KV.call('open_url', { url: SITE_PAGE(openEl.getAttribute('data-open')) }).catch(() => {});
      return;
    }

    const toggle = target.closest('.pw-toggle');
    if (toggle) {
      const input = $(toggle.getAttribute('data-pw'));
      if (!input) return;
      const show = input.type === 'password';
      input.type = show ? 'text' : 'password';
      toggle.setAttribute('aria-pressed', show ? 'true' : 'false');
      toggle.setAttribute('aria-label', L(show ? 'hide_password' : 'show_password'));
    }
  });

  document.addEventListener('input', (e) => {
    const input = e.target;
    if (!(input instanceof HTMLInputElement) || !input.classList.contains('code-input')) return;
    const clean = cleanCode(input);
    if (input.value !== clean) input.value = clean;
    if (clean.length === 6 && (input.id === 'cd-code' || input.id === 'em-code') && input.form) {
      const form = input.form;
      const submit = submitButton(form);
      if (typeof form.requestSubmit === 'function') form.requestSubmit(submit || undefined);
      else if (submit) submit.click();
    }
  });

  $('acct').addEventListener('click', () => go('settings'));

  $('dlg-yes').addEventListener('click', () => answerDialog(true));
  $('dlg-no').addEventListener('click', () => answerDialog(false));
  $('dlg').addEventListener('mousedown', (e) => {
    if (e.target !== e.currentTarget) return;
    // The press's own default would move the focus to the body right after
    // it has been given back.
    e.preventDefault();
    closeDialog();
  });
  document.addEventListener('keydown', dialogKeys);

  // ---------------------------------------------------------------------
  // Blocked browser gestures: the page behaves as an application window.

  const BLOCKED_KEYS = new Set(['r', 'p', 'f', 'g', 'j', 'u', '+', '-', '=', '0']);

  document.addEventListener('contextmenu', (e) => {
    const target = e.target instanceof Element ? e.target : null;
    if (target && target.closest('input, textarea')) return;
    e.preventDefault();
  });

  document.addEventListener('wheel', (e) => {
    if (e.ctrlKey) e.preventDefault();
  }, { passive: false });

  document.addEventListener('keydown', (e) => {
    const key = typeof e.key === 'string' ? e.key : '';
    if (key === 'F5' || ((e.ctrlKey || e.metaKey) && BLOCKED_KEYS.has(key.toLowerCase()))) {
      e.preventDefault();
    }
  });

  // ---------------------------------------------------------------------
  // Start

  const ignore = () => {};

  function start() {
    // Without the shell's bridge this throws: the page stays on the start
    // loader, since nothing it could show would work.
    try {
      KV.call('set_lang', { lang: LANG }).then(ignore, ignore);
      KV.on('tunnel', setTunnel).then(ignore, ignore);
      KV.on('signed-out', () => {
        if (email !== null) signedOut('unauthorized');
      }).then(ignore, ignore);
    } catch (_) {
      return;
    }
    boot();
  }

  async function boot() {
    let session = { signedIn: false, email: null };
    try {
      const s = await KV.call('session');
      if (s && typeof s === 'object') session = s;
    } catch (_) {
      // Counts as signed out.
    }
    let status = null;
    try {
      status = await KV.call('tunnel_state');
    } catch (_) {
      status = null;
    }
    if (status) setTunnel(status);
    if (session.signedIn === true) {
      email = typeof session.email === 'string' ? session.email : null;
      go('home');
    } else {
      go('signin');
    }
    document.dispatchEvent(new Event('kv-ready'));
  }

  start();
})();
