// kavelstrom page logic: the shell of the page (router, dialog, busy states,
// form helpers, blocked gestures, start sequence), the code-to-text maps and
// formatters, and the views. Runs once, at the end of the body, after
// i18n.js, vendor/qrcode.js and bridge.js. Everything lives in this closure;
// the page's only globals are KV, KV_I18N and kvQr.
//
// Each view (home with the other-device sheet, the purchase, the sign-in
// views, the settings screens) keeps its state and its timers in its own
// section and ends it with a record that says what its views run when they
// are entered and left, and how the whole of it is reset at a sign-out. The
// router and the sign-out go only through those records.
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
  // The embedding step writes the build's service origin (the one whose
  // pages open_url opens) over this default in the program's copy.
  const SITE = 'https://kavelstrom.net';
  const SITE_PAGE = (path) => SITE + (AR ? '' : '/en') + path;

  const ROUTE = 'M3.75 17.5A10 10 0 0 1 13.75 7.5';
  const SVG_NS = 'http://www.w3.org/2000/svg';

  const VIEWS = ['signin', 'signup', 'code', 'reset', 'reset2', 'home', 'buy',
    'settings', 'email', 'password', 'sessions', 'usage', 'orders'];
  const FOCUS = new Map([['signin', 'si-email'], ['signup', 'su-email'], ['code', 'cd-code'],
    ['reset', 'rs-email'], ['reset2', 'r2-code']]);

  // The page's timers, in milliseconds.
  const ACCOUNT_REFRESH_MS = 60000;
  const STATS_POLL_MS = 2000;
  const CLOCK_TICK_MS = 1000;
  const NEW_ADDRESS_PAUSE_MS = 1500;
  const ORDER_POLL_MS = 5000;
  const COUNTDOWN_TICK_MS = 1000;
  const COPIED_MS = 1500;

  // The shell's own state: the current view, and the account (`email` null
  // means signed out), which only the sign-in and the sign-out reset.
  let view = null;
  let email = null;
  let me = null;

  // A view's repeating timers, by name: at most one of each runs, and the
  // view's leave and reset actions stop them by name.
  function timerSet() {
    const live = new Map();
    const stop = (name) => {
      clearInterval(live.get(name));
      live.delete(name);
    };
    return {
      every(name, ms, fn) {
        stop(name);
        live.set(name, setInterval(fn, ms));
      },
      stop,
      // The running timer of `name`, or null.
      id: (name) => (live.has(name) ? live.get(name) : null),
    };
  }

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
  // Each is made at its first use and then kept: the first view formats
  // nothing, and making all five would cost the start some 7 ms and the web
  // process some 3.5 MiB of locale data.

  function madeOnUse(make) {
    let fmt = null;
    return { format: (x) => (fmt || (fmt = make())).format(x) };
  }

  const LOCALE = AR ? 'ar-SY-u-nu-latn' : 'en-US';
  const dayFmt = madeOnUse(() => new Intl.DateTimeFormat(LOCALE, { day: 'numeric', month: 'long' }));
  const dateFmt = madeOnUse(() =>
    new Intl.DateTimeFormat(LOCALE, { day: 'numeric', month: 'long', year: 'numeric' }));
  const timeFmt = madeOnUse(() => new Intl.DateTimeFormat(LOCALE, { hour: 'numeric', minute: '2-digit' }));
  const numFmt = madeOnUse(() => new Intl.NumberFormat('en-US'));
  const usdFmt = madeOnUse(() =>
    new Intl.NumberFormat('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 }));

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

  // A day of this year as day and month; a day of another year carries its
  // year, so that it never reads as this year's.
  function dayText(d) {
    return (d.getFullYear() === new Date().getFullYear() ? dayFmt : dateFmt).format(d);
  }

  function seen(iso) {
    const d = parseIso(iso);
    if (!d) return '';
    return d.toDateString() === new Date().toDateString() ? timeFmt.format(d) : dayText(d);
  }

  function day(iso) {
    const d = parseIso(iso);
    return d ? dayText(d) : '';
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

  // An address as text that may break after each of the characters in
  // `marks` where the line is too narrow for all of it (the style sheet breaks
  // it anywhere when a piece is still too long); a copy of it is the address
  // alone. Returns the node.
  function fillBreaking(node, text, marks) {
    node.textContent = '';
    let piece = '';
    for (const ch of String(text)) {
      piece += ch;
      if (marks.includes(ch)) {
        node.append(piece, document.createElement('wbr'));
        piece = '';
      }
    }
    if (piece !== '') node.append(piece);
    return node;
  }

  const fillAddress = (node, text) => fillBreaking(node, text, ':');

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

  // Tab by the key it is: WebKitGTK hands Shift+Tab to the page as the key
  // "Unidentified" on the Tab key (keyCode 9).
  function isTab(e) {
    return e.key === 'Tab' || e.code === 'Tab' || e.keyCode === 9;
  }

  function dialogKeys(e) {
    if (!dlgAnswer) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      closeDialog();
    } else if (isTab(e)) {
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
  // Home view: the status card, the main button, the address type, the new
  // address, the balance, the connection details and the other-device sheet.
  // Its state: the tunnel status the page applied, the public address and
  // its request number, the error line, the guards of its actions, the
  // details, and the sheet's key, load number and focus to give back.

  let tunnel = { state: 'off', error: null };
  let ip = { state: 'idle', value: '', seq: 0 };
  let homeError = '';
  let connectBusy = false;
  let disconnectBusy = false;
  let newBusy = false;
  let modeBusy = false;
  let modeTarget = '';
  let meLoading = false;
  let stats = null;
  let devSelf = '';
  let devSeq = 0;
  let devBack = null;
  // "account": the refresh of the account while the view is shown;
  // "stats" and "clock": the details' poll and redraw while connected.
  const homeTimers = timerSet();

  // SVG elements have no hidden property; the attribute works for both.
  function setShown(node, on) {
    if (node) node.toggleAttribute('hidden', !on);
  }

  function asText(v) {
    return v === null || v === undefined ? '' : String(v);
  }

  function balanceKnown() {
    return me !== null && typeof me === 'object' && typeof me.balance_bytes === 'number';
  }

  function traffic(bytes) {
    const b = typeof bytes === 'number' && Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
    if (b < 1e9) return (b / 1e6).toFixed(1) + ' MB';
    return (b / 1e9).toFixed(2) + ' GB';
  }

  function clock(ms) {
    const s = Math.max(0, Math.floor(num(ms) / 1000));
    const parts = [Math.floor(s / 3600), Math.floor((s % 3600) / 60), s % 60];
    return parts.map((x) => String(x).padStart(2, '0')).join(':');
  }

  function mainButton(state, empty) {
    if (state === 'on') return ['disconnect', 'disconnect', 'secondary warn', false, disconnectBusy];
    if (state === 'connecting') return ['disconnect', 'cancel', 'secondary', false, disconnectBusy];
    if (empty) return ['topup', 'top_up', 'primary', connectBusy, false];
    return ['connect', 'connect', 'primary', connectBusy, disconnectBusy];
  }

  function renderHome() {
    const st = tunnel.state === 'connecting' || tunnel.state === 'on' ? tunnel.state : 'off';
    $('app').setAttribute('data-status', st);
    $('state').textContent = stateText(tunnel.state);

    const ipEl = $('ip');
    const waiting = ip.state === 'idle' || ip.state === 'loading';
    const ok = ip.state === 'ok';
    setShown(ipEl, !waiting);
    setShown($('ip-load'), waiting);
    fillAddress(ipEl, ok ? ip.value : '0.0.0.0');
    ipEl.classList.toggle('pending', !ok);
    ipEl.classList.toggle('long', ok && ip.value.length > 15);
    fill($('caption'), st === 'on' ? LP('caption_on', '4G') : [L('caption_off')]);

    const known = balanceKnown();
    const [action, key, style, disabled, spinning] = mainButton(st, known && me.balance_bytes <= 0);
    const main = $('main');
    main.setAttribute('data-action', action);
    setLabel(main, L(key));
    main.className = 'btn big ' + style;
    busyBtn(main, spinning);
    if (!spinning) main.disabled = disabled;

    $('note').textContent = homeError;

    for (const b of $$('#mode > button')) {
      const mode = b.getAttribute('data-mode');
      b.setAttribute('aria-pressed', me !== null && typeof me === 'object' && me.mode === mode ? 'true' : 'false');
      const spin = modeBusy && mode === modeTarget;
      busyBtn(b, spin);
      b.disabled = modeBusy || me === null;
    }

    const row = $('new');
    row.disabled = newBusy || st !== 'on';
    rowBusy(row, newBusy);

    setShown($('balance-load'), meLoading && !known);
    $('balance').textContent = known ? gb(me.balance_bytes) : '';
    $('expiry').textContent = known && me.balance_bytes > 0 && me.next_expiry ? L('until', day(me.next_expiry)) : '';

    if (st === 'on' && view === 'home') startStats();
    else stopStats();
    setShown($('details'), st === 'on' && stats !== null);
    renderStats();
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
    homeTimers.every('account', ACCOUNT_REFRESH_MS, refreshMe);
    if (ip.state === 'idle') fetchIp();
  }

  function leaveHome() {
    homeTimers.stop('account');
    stopStats();
  }

  // At a sign-out: nothing of the home view runs on, and the next entry
  // reads the address again (a read still running is dropped).
  function resetHome() {
    leaveHome();
    homeError = '';
    tunnel = { state: 'off', error: null };
    ip = { state: 'idle', value: '', seq: ip.seq + 1 };
  }

  // Only the read started last may store its result: a slow answer from
  // before a state change or a sign-out is dropped.
  async function fetchIp(keep) {
    ip.seq += 1;
    const seq = ip.seq;
    if (!keep) ip = { state: 'loading', value: '', seq };
    renderHome();
    let text = '';
    let failed = false;
    try {
      text = asText(await KV.call('public_ip')).trim();
    } catch (_) {
      failed = true;
    }
    if (ip.seq !== seq) return;
    ip = !failed && IP_RE.test(text) ? { state: 'ok', value: text, seq } : { state: 'fail', value: '', seq };
    renderHome();
  }

  function setTunnel(s) {
    if (!s || typeof s !== 'object' || !s.state) return;
    const prev = tunnel.state;
    tunnel = { state: s.state, error: s.error ? s.error : null };
    // Only the change into "off" reports: the event and the command's own
    // answer carry the same outcome, and it must be shown once.
    if (tunnel.state === 'off' && tunnel.error && prev !== 'off') {
      if (tunnel.error === 'other_device') {
        homeError = '';
        openDevices();
      } else if (tunnel.error === 'no_balance') {
        // The button turns into Top up once the account shows the empty
        // balance; a "try again" line beside it would only mislead.
        homeError = '';
        refreshMe();
      } else {
        homeError = tunnelText(tunnel.error);
      }
    }
    if (tunnel.state !== 'off') homeError = '';
    if (tunnel.state !== prev && tunnel.state !== 'connecting') fetchIp();
    renderHome();
  }

  function rejectionCode(e) {
    if (e !== null && typeof e === 'object' && hasOwn(e, 'error')) return asText(e.error);
    return asText(e);
  }

  async function connectNow() {
    if (connectBusy) return;
    homeError = '';
    connectBusy = true;
    tunnel = { state: 'connecting', error: null };
    renderHome();
    try {
      await KV.call('connect');
    } catch (e) {
      const code = rejectionCode(e);
      if (code === 'unauthorized') {
        connectBusy = false;
        signedOut('unauthorized');
        return;
      }
      if (code === 'no_balance') refreshMe();
      else if (code === 'other_device') openDevices();
      else homeError = tunnelText(code);
    }
    connectBusy = false;
    try {
      setTunnel(await KV.call('tunnel_state'));
    } catch (_) {
      renderHome();
    }
    renderHome();
  }

  async function disconnectNow() {
    disconnectBusy = true;
    renderHome();
    try {
      await KV.call('disconnect');
    } catch (_) {
      // The tunnel event reports the true state.
    }
    let s = null;
    try {
      s = await KV.call('tunnel_state');
    } catch (_) {
      s = null;
    }
    disconnectBusy = false;
    if (s && typeof s === 'object' && s.state) setTunnel(s);
    else renderHome();
  }

  function startStats() {
    if (homeTimers.id('stats')) return;
    homeTimers.every('stats', STATS_POLL_MS, pollStats);
    homeTimers.every('clock', CLOCK_TICK_MS, renderStats);
    pollStats();
  }

  function stopStats() {
    homeTimers.stop('stats');
    homeTimers.stop('clock');
    stats = null;
  }

  async function pollStats() {
    let answer;
    let failed = false;
    try {
      answer = await KV.call('tunnel_stats');
    } catch (_) {
      failed = true;
    }
    // Stopped while the call ran: the answer belongs to a closed view.
    if (!homeTimers.id('stats')) return;
    if (!failed) stats = answer && typeof answer === 'object' ? answer : null;
    setShown($('details'), tunnel.state === 'on' && stats !== null);
    renderStats();
  }

  function renderStats() {
    if (stats === null) return;
    const at = stats.connected_at_ms;
    $('uptime').textContent = at ? clock(Date.now() - num(at)) : '00:00:00';
    $('st-rx').textContent = traffic(stats.rx_bytes);
    $('st-tx').textContent = traffic(stats.tx_bytes);
  }

  // ---- The other-device sheet

  function connectionsPath() {
    const id = devSelf.replace(/^device:/, '');
    return id === '' ? '/api/connections' : '/api/connections?device=' + encodeURIComponent(id);
  }

  function addLabel(price) {
    const p = typeof price === 'number' && Number.isFinite(price) && price > 0 ? price : 1;
    setLabel($('dev-add'), L('add_device', '$' + numFmt.format(p)));
  }

  // This computer's own connection is never offered for release.
  function otherConnections(list) {
    const active = list && typeof list === 'object' && Array.isArray(list.active) ? list.active : [];
    return active.filter((c) => c && typeof c === 'object' && typeof c.key === 'string'
      && c.key !== '' && c.key !== devSelf);
  }

  function connectionRow(c) {
    const proxy = c.kind === 'proxy';
    const row = el('div', 'row');
    row.appendChild(icon(proxy ? 'ic-globe' : 'ic-monitor', 'lead'));
    const main = el('div', 'row-main');
    const given = asText(c.name);
    const name = given === '' ? L(proxy ? 'src_proxy' : 'src_device') : given;
    main.appendChild(el('bdi', AR ? 'session-name rtl' : 'session-name', sessionName(name)));
    const addr = asText(c.ip);
    if (addr !== '') main.appendChild(fillAddress(el('bdi', 'ip'), addr));
    row.appendChild(main);
    return row;
  }

  function devButtons(working) {
    const free = $('dev-free');
    busyBtn(free, working);
    free.disabled = working;
    $('dev-add').disabled = working;
  }

  async function readDeviceKey() {
    devSelf = asText(await KV.call('device_key'));
  }

  async function openDevices() {
    const dev = $('dev');
    if (!dev.hidden) return;
    closeDialog();
    devSeq += 1;
    const seq = devSeq;
    const list = $('dev-list');
    list.hidden = true;
    list.textContent = '';
    $('dev-err').textContent = '';
    $('dev-load').hidden = false;
    devButtons(false);
    addLabel(1);
    devBack = document.activeElement;
    dev.hidden = false;
    $('dev-close').focus();

    let answer = null;
    try {
      await readDeviceKey();
      answer = await KV.api('GET', connectionsPath());
    } catch (_) {
      answer = null;
    }
    if (devSeq !== seq || dev.hidden) return;
    $('dev-load').hidden = true;
    if (answer && typeof answer === 'object' && answer.price_usd_month !== null
      && answer.price_usd_month !== undefined) {
      addLabel(answer.price_usd_month);
    }
    const others = otherConnections(answer);
    for (const c of others) list.appendChild(connectionRow(c));
    list.hidden = others.length === 0;
  }

  function closeDevices() {
    const dev = $('dev');
    if (dev.hidden) return;
    devSeq += 1;
    dev.hidden = true;
    const back = devBack;
    devBack = null;
    focusBack(back);
  }

  const isNetwork = (e) => e === 'network' || (e !== null && typeof e === 'object' && e.error === 'network');

  // Only an unreachable service stops the switch. Anything else (no key, a
  // service without the one-device rule answering 404, a connection already
  // gone) goes on to the connect, whose own check decides.
  async function freeAndConnect() {
    $('dev-err').textContent = '';
    devButtons(true);
    try {
      if (devSelf === '') {
        try {
          await readDeviceKey();
        } catch (e) {
          if (isNetwork(e)) throw e;
        }
      }
      let list = null;
      try {
        list = await KV.api('GET', connectionsPath());
      } catch (e) {
        if (isNetwork(e)) throw e;
      }
      const keys = otherConnections(list).map((c) => c.key);
      await Promise.all(keys.map((key) => KV.api('POST', '/api/connections/release', { key })
        .catch((e) => {
          if (isNetwork(e)) throw e;
        })));
    } catch (e) {
      if (isNetwork(e)) {
        devButtons(false);
        $('dev-err').textContent = ERR.network;
        return;
      }
    }
    devButtons(false);
    closeDevices();
    if (view !== 'home') go('home');
    connectNow();
  }

  // The sheet is modal: while it is open its keys hold wherever the focus
  // is, also on the page's body after a click on its title or list.
  function sheetKeys(e) {
    if ($('dev').hidden || dlgAnswer) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      closeDevices();
      return;
    }
    if (!isTab(e)) return;
    e.preventDefault();
    const ring = ['dev-close', 'dev-free', 'dev-add'].map($).filter((b) => b && !b.disabled);
    if (ring.length === 0) return;
    const at = ring.indexOf(document.activeElement);
    const step = e.shiftKey ? -1 : 1;
    const next = at < 0 ? ring[0] : ring[(at + step + ring.length) % ring.length];
    next.focus();
  }

  document.addEventListener('keydown', sheetKeys);
  $('dev').addEventListener('mousedown', (e) => {
    if (e.target !== e.currentTarget) return;
    e.preventDefault();
    closeDevices();
  });
  $('dev-close').addEventListener('click', () => closeDevices());
  $('dev-free').addEventListener('click', () => { freeAndConnect(); });
  $('dev-add').addEventListener('click', () => {
    KV.call('open_url', { url: SITE_PAGE('/account/') + '#devices' }).catch(() => {});
    closeDevices();
  });

  // ---- Buttons of the view

  $('main').addEventListener('click', () => {
    const action = $('main').getAttribute('data-action');
    if (action === 'topup') {
      openBuy();
      return;
    }
    homeError = '';
    if (action === 'connect') connectNow();
    else if (action === 'disconnect') disconnectNow();
  });

  async function changeMode(mode) {
    if (me === null || typeof me !== 'object' || mode === me.mode || modeBusy) return;
    modeBusy = true;
    modeTarget = mode;
    homeError = '';
    renderHome();
    try {
      const a = await KV.api('PUT', '/api/address', { mode });
      if (me !== null && typeof me === 'object') me.mode = a && typeof a.mode === 'string' ? a.mode : mode;
    } catch (e) {
      homeError = isNetwork(e) ? ERR.network : ERR.mode_invalid;
    }
    modeBusy = false;
    renderHome();
  }

  for (const b of $$('#mode > button')) {
    b.addEventListener('click', () => { changeMode(b.getAttribute('data-mode')); });
  }

  const pause = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

  async function newAddress() {
    if (newBusy || tunnel.state !== 'on') return;
    newBusy = true;
    homeError = '';
    renderHome();
    try {
      await KV.api('POST', '/api/address/new');
      // The service needs a moment before the new exit address answers.
      await pause(NEW_ADDRESS_PAUSE_MS);
      await fetchIp(true);
    } catch (e) {
      homeError = msg(e);
    }
    newBusy = false;
    renderHome();
  }

  $('new').addEventListener('click', () => { newAddress(); });
  $('topup').addEventListener('click', () => openBuy());

  const HOME = Object.freeze({
    enter: { home: enterHome },
    leave: { home: leaveHome },
    reset: resetHome,
    timers: homeTimers,
    // What the page tests read and call.
    seam: {
      state: () => ({ tunnel, homeError }),
      traffic, clock, openDevices, connectionsPath,
    },
  });

  // ---------------------------------------------------------------------
  // Purchase view: amount, payment method, payment with its QR code, and
  // the paid panel.

  let buyGb = 5;
  let methods = null;
  let methodChoice = '';
  let order = null;
  let buyFrom = 'home';
  let lastStatus = null;
  const paidShown = new Set();
  // The display shown (1, 2, 3 or "paid") and a number raised at every
  // change of it: an answer that comes back after the display has changed
  // belongs to a screen the user has left.
  let buyAt = 0;
  let buySeq = 0;
  const copyValues = new Map();
  const copyTimers = new Map();
  // "poll": the order's status while the view is shown.
  const buyTimers = timerSet();

  function openBuy(resume, from) {
    order = resume && typeof resume === 'object' ? resume : null;
    buyFrom = from || 'home';
    if (view !== 'buy') go('buy');
    buyStep(order ? 3 : 1);
  }

  function buyStep(n) {
    buySeq += 1;
    buyAt = n;
    for (const i of [1, 2, 3]) setShown($('step-' + i), i === n);
    setShown($('paid'), false);
    const step = $('step');
    setShown(step, true);
    step.setAttribute('data-step', String(n));
    $('step-no').textContent = L('step_of', n);
    $('step-name').textContent = STEP_NAMES[n - 1];
    window.scrollTo(0, 0);
    if (n !== 3) stopPoll();
    if (n === 1) {
      renderGb();
    } else if (n === 2) {
      loadMethods();
    } else {
      $('reference').value = '';
      $('tx').value = '';
      setErr('f-ref', '');
      setErr('f-tx', '');
      setShown($('f-tx'), false);
      $('tx-toggle').setAttribute('aria-expanded', 'false');
      renderOrder();
    }
  }

  function renderGb() {
    for (const b of $$('#gb > button')) {
      b.setAttribute('aria-pressed', Number(b.getAttribute('data-gb')) === buyGb ? 'true' : 'false');
    }
    $('total').textContent = usd(buyGb * PRICE);
  }

  async function loadMethods() {
    const seq = buySeq;
    const err = $('s2-err');
    const next = $('s2-next');
    const list = $('methods');
    err.textContent = '';
    next.disabled = true;
    setShown(list, false);
    setShown($('methods-load'), true);
    let answer = null;
    let failure = null;
    try {
      answer = await KV.api('GET', '/api/payment-methods');
    } catch (e) {
      failure = e;
    }
    if (seq !== buySeq) return;
    setShown($('methods-load'), false);
    if (failure) {
      err.textContent = msg(failure);
      return;
    }
    methods = Object.create(null);
    list.textContent = '';
    const inputs = [];
    for (const m of Array.isArray(answer) ? answer : []) {
      if (!m || typeof m !== 'object' || m.available !== true || typeof m.method !== 'string') continue;
      if (!hasOwn(METHOD, m.method) || hasOwn(methods, m.method)) continue;
      methods[m.method] = m;
      const row = el('label', 'row choice');
      const input = el('input');
      input.type = 'radio';
      input.name = 'method';
      input.value = m.method;
      row.append(input, logo(m.method));
      list.appendChild(row);
      inputs.push(input);
    }
    if (inputs.length === 0) {
      err.textContent = ERR.no_methods;
      return;
    }
    setShown(list, true);
    (inputs.find((i) => i.value === methodChoice) || inputs[0]).checked = true;
    next.disabled = false;
  }

  function chosen() {
    const input = $$('#methods input[name="method"]').find((i) => i.checked);
    return input ? input.value : '';
  }

  // A method that takes dollars among other currencies is paid in dollars;
  // otherwise the service uses the method's own currency.
  function orderBody(method) {
    const body = { gb: buyGb, method };
    const m = methods && hasOwn(methods, method) ? methods[method] : null;
    const currencies = m && Array.isArray(m.currencies) ? m.currencies : [];
    if (currencies.length > 1 && currencies.includes('USD')) body.currency = 'USD';
    return body;
  }

  async function createOrder() {
    const err = $('s2-err');
    const method = chosen();
    if (method === '') {
      err.textContent = ERR.method_invalid;
      return;
    }
    methodChoice = method;
    err.textContent = '';
    const next = $('s2-next');
    const prev = $('s2-prev');
    busyBtn(next, true);
    prev.disabled = true;
    const seq = buySeq;
    try {
      const created = await KV.api('POST', '/api/orders', orderBody(method));
      if (seq === buySeq && view === 'buy') {
        order = created;
        lastStatus = 'new';
        buyStep(3);
      }
    } catch (e) {
      if (seq === buySeq && view === 'buy') err.textContent = msg(e);
    }
    busyBtn(next, false);
    next.disabled = false;
    prev.disabled = false;
  }

  function setValue(id, shown, copied) {
    $(id).textContent = asText(shown);
    copyValues.set(id, copied === undefined ? asText(shown) : asText(copied));
  }

  function drawQr(text) {
    const q = kvQr(text);
    const size = q.size;
    const n = size + 4;
    let d = '';
    for (let r = 0; r < size; r += 1) {
      let c = 0;
      while (c < size) {
        if (!q.dark(r, c)) {
          c += 1;
          continue;
        }
        let len = 1;
        while (c + len < size && q.dark(r, c + len)) len += 1;
        d += 'M' + (c + 2) + ' ' + (r + 2) + 'h' + len + 'v1h-' + len + 'z';
        c += len;
      }
    }
    $('qr').setAttribute('viewBox', '0 0 ' + n + ' ' + n);
    $('qr-path').setAttribute('d', d);
  }

  function clearQr() {
    $('qr').setAttribute('viewBox', '0 0 1 1');
    $('qr-path').setAttribute('d', '');
  }

  const present = (v) => v !== null && v !== undefined && v !== '';

  function minutesLeft(expires) {
    const end = parseIso(expires);
    if (!end) return 0;
    return Math.max(0, Math.round((end.getTime() - Date.now()) / 60000));
  }

  function renderUsdt(pay) {
    const address = asText(pay.address);
    if (copyValues.get('u-address') !== address) {
      // A symbol that cannot be made (an address too long for any version)
      // leaves an empty tile; the texts below are still this order's.
      try {
        if (address === '') clearQr();
        else drawQr(address);
      } catch (_) {
        clearQr();
      }
    }
    setValue('u-amount', transfer(pay.amount, 'USDT'), asText(pay.amount));
    setValue('u-network', present(pay.network) ? pay.network : 'BEP20');
    setValue('u-address', address);
  }

  function renderWallet(o, pay) {
    $('w-to-label').textContent = L(o.method === 'syriatel' ? 'to_syriatel' : 'to_shamcash');
    const currency = present(pay.currency) ? pay.currency : o.currency;
    const amount = present(pay.amount) ? pay.amount : o.amount;
    const box = $('w-amount');
    box.textContent = '';
    box.appendChild(el('bdi', AR && currency === 'SYP' ? 'rtl' : '', transfer(amount, currency)));
    copyValues.set('w-amount', asText(amount));
    setValue('w-to', pay.to);
    const name = present(pay.name) ? asText(pay.name) : '';
    $('w-name').textContent = name;
    setShown($('w-name-row'), name !== '');
  }

  function pendingText(o, usdt) {
    const parts = [];
    if (num(o.wallet_usd) > 0) parts.push(...LP('pay_got', usd(o.wallet_usd), usd(o.amount_usd)));
    parts.push((usdt ? L('pay_auto') : '') + L('pay_left', minutesLeft(o.expires_at)));
    return parts;
  }

  function renderOrder() {
    if (!order || typeof order !== 'object') {
      buyStep(1);
      return;
    }
    const o = order;
    const usdt = o.method === 'usdt';
    const pay = o.pay && typeof o.pay === 'object' ? o.pay : null;
    const status = asText(o.status);
    const open = status === 'pending' || status === 'review';
    setShown($('pay-usdt'), usdt && pay !== null);
    setShown($('pay-wallet'), pay !== null && !usdt);
    if (pay && usdt) renderUsdt(pay);
    if (pay && !usdt) renderWallet(o, pay);
    setShown($('f-ref'), status === 'pending' && !usdt);
    setShown($('tx-box'), status === 'pending' && usdt);
    setShown($('s3-new'), status === 'expired');
    const state = $('pay-state');
    state.className = 'pay-state st-' + status;
    setShown(state.querySelector('.pay-wait'), open);

    const textEl = $('pay-text');
    const checking = o.transfer && typeof o.transfer === 'object' ? o.transfer : {};
    let paid = false;
    if (status === 'paid') {
      fill(textEl, LP('pay_paid', asText(o.gb) + ' GB'));
      stopPoll();
      if (lastStatus !== null && lastStatus !== 'paid' && !paidShown.has(o.id)) {
        paidShown.add(o.id);
        paid = true;
      }
    } else if (status === 'expired') {
      textEl.textContent = L('pay_expired');
      stopPoll();
    } else if (status === 'review') {
      const later = checking.reason === 'provider_error' || checking.reason === 'unknown_result';
      textEl.textContent = L(later ? 'pay_retry' : 'pay_review');
    } else if (checking.state === 'checking') {
      textEl.textContent = L('pay_checking');
    } else {
      fill(textEl, pendingText(o, usdt));
    }
    lastStatus = status;
    if (paid) showPaid();
    if (open) startPoll();
  }

  async function showPaid() {
    const o = order;
    buySeq += 1;
    buyAt = 'paid';
    for (const i of [1, 2, 3]) setShown($('step-' + i), false);
    setShown($('step'), false);
    fill($('paid-title'), LP('paid_title', asText(o.gb) + ' GB'));
    const balance = $('paid-balance');
    balance.textContent = '';
    setShown(balance, false);
    setShown($('paid-wait'), true);
    setShown($('paid'), true);
    $('paid-ok').focus();
    await refreshMe();
    setShown($('paid-wait'), false);
    setShown(balance, true);
    if (me && typeof me === 'object' && typeof me.balance_bytes === 'number') {
      fill(balance, LP('paid_balance', gb(me.balance_bytes)));
    }
  }

  function orderPath(id, tail) {
    return '/api/orders/' + encodeURIComponent(asText(id)) + (tail || '');
  }

  // Whether step 3 still shows the order `id` that a request of sequence
  // `seq` was made for. Anything else (another order, another step or view)
  // must not reach the screen or restart the poll.
  function stillShown(seq, id) {
    return seq === buySeq && buyAt === 3 && view === 'buy' && order !== null && typeof order === 'object'
      && order.id === id;
  }

  const sameOrder = (answer, id) => answer !== null && typeof answer === 'object' && answer.id === id;

  function startPoll() {
    if (buyTimers.id('poll') || view !== 'buy') return;
    buyTimers.every('poll', ORDER_POLL_MS, pollOrder);
  }

  function stopPoll() {
    buyTimers.stop('poll');
  }

  // An order from the orders list, shown at its payment step: its status
  // counts as seen, so that only a change from it shows the paid panel.
  function resumeOrder(o, from) {
    lastStatus = o.status;
    openBuy(o, from);
  }

  async function pollOrder() {
    if (!order || typeof order !== 'object' || view !== 'buy') {
      stopPoll();
      return;
    }
    const id = order.id;
    const seq = buySeq;
    let fresh;
    try {
      fresh = await KV.api('GET', orderPath(id));
    } catch (_) {
      return;
    }
    if (!stillShown(seq, id) || !sameOrder(fresh, id)) return;
    order = fresh;
    renderOrder();
  }

  async function sendReference() {
    setErr('f-ref', '');
    const input = $('reference');
    const value = input.value.trim();
    if (value === '') {
      setErr('f-ref', ERR.reference_invalid);
      input.focus();
      return;
    }
    if (!order || typeof order !== 'object') return;
    const id = order.id;
    const seq = buySeq;
    busy('f-ref', true);
    let answer;
    try {
      answer = await KV.api('POST', orderPath(id, '/reference'), { reference: value });
    } catch (e) {
      busy('f-ref', false);
      if (stillShown(seq, id)) setErr('f-ref', msg(e));
      return;
    }
    busy('f-ref', false);
    if (!stillShown(seq, id) || !sameOrder(answer, id)) return;
    order = answer;
    renderOrder();
    const t = answer.transfer;
    if (t && typeof t === 'object' && t.state === 'rejected') {
      setErr('f-ref', reasonText(t.reason));
      input.select();
    } else {
      input.value = '';
    }
  }

  async function sendTx() {
    setErr('f-tx', '');
    const input = $('tx');
    const value = input.value.trim();
    if (value === '') {
      setErr('f-tx', ERR.tx_invalid);
      input.focus();
      return;
    }
    if (!order || typeof order !== 'object') return;
    const id = order.id;
    const seq = buySeq;
    busy('f-tx', true);
    let answer;
    try {
      answer = await KV.api('POST', orderPath(id, '/tx'), { tx_hash: value });
    } catch (e) {
      busy('f-tx', false);
      if (stillShown(seq, id)) setErr('f-tx', msg(e));
      return;
    }
    busy('f-tx', false);
    if (!stillShown(seq, id)) return;
    const a = answer !== null && typeof answer === 'object' ? answer : {};
    if (a.order !== null && typeof a.order === 'object') {
      if (!sameOrder(a.order, id)) return;
      order = a.order;
    }
    renderOrder();
    if (present(a.state) && a.state !== 'ok') setErr('f-tx', txText(a.state));
    else input.value = '';
  }

  async function writeClipboard(text) {
    try {
      await navigator.clipboard.writeText(text);
      return true;
    } catch (_) {
      // No asynchronous clipboard here: the document's copy command.
    }
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.top = '0';
    area.style.left = '0';
    area.style.opacity = '0';
    document.body.appendChild(area);
    area.select();
    let ok = false;
    try {
      ok = document.execCommand('copy') === true;
    } catch (_) {
      ok = false;
    }
    area.remove();
    return ok;
  }

  function copyDone(btn, on) {
    btn.classList.toggle('done', on);
    const use = btn.querySelector('use');
    if (use) use.setAttribute('href', on ? '#ic-check' : '#ic-copy');
    if (on) {
      btn.setAttribute('aria-label', L('copied'));
      btn.setAttribute('title', L('copied'));
    } else {
      btn.setAttribute('aria-label', L(btn.getAttribute('data-i18n-aria')));
      btn.removeAttribute('title');
    }
  }

  async function copyValue(btn) {
    const id = btn.getAttribute('data-copy');
    const target = id ? $(id) : null;
    if (!target) return;
    const value = copyValues.get(id) || target.textContent;
    const back = document.activeElement;
    const ok = await writeClipboard(value);
    focusBack(back);
    if (!ok) return;
    copyDone(btn, true);
    clearTimeout(copyTimers.get(btn));
    copyTimers.set(btn, setTimeout(() => {
      copyTimers.delete(btn);
      copyDone(btn, false);
    }, COPIED_MS));
  }

  for (const b of $$('#gb > button')) {
    b.addEventListener('click', () => {
      buyGb = Number(b.getAttribute('data-gb'));
      renderGb();
    });
  }
  $('methods').addEventListener('change', (e) => {
    const input = e.target;
    if (input instanceof HTMLInputElement && input.name === 'method' && input.checked) methodChoice = input.value;
  });
  $('s1-next').addEventListener('click', () => {
    order = null;
    buyStep(2);
  });
  $('s2-prev').addEventListener('click', () => buyStep(1));
  $('s2-next').addEventListener('click', () => { createOrder(); });
  $('s3-new').addEventListener('click', () => {
    order = null;
    buyStep(1);
  });
  $('buy-close').addEventListener('click', () => go(buyFrom));
  $('paid-ok').addEventListener('click', () => go('home'));
  $('tx-toggle').addEventListener('click', () => {
    const form = $('f-tx');
    const open = form.hidden;
    setShown(form, open);
    $('tx-toggle').setAttribute('aria-expanded', open ? 'true' : 'false');
    if (open) $('tx').focus();
  });
  onSubmit('f-ref', sendReference);
  onSubmit('f-tx', sendTx);
  for (const b of $$('#v-buy .copy')) b.addEventListener('click', () => { copyValue(b); });

  const BUY = Object.freeze({
    enter: {},
    leave: { buy: stopPoll },
    reset() {
      stopPoll();
      order = null;
    },
    timers: buyTimers,
    seam: {
      state: () => ({ order, lastStatus, buyGb, methodChoice }),
      setLastStatus(s) { lastStatus = s; },
      openBuy, drawQr,
    },
  });

  // ---------------------------------------------------------------------
  // Sign-in, sign-up and password reset. Their state: the sign-up waiting
  // for its code, where the reset was opened from and its address, and the
  // one resend countdown of the page (of a sign-up, a reset or the e-mail
  // change), which survives moves among the sign-in views.

  let pendingSignup = null;
  let resetFrom = 'signin';
  let resetEmail = '';
  let cdKind = '';
  // "countdown": the resend countdown's tick.
  const authTimers = timerSet();

  // The form whose message line a resend link writes to.
  const RESEND_FORM = Object.freeze({ signup: 'f-code', reset: 'f-reset2', email: 'f-email2' });
  const PASSWORD_FIELDS = ['si-password', 'su-password', 'r2-password', 'cp-current', 'np-password', 'em-password'];

  function resendLink(kind) {
    return $$('[data-resend]').find((l) => l.getAttribute('data-resend') === kind) || null;
  }

  function mmss(seconds) {
    const s = seconds % 60;
    return Math.floor(seconds / 60) + ':' + (s < 10 ? '0' : '') + s;
  }

  function stopCountdown() {
    authTimers.stop('countdown');
    cdKind = '';
    for (const link of $$('[data-resend]')) {
      link.disabled = false;
      setLabel(link, L('resend'));
    }
  }

  function countdown(kind, seconds) {
    stopCountdown();
    const link = resendLink(kind);
    let left = Math.max(0, Math.ceil(num(seconds)));
    const tick = () => {
      if (left <= 0) {
        stopCountdown();
        return;
      }
      if (link) {
        link.disabled = true;
        setLabel(link, L('resend_in', mmss(left)));
      }
      left -= 1;
    };
    cdKind = kind;
    tick();
    if (cdKind === kind) authTimers.every('countdown', COUNTDOWN_TICK_MS, tick);
  }

  // A form that stops waiting enables all its buttons again; a resend link
  // that is counting down stays disabled.
  function formWait(formId, on, btn) {
    busy(formId, on, btn);
    if (on || !cdKind) return;
    const link = resendLink(cdKind);
    if (link) link.disabled = true;
  }

  function retryWait(e) {
    return num(e && e.retry_after) > 0 ? e.retry_after : RESEND;
  }

  function answerEmail(a, fallback) {
    return a && typeof a.email === 'string' && a.email !== '' ? a.email : fallback;
  }

  function focusOn(id) {
    const input = $(id);
    if (input) input.focus();
  }

  function pick(id) {
    const input = $(id);
    if (!input) return;
    input.focus();
    input.select();
  }

  function setSentTo(viewName, addr) {
    for (const slot of $$('[data-email]', $('v-' + viewName))) fillBreaking(slot, addr, '@.');
  }

  function badPassword(p) {
    return p.length < 8 || p.length > 128;
  }

  // One code request: the form waits with the loader in `btn`; a sent code
  // starts the resend countdown, and so does a resend that the service
  // refuses for its rate limit.
  async function sendCode(formId, btn, o) {
    setErr(formId, '');
    formWait(formId, true, btn);
    try {
      await KV.api('POST', o.path, o.body);
    } catch (e) {
      formWait(formId, false, btn);
      setErr(formId, msg(e, o.account));
      if (formId === RESEND_FORM[o.kind] && e && e.error === 'rate_limited') countdown(o.kind, retryWait(e));
      return false;
    }
    formWait(formId, false, btn);
    countdown(o.kind, RESEND);
    return true;
  }

  function sendSignup(formId, btn) {
    const p = pendingSignup;
    return sendCode(formId, btn, {
      path: '/api/auth/signup', body: { email: p.email, password: p.password }, kind: 'signup', account: false,
    });
  }

  function sendReset(formId, btn) {
    return sendCode(formId, btn, {
      path: '/api/auth/reset', body: { email: resetEmail }, kind: 'reset', account: false,
    });
  }

  function signedIn(addr, next) {
    if (typeof addr === 'string' && addr !== '') email = addr;
    me = null;
    for (const id of PASSWORD_FIELDS) {
      const input = $(id);
      if (input) input.value = '';
    }
    hidePasswords(document);
    go(next || 'home');
  }

  // Every view is reset through its own record (VIEW_PARTS, under the
  // router); then the page is signed out and shows the sign-in view.
  function signedOut(reason) {
    for (const part of VIEW_PARTS) part.reset();
    email = null;
    me = null;
    go('signin');
    setErr('f-signin', reason === 'unauthorized' ? ERR.unauthorized : '');
  }

  function openReset(from, addr) {
    resetFrom = from;
    $('rs-email').value = addr || '';
    setErr('f-reset', '');
    stopCountdown();
    go('reset');
  }

  onSubmit('f-signin', async () => {
    setErr('f-signin', '');
    const addr = cleanEmail($('si-email'));
    const password = $('si-password').value;
    if (addr === '' || password === '') {
      setErr('f-signin', ERR.fields);
      return;
    }
    if (!EMAIL_RE.test(addr)) {
      setErr('f-signin', ERR.email_invalid);
      focusOn('si-email');
      return;
    }
    formWait('f-signin', true);
    let a;
    try {
      a = await KV.api('POST', '/api/auth/password', { email: addr, password });
    } catch (e) {
      formWait('f-signin', false);
      setErr('f-signin', msg(e));
      pick('si-password');
      return;
    }
    formWait('f-signin', false);
    signedIn(answerEmail(a, addr));
  });

  $('si-signup').addEventListener('click', () => {
    const su = $('su-email');
    if (su.value === '') su.value = $('si-email').value.trim();
    setErr('f-signup', '');
    stopCountdown();
    go('signup');
  });

  $('si-forgot').addEventListener('click', () => openReset('signin', cleanEmail($('si-email'))));

  onSubmit('f-signup', async () => {
    setErr('f-signup', '');
    const addr = cleanEmail($('su-email'));
    const password = $('su-password').value;
    if (!EMAIL_RE.test(addr)) {
      setErr('f-signup', ERR.email_invalid);
      focusOn('su-email');
      return;
    }
    if (badPassword(password)) {
      setErr('f-signup', ERR.password_weak);
      focusOn('su-password');
      return;
    }
    pendingSignup = { email: addr, password };
    if (!(await sendSignup('f-signup'))) return;
    setSentTo('code', addr);
    $('cd-code').value = '';
    setErr('f-code', '');
    go('code');
  });

  onSubmit('f-code', async () => {
    setErr('f-code', '');
    const code = cleanCode($('cd-code'));
    if (code.length !== 6) {
      setErr('f-code', ERR.code_invalid);
      focusOn('cd-code');
      return;
    }
    if (!pendingSignup) {
      go('signup');
      return;
    }
    const pending = pendingSignup;
    formWait('f-code', true);
    let a;
    try {
      a = await KV.api('POST', '/api/auth/signup/verify', { email: pending.email, code });
    } catch (e) {
      formWait('f-code', false);
      if (e && e.error === 'email_taken') {
        stopCountdown();
        go('signup');
        setErr('f-signup', msg(e));
        return;
      }
      setErr('f-code', msg(e));
      pick('cd-code');
      return;
    }
    formWait('f-code', false);
    pendingSignup = null;
    stopCountdown();
    signedIn(answerEmail(a, pending.email), 'home');
    // A new account has no balance yet: the purchase comes first.
    openBuy();
  });

  $('reset-back').addEventListener('click', () => {
    go(resetFrom === 'password' && email !== null ? 'password' : 'signin');
  });

  onSubmit('f-reset', async () => {
    setErr('f-reset', '');
    const addr = cleanEmail($('rs-email'));
    if (!EMAIL_RE.test(addr)) {
      setErr('f-reset', ERR.email_invalid);
      focusOn('rs-email');
      return;
    }
    resetEmail = addr;
    if (!(await sendReset('f-reset'))) return;
    setSentTo('reset2', addr);
    $('r2-code').value = '';
    $('r2-password').value = '';
    setErr('f-reset2', '');
    go('reset2');
  });

  onSubmit('f-reset2', async () => {
    setErr('f-reset2', '');
    const code = cleanCode($('r2-code'));
    const password = $('r2-password').value;
    if (code.length !== 6) {
      setErr('f-reset2', ERR.code_invalid);
      focusOn('r2-code');
      return;
    }
    if (badPassword(password)) {
      setErr('f-reset2', ERR.password_weak);
      focusOn('r2-password');
      return;
    }
    const addr = resetEmail;
    formWait('f-reset2', true);
    let a;
    try {
      a = await KV.api('POST', '/api/auth/reset/confirm', { email: addr, code, password });
    } catch (e) {
      formWait('f-reset2', false);
      setErr('f-reset2', msg(e));
      if (e && e.error === 'password_weak') focusOn('r2-password');
      else pick('r2-code');
      return;
    }
    formWait('f-reset2', false);
    stopCountdown();
    signedIn(answerEmail(a, addr));
  });

  async function resendCode(link) {
    const kind = link.getAttribute('data-resend');
    const formId = RESEND_FORM[kind];
    let sent = false;
    if (kind === 'signup' && pendingSignup) sent = await sendSignup(formId, link);
    else if (kind === 'reset' && resetEmail !== '') sent = await sendReset(formId, link);
    else if (kind === 'email') sent = await resendEmailCode(formId, link);
    if (sent) setErr(formId, L('resent'), true);
  }

  for (const link of $$('[data-resend]')) {
    link.addEventListener('click', () => { resendCode(link).catch(() => {}); });
  }

  const AUTH = Object.freeze({
    // The sign-in views run nothing on entering or leaving; the router
    // focuses their first empty input (FOCUS).
    enter: {},
    leave: {},
    reset: stopCountdown,
    timers: authTimers,
    seam: {},
  });

  // ---------------------------------------------------------------------
  // Settings screens. Their enter actions load their contents. Their state:
  // whether the version is shown, the e-mail change waiting for its code,
  // and the usage period with its load number.

  let versionShown = false;
  let pendingEmail = null;
  let usageDays = 30;
  let usageSeq = 0;

  async function enterSettings() {
    $('who').textContent = email || '';
    const sw = $('autostart');
    sw.disabled = true;
    try {
      sw.checked = (await KV.call('autostart_get')) === true;
      sw.disabled = false;
    } catch (_) {
      // Without an answer the switch cannot say anything true.
    }
    if (versionShown) return;
    try {
      const v = await KV.call('app_version');
      $('version').textContent = L('version', v);
      versionShown = true;
    } catch (_) {
      // Asked again at the next entry.
    }
  }

  $('autostart').addEventListener('change', async () => {
    const sw = $('autostart');
    const want = sw.checked;
    sw.disabled = true;
    try {
      sw.checked = (await KV.call('autostart_set', { on: want })) === true;
    } catch (_) {
      sw.checked = !want;
    }
    sw.disabled = false;
  });

  async function signOut(btn) {
    const yes = await ask({ title: L('sign_out_q'), text: L('sign_out_text'), action: L('sign_out'), danger: true });
    if (!yes) return;
    const b = btn || $('logout');
    busyBtn(b, true);
    try {
      await KV.call('sign_out');
    } catch (_) {
      // The core drops its session either way.
    }
    busyBtn(b, false);
    b.disabled = false;
    signedOut();
  }

  $('logout').addEventListener('click', () => { signOut().catch(() => {}); });

  // ---- Password

  function enterPassword() {
    $('cp-current').value = '';
    $('np-password').value = '';
    hidePasswords($('f-password'));
    setErr('f-password', '');
    focusOn('cp-current');
  }

  onSubmit('f-password', async () => {
    setErr('f-password', '');
    const current = $('cp-current').value;
    const password = $('np-password').value;
    if (current === '') {
      setErr('f-password', L('enter_current'));
      focusOn('cp-current');
      return;
    }
    if (badPassword(password)) {
      setErr('f-password', ERR.password_weak);
      focusOn('np-password');
      return;
    }
    formWait('f-password', true);
    try {
      await KV.api('PUT', '/api/me/password', { current, password });
      $('cp-current').value = '';
      $('np-password').value = '';
      hidePasswords($('f-password'));
      setErr('f-password', L('password_changed'), true);
    } catch (e) {
      if (e && e.error === 'password_invalid') {
        setErr('f-password', L('current_wrong'));
        pick('cp-current');
      } else {
        setErr('f-password', msg(e, true));
      }
    }
    formWait('f-password', false);
  });

  $('cp-forgot').addEventListener('click', () => openReset('password', email || ''));

  // ---- E-mail change

  function emailStep(n) {
    $('f-email').hidden = n !== 1;
    $('f-email2').hidden = n !== 2;
    focusOn(n === 1 ? 'em-email' : 'em-code');
  }

  function enterEmail() {
    pendingEmail = null;
    for (const id of ['em-email', 'em-password', 'em-code']) $(id).value = '';
    hidePasswords($('f-email'));
    setErr('f-email', '');
    setErr('f-email2', '');
    emailStep(1);
  }

  $('email-back').addEventListener('click', () => {
    if ($('f-email2').hidden) {
      go('settings');
      return;
    }
    stopCountdown();
    setErr('f-email', '');
    emailStep(1);
  });

  function sendEmailCode(formId, btn) {
    const p = pendingEmail;
    return sendCode(formId, btn, {
      path: '/api/me/email', body: { email: p.email, password: p.password }, kind: 'email', account: true,
    });
  }

  // The e-mail change's resend link: nothing without a change waiting.
  async function resendEmailCode(formId, btn) {
    return pendingEmail ? sendEmailCode(formId, btn) : false;
  }

  onSubmit('f-email', async () => {
    setErr('f-email', '');
    const addr = cleanEmail($('em-email'));
    const password = $('em-password').value;
    if (!EMAIL_RE.test(addr)) {
      setErr('f-email', ERR.email_invalid);
      focusOn('em-email');
      return;
    }
    if (typeof email === 'string' && addr === email.toLowerCase()) {
      setErr('f-email', L('same_email'));
      focusOn('em-email');
      return;
    }
    if (password === '') {
      setErr('f-email', L('enter_password'));
      focusOn('em-password');
      return;
    }
    pendingEmail = { email: addr, password };
    if (!(await sendEmailCode('f-email'))) {
      pick('em-password');
      return;
    }
    setSentTo('email', addr);
    $('em-code').value = '';
    setErr('f-email2', '');
    emailStep(2);
  });

  onSubmit('f-email2', async () => {
    setErr('f-email2', '');
    const code = cleanCode($('em-code'));
    if (code.length !== 6) {
      setErr('f-email2', ERR.code_invalid);
      focusOn('em-code');
      return;
    }
    const pending = pendingEmail;
    formWait('f-email2', true);
    let a;
    try {
      a = await KV.api('POST', '/api/me/email/verify', { code });
    } catch (e) {
      formWait('f-email2', false);
      setErr('f-email2', msg(e, true));
      pick('em-code');
      return;
    }
    formWait('f-email2', false);
    email = answerEmail(a, pending ? pending.email : email);
    if (me && typeof me === 'object') me = Object.assign({}, me, { email });
    pendingEmail = null;
    stopCountdown();
    go('settings');
  });

  // ---- Sessions

  function sessionLabel(s) {
    if (typeof s.label === 'string' && s.label !== '') return sessionName(s.label);
    const agent = s.agent === null || s.agent === undefined ? '' : String(s.agent);
    const parts = agent.split('\u00B7').map((p) => p.trim()).filter((p) => p !== '');
    if (parts.length === 2) return L('label_on', parts[0], parts[1]);
    return parts.length ? parts[0] : L('session');
  }

  function sessionRow(s) {
    const row = el('div', 'row');
    row.appendChild(icon('ic-monitor', 'lead'));
    const main = el('div', 'row-main');
    main.appendChild(el('bdi', AR ? 'session-name rtl' : 'session-name', sessionLabel(s)));
    if (s.current === true) {
      const sub = el('span', 'sub');
      sub.appendChild(el('span', 'accent', L('this_device')));
      main.appendChild(sub);
    } else if (s.last_seen) {
      // A day or a time in the page's own words reads in the sentence's
      // direction, not as an isolated left-to-right run.
      main.appendChild(el('span', 'sub', L('last_active', seen(s.last_seen))));
    }
    if (s.ip) main.appendChild(fillAddress(el('span', 'ip'), s.ip));
    row.appendChild(main);
    const end = el('button', 'btn small secondary', L('end'));
    end.type = 'button';
    end.addEventListener('click', () => { endSession(s, end).catch(() => {}); });
    row.appendChild(end);
    return row;
  }

  async function loadSessions() {
    const list = $('sessions-list');
    const load = $('sessions-load');
    const err = $('sessions-err');
    err.textContent = '';
    $('end-others').hidden = true;
    // A reload keeps the old list in view until the new one replaces it.
    load.hidden = !list.hidden;
    let answer;
    try {
      answer = await KV.api('GET', '/api/sessions');
    } catch (e) {
      load.hidden = true;
      if (view !== 'sessions') return;
      list.hidden = true;
      err.textContent = msg(e, true);
      return;
    }
    load.hidden = true;
    if (view !== 'sessions') return;
    const all = Array.isArray(answer) ? answer.filter((s) => s && typeof s === 'object') : [];
    const sorted = all.filter((s) => s.current === true).concat(all.filter((s) => s.current !== true));
    list.textContent = '';
    for (const s of sorted) list.appendChild(sessionRow(s));
    list.hidden = sorted.length === 0;
    $('end-others').hidden = !sorted.some((s) => s.current !== true);
  }

  async function endSession(s, button) {
    if (s.current === true) {
      await signOut(button);
      return;
    }
    const yes = await ask({ title: L('end_q'), text: sessionLabel(s), action: L('end'), danger: true });
    if (!yes) return;
    busyBtn(button, true);
    $('sessions-err').textContent = '';
    try {
      await KV.api('DELETE', '/api/sessions/' + encodeURIComponent(String(s.id)));
    } catch (e) {
      busyBtn(button, false);
      button.disabled = false;
      $('sessions-err').textContent = msg(e, true);
      return;
    }
    loadSessions();
  }

  $('end-others').addEventListener('click', async () => {
    const btn = $('end-others');
    const yes = await ask({ title: L('end_others_q'), text: L('end_others_text'), action: L('end'), danger: true });
    if (!yes) return;
    busyBtn(btn, true);
    $('sessions-err').textContent = '';
    let failure = null;
    try {
      await KV.api('DELETE', '/api/sessions');
    } catch (e) {
      failure = e || { error: 'server' };
    }
    busyBtn(btn, false);
    btn.disabled = false;
    if (failure) {
      $('sessions-err').textContent = msg(failure, true);
      return;
    }
    loadSessions();
  });

  // ---- Usage

  const CHART_W = 328;
  const CHART_H = 112;

  function bytesOf(x) {
    return x && typeof x.bytes === 'number' && Number.isFinite(x.bytes) ? x.bytes : 0;
  }

  // A "YYYY-MM-DD" day is a calendar day, not an instant: it is read in the
  // page's own time zone so that it never shows as the day before.
  function calendarDay(text, write) {
    const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(typeof text === 'string' ? text : '');
    if (!m) {
      const d = parseIso(text);
      return d ? write(d) : '';
    }
    return write(new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])));
  }

  const periodButtons = () => $$('#period > button');

  function usageBusy(kind) {
    $('usage-load').hidden = kind !== 'section';
    for (const b of periodButtons()) {
      const on = kind === 'period' && b.getAttribute('aria-pressed') === 'true';
      busyBtn(b, on);
      if (!on) b.disabled = false;
    }
  }

  async function loadUsage() {
    for (const b of periodButtons()) {
      b.setAttribute('aria-pressed', Number(b.getAttribute('data-days')) === usageDays ? 'true' : 'false');
    }
    usageSeq += 1;
    const seq = usageSeq;
    const days = usageDays;
    $('usage-note').textContent = '';
    usageBusy($('usage-box').hidden ? 'section' : 'period');
    let data = null;
    let failure = null;
    try {
      data = await KV.api('GET', '/api/usage/detail?days=' + days);
    } catch (e) {
      failure = e;
    }
    if (failure && (failure.status === 404 || failure.status === 405)) {
      // A service without the detail path: the older per-day list.
      failure = null;
      try {
        const answer = await KV.api('GET', '/api/usage?days=' + days);
        const list = Array.isArray(answer) ? answer : [];
        data = { days: list, sources: [], total_bytes: list.reduce((t, x) => t + bytesOf(x), 0) };
      } catch (e) {
        failure = e;
      }
    }
    if (seq !== usageSeq) return;
    usageBusy();
    if (view !== 'usage') return;
    if (failure || !data || typeof data !== 'object') {
      $('usage-box').hidden = true;
      $('usage-note').textContent = msg(failure || { error: 'server' }, true);
      return;
    }
    renderUsage(data);
  }

  function renderUsage(d) {
    const days = Array.isArray(d.days) ? d.days : [];
    const listed = days.reduce((t, x) => t + bytesOf(x), 0);
    const total = typeof d.total_bytes === 'number' && Number.isFinite(d.total_bytes) && d.total_bytes !== 0
      ? d.total_bytes : listed;
    $('u-total').textContent = gb(total);
    drawChart(days);
    const sources = (Array.isArray(d.sources) ? d.sources : [])
      .filter((s) => s && typeof s === 'object' && bytesOf(s) > 0)
      .map((s, i) => ({ s, i }))
      .sort((a, b) => bytesOf(b.s) - bytesOf(a.s) || a.i - b.i)
      .map((x) => x.s);
    const box = $('sources');
    box.textContent = '';
    for (const s of sources) {
      let name = L('src_proxy');
      if (s.kind !== 'proxy') name = typeof s.name === 'string' && s.name !== '' ? s.name : L('src_device');
      const share = total > 0 ? Math.floor((bytesOf(s) / total) * 100 + 0.5) : 0;
      const row = el('div', 'row');
      const main = el('span', 'row-main');
      main.appendChild(el('bdi', 'src', name));
      row.append(main, el('span', 'v', gb(bytesOf(s))), el('span', 'share', share + '%'));
      box.appendChild(row);
    }
    $('sources-box').hidden = sources.length === 0;
    $('usage-box').hidden = false;
  }

  // One bar for every day of the answer, the oldest first: the chart shows
  // what the total counts.
  function drawChart(days) {
    const svg = $('chart');
    hideTip();
    for (const bar of $$('rect', svg)) bar.remove();
    const n = Math.max(1, days.length);
    const gap = n > 40 ? 1 : 2;
    const bw = (CHART_W - gap * (n - 1)) / n;
    let max = 1;
    for (const entry of days) max = Math.max(max, bytesOf(entry));
    days.forEach((entry, i) => {
      const v = bytesOf(entry);
      const h = v > 0 ? Math.max(2, (v / max) * (CHART_H - 4)) : 1;
      const x = AR ? CHART_W - (i + 1) * bw - i * gap : i * (bw + gap);
      const bar = document.createElementNS(SVG_NS, 'rect');
      bar.setAttribute('x', String(x));
      bar.setAttribute('y', String(CHART_H - h));
      bar.setAttribute('width', String(Math.max(1, bw)));
      bar.setAttribute('height', String(h));
      bar.setAttribute('rx', bw >= 6 ? '1.5' : '0');
      bar.setAttribute('class', v > 0 ? 'col' : 'col zero');
      bar.addEventListener('mouseenter', () => showTip(entry, bar));
      bar.addEventListener('mouseleave', hideTip);
      svg.appendChild(bar);
    });
    $('axis-from').textContent = days.length ? calendarDay(days[0] && days[0].day, dayText) : '';
    $('axis-to').textContent = days.length ? calendarDay(days[days.length - 1] && days[days.length - 1].day, dayText) : '';
  }

  function showTip(entry, bar) {
    const tip = $('chart-tip');
    // The volume reads left to right inside the Arabic tooltip too.
    fill($('tip-v'), [['bdi', gb(bytesOf(entry))]]);
    $('tip-d').textContent = calendarDay(entry && entry.day, (d) => dateFmt.format(d));
    tip.hidden = false;
    const box = tip.offsetParent || tip.parentElement;
    const chart = $('chart').getBoundingClientRect();
    const at = bar.getBoundingClientRect();
    const w = tip.offsetWidth;
    let left = at.left + at.width / 2 - w / 2;
    left = Math.max(chart.left, Math.min(left, chart.right - w));
    tip.style.left = (left - box.getBoundingClientRect().left) + 'px';
  }

  function hideTip() {
    $('chart-tip').hidden = true;
  }

  for (const b of periodButtons()) {
    b.addEventListener('click', () => {
      usageDays = Number(b.getAttribute('data-days'));
      loadUsage();
    });
  }

  // ---- Orders

  function orderRow(o) {
    const review = o.status === 'review';
    const row = el(review ? 'button' : 'div', 'row');
    if (review) row.type = 'button';
    const main = el('span', 'row-main');
    const amount = el('strong');
    amount.appendChild(el('bdi', null, (o.gb === null || o.gb === undefined ? '' : String(o.gb)) + ' GB'));
    main.append(amount, el('span', 'sub', day(o.paid_at || o.created_at)));
    row.append(main, el('span', 'v', usd(o.amount_usd)), el('span', 'pill st-' + o.status, statusText(o.status)));
    if (review) row.addEventListener('click', () => { openOrder(o, row).catch(() => {}); });
    return row;
  }

  async function openOrder(o, row) {
    rowBusy(row, true);
    row.disabled = true;
    let fresh = o;
    try {
      const a = await KV.api('GET', '/api/orders/' + encodeURIComponent(String(o.id)));
      if (a && typeof a === 'object') fresh = a;
    } catch (_) {
      // The list's copy serves.
    }
    rowBusy(row, false);
    row.disabled = false;
    if (view !== 'orders') return;
    resumeOrder(fresh, 'orders');
  }

  async function loadOrders() {
    const list = $('orders-list');
    const load = $('orders-load');
    const note = $('orders-note');
    list.hidden = true;
    note.textContent = '';
    load.hidden = false;
    let answer;
    try {
      answer = await KV.api('GET', '/api/orders');
    } catch (e) {
      load.hidden = true;
      if (view === 'orders') note.textContent = msg(e);
      return;
    }
    load.hidden = true;
    if (view !== 'orders') return;
    const shown = (Array.isArray(answer) ? answer : [])
      .filter((o) => o && (o.status === 'paid' || o.status === 'review'));
    list.textContent = '';
    if (!shown.length) {
      note.textContent = L('no_orders');
      return;
    }
    for (const o of shown) list.appendChild(orderRow(o));
    list.hidden = false;
  }

  // The loads of the other screens drop their answers by themselves once
  // the view has changed; leaving the e-mail change stops its countdown.
  const SETTINGS = Object.freeze({
    enter: {
      settings: () => enterSettings(),
      email: () => enterEmail(),
      password: () => enterPassword(),
      sessions: () => loadSessions(),
      usage: () => loadUsage(),
      orders: () => loadOrders(),
    },
    leave: { email: stopCountdown },
    reset() {
      pendingEmail = null;
    },
    seam: {},
  });

  // ---------------------------------------------------------------------
  // View router

  // Every view's record: what its views run on entering and leaving, and
  // its reset at a sign-out.
  const VIEW_PARTS = Object.freeze([HOME, BUY, AUTH, SETTINGS]);

  function actions(kind) {
    const map = new Map();
    for (const part of VIEW_PARTS) {
      for (const [name, fn] of Object.entries(part[kind])) map.set(name, fn);
    }
    return map;
  }

  const ENTER = actions('enter');
  const LEAVE = actions('leave');

  function go(next) {
    if (!VIEWS.includes(next)) return;
    closeDialog();
    closeDevices();
    if (view !== next && LEAVE.has(view)) LEAVE.get(view)();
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
    performance.mark('kv-ready');
    document.dispatchEvent(new Event('kv-ready'));
  }

  // The page's parts, handed to whoever listens for "kv-parts" before this
  // script runs: the page tests reach the shell's functions, the text maps
  // and each view's record this way. The window's own page has no such
  // listener, and no global holds them.
  document.dispatchEvent(new CustomEvent('kv-parts', {
    detail: Object.freeze({
      shell: {
        go, ask, closeDialog, busyBtn, setLabel, rowBusy, loader, logo, fill, el, icon,
        setErr, busy, hidePasswords, cleanEmail, cleanCode, onSubmit,
      },
      text: {
        waitText, msg, gb, usd, transfer, seen, day, dateFmt,
        ERR, ERR_ACCOUNT, TUNNEL, STATES, METHOD, STATUS, STEP_NAMES, REASON, REASON_OTHER, TX,
        tunnelText, stateText, reasonText, txText, statusText, methodName,
        IP_RE, EMAIL_RE, SITE_PAGE, PRICE, RESEND,
      },
      state: () => ({ view, email }),
      views: { home: HOME, buy: BUY, auth: AUTH, settings: SETTINGS },
    }),
  }));

  start();
})();
