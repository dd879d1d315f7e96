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
  // Home view: the status card, the main button, the address type, the new
  // address, the balance, the connection details and the other-device sheet.
  // `go`, the start sequence and the sign-out rely on the timers and the
  // status below.

  let devSelf = '';
  let devSeq = 0;
  let devBack = null;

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
    ipEl.textContent = ok ? ip.value : '0.0.0.0';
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
    clearInterval(meTimer);
    meTimer = setInterval(refreshMe, 60000);
    if (ip.state === 'idle') fetchIp();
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
    let failed = false;
    try {
      answer = await KV.call('tunnel_stats');
    } catch (_) {
      failed = true;
    }
    // Stopped while the call ran: the answer belongs to a closed view.
    if (!statsTimer) return;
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
    if (addr !== '') main.appendChild(el('bdi', 'ip', addr));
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

  function sheetKeys(e) {
    if (e.key === 'Escape') {
      e.preventDefault();
      closeDevices();
      return;
    }
    if (e.key !== 'Tab') return;
    e.preventDefault();
    const ring = ['dev-close', 'dev-free', 'dev-add'].map($).filter((b) => b && !b.disabled);
    if (ring.length === 0) return;
    const at = ring.indexOf(document.activeElement);
    const step = e.shiftKey ? -1 : 1;
    const next = at < 0 ? ring[0] : ring[(at + step + ring.length) % ring.length];
    next.focus();
  }

  $('dev').addEventListener('keydown', sheetKeys);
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
      await pause(1500);
      await fetchIp(true);
    } catch (e) {
      homeError = msg(e);
    }
    newBusy = false;
    renderHome();
  }

  $('new').addEventListener('click', () => { newAddress(); });
  $('topup').addEventListener('click', () => openBuy());

  // ---------------------------------------------------------------------
  // Purchase view: amount, payment method, payment with its QR code, and
  // the paid panel.

  let buyGb = 5;
  let methods = null;
  let methodChoice = '';
  let order = null;
  let buyFrom = 'home';
  let pollTimer = null;
  let lastStatus = null;
  const paidShown = new Set();
  // The display shown (1, 2, 3 or "paid") and a number raised at every
  // change of it: an answer that comes back after the display has changed
  // belongs to a screen the user has left.
  let buyAt = 0;
  let buySeq = 0;
  const copyValues = new Map();
  const copyTimers = new Map();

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
    if (pollTimer || view !== 'buy') return;
    pollTimer = setInterval(pollOrder, 5000);
  }

  function stopPoll() {
    clearInterval(pollTimer);
    pollTimer = null;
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
    }, 1500));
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
