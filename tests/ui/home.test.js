// The home view: main button, tunnel status, public address, details,
// address type, new address and the other-device sheet, in chromium over
// the fake shell.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { Browser, reject, T0 } = require('./harness.js');
const { service, NETWORK, until, eventually, signedIn, text, hidden } = require('./views_fixture.js');

let browser;
test.before(async () => { browser = await Browser.launch(); });
test.after(() => browser.close());

const mainButton = (kv) => kv.probe(() => {
  const b = document.getElementById('main');
  return {
    action: b.getAttribute('data-action'),
    label: b.textContent,
    cls: b.className.replace(/\s*is-busy/, ''),
    disabled: b.disabled,
    loader: !!b.querySelector('.kv-loader'),
  };
});
const sheetOpen = async (kv) => !(await hidden(kv, 'dev'));
const calls = async (kv, cmd) => (await kv.calls(cmd)).length;

test('the main button follows the tunnel state and the balance', async () => {
  const balances = [
    ['not loaded', null, 'connect'],
    ['a number text', '0', 'connect'],
    ['zero', 0, 'topup'],
    ['below zero', -1, 'topup'],
    ['five GB', 5e9, 'connect'],
  ];
  const offLabel = { connect: 'Connect', topup: 'Top up' };
  for (const [name, balance, offAction] of balances) {
    const svc = service({
      'GET /api/me': () => (balance === null ? [500, null] : { email: 'sam@example.com', balance_bytes: balance }),
    });
    const kv = await signedIn(browser, { svc });
    await until(kv, () => document.getElementById('balance-load').hidden);
    const seen = {};
    for (const state of ['off', 'connecting', 'on', 'off']) {
      await kv.emit('tunnel', { state, error: null });
      seen[state] = await mainButton(kv);
    }
    assert.deepEqual(seen.off, {
      action: offAction, label: offLabel[offAction], cls: 'btn big primary', disabled: false, loader: false,
    }, name);
    assert.deepEqual(seen.connecting, {
      action: 'disconnect', label: 'Cancel', cls: 'btn big secondary', disabled: false, loader: false,
    }, name);
    assert.deepEqual(seen.on, {
      action: 'disconnect', label: 'Disconnect', cls: 'btn big secondary warn', disabled: false, loader: false,
    }, name);
    await kv.close();
  }
});

test('the busy flags disable the main button and show its loader', async () => {
  const svc = service({ 'GET /api/me': { balance_bytes: 5e9 } });
  const kv = await signedIn(browser, { svc });
  const connects = kv.hold('connect');
  const disconnects = kv.hold('disconnect');

  // Connect: Cancel at once, usable; an "off" while the connect runs keeps
  // Connect disabled.
  await kv.page.click('#main');
  assert.deepEqual(await mainButton(kv), {
    action: 'disconnect', label: 'Cancel', cls: 'btn big secondary', disabled: false, loader: false,
  });
  await kv.emit('tunnel', { state: 'off', error: null });
  assert.deepEqual(await mainButton(kv), {
    action: 'connect', label: 'Connect', cls: 'btn big primary', disabled: true, loader: false,
  });
  await kv.page.click('#main', { force: true });
  assert.equal(await calls(kv, 'connect'), 1, 'one connect in flight');
  connects[0].resolve(null);
  await until(kv, () => !document.getElementById('main').disabled);

  // Cancel while connecting: the loader on the disabled button, also when
  // the tunnel drops to "off" before the disconnect returns.
  await kv.emit('tunnel', { state: 'connecting', error: null });
  await kv.page.click('#main');
  assert.deepEqual(await mainButton(kv), {
    action: 'disconnect', label: 'Cancel', cls: 'btn big secondary', disabled: true, loader: true,
  });
  await kv.emit('tunnel', { state: 'off', error: null });
  assert.deepEqual(await mainButton(kv), {
    action: 'connect', label: 'Connect', cls: 'btn big primary', disabled: true, loader: true,
  });
  kv.handlers.tunnel_state = () => ({ state: 'off', error: null });
  disconnects[0].reject('helper_denied');
  await until(kv, () => !document.getElementById('main').disabled);
  assert.deepEqual(await mainButton(kv), {
    action: 'connect', label: 'Connect', cls: 'btn big primary', disabled: false, loader: false,
  });
  assert.equal(await text(kv, 'note'), '', 'a failed disconnect writes no line');
  await kv.close();
});

test('Top up opens the purchase; the balance row opens it in every state', async () => {
  const svc = service({ 'GET /api/me': { balance_bytes: 0, next_expiry: '2026-04-01T00:00:00Z' } });
  const kv = await signedIn(browser, { svc });
  await until(kv, () => document.getElementById('main').getAttribute('data-action') === 'topup');
  assert.equal(await text(kv, 'balance'), '0.00 GB');
  assert.equal(await text(kv, 'expiry'), '', 'no expiry beside an empty balance');
  await kv.page.click('#main');
  assert.equal((await kv.probe(() => window.__kvProbe.state())).view, 'buy');
  assert.equal(await calls(kv, 'connect'), 0);
  await kv.page.click('#buy-close');
  await kv.emit('tunnel', { state: 'on', error: null });
  await kv.page.click('#topup');
  assert.equal((await kv.probe(() => window.__kvProbe.state())).view, 'buy');
  await kv.close();

  const svc2 = service({ 'GET /api/me': { balance_bytes: 12.5e9, next_expiry: '2026-04-01T00:00:00Z' } });
  const kv2 = await signedIn(browser, { svc: svc2 });
  await until(kv2, () => document.getElementById('balance').textContent !== '');
  assert.equal(await text(kv2, 'balance'), '12.5 GB');
  assert.equal(await text(kv2, 'expiry'), 'Until April 1');
  await kv2.close();
});

test('a change into "off" with an error writes its line once, or opens the sheet once', async () => {
  const svc = service({ 'GET /api/me': { balance_bytes: 5e9 } });
  const kv = await signedIn(browser, { svc });
  const cases = [
    ['helper_denied', 'Permission to connect was not granted.'],
    ['wg_missing', 'Install the wireguard-tools package, then try again.'],
    ['something_new', 'Could not connect. Try again.'],
    ['constructor', 'Could not connect. Try again.'],
  ];
  for (const [code, line] of cases) {
    await kv.emit('tunnel', { state: 'connecting', error: null });
    assert.equal(await text(kv, 'note'), '');
    await kv.emit('tunnel', { state: 'off', error: code });
    assert.equal(await text(kv, 'note'), line, code);
    // A further "off", with the same or another code, changes nothing.
    await kv.emit('tunnel', { state: 'off', error: 'helper_missing' });
    assert.equal(await text(kv, 'note'), line, code);
  }

  await kv.emit('tunnel', { state: 'connecting', error: null });
  await kv.emit('tunnel', { state: 'off', error: 'other_device' });
  assert.equal(await sheetOpen(kv), true);
  assert.equal(await text(kv, 'note'), '');
  await until(kv, () => document.getElementById('dev-load').hidden);
  await kv.page.click('#dev-close');
  await kv.emit('tunnel', { state: 'off', error: 'other_device' });
  assert.equal(await sheetOpen(kv), false, 'a repeated status does not reopen a closed sheet');
  assert.equal((await kv.calls('device_key')).length, 1);
  await kv.close();
});

test('"no_balance" turns the button into Top up without a line', async () => {
  let balance = 5e9;
  const svc = service({ 'GET /api/me': () => ({ balance_bytes: balance }) });
  const kv = await signedIn(browser, { svc });
  await until(kv, () => document.getElementById('balance').textContent === '5.00 GB');
  balance = 0;
  // From the tray: the status alone.
  await kv.emit('tunnel', { state: 'connecting', error: null });
  await kv.emit('tunnel', { state: 'off', error: 'no_balance' });
  await until(kv, () => document.getElementById('main').getAttribute('data-action') === 'topup');
  assert.equal(await text(kv, 'note'), '');
  await kv.close();

  // From the main button: the command's rejection.
  balance = 5e9;
  const kv2 = await signedIn(browser, { svc, handlers: { connect: () => reject('no_balance') } });
  await until(kv2, () => document.getElementById('balance').textContent === '5.00 GB');
  balance = 0;
  await kv2.page.click('#main');
  await until(kv2, () => document.getElementById('main').getAttribute('data-action') === 'topup');
  assert.deepEqual((await mainButton(kv2)).label, 'Top up');
  assert.equal(await text(kv2, 'note'), '');
  await kv2.close();
});

test('a rejected connect shows its text, opens the sheet or signs out', async () => {
  const svc = service({ 'GET /api/me': { balance_bytes: 5e9 } });
  let answer = null;
  const kv = await signedIn(browser, { svc, handlers: { connect: () => reject(answer) } });
  const cases = [
    ['helper_missing', 'Install the polkit package, then try again.'],
    [{ error: 'service_missing' }, 'The connection service is not installed. Reinstall the app.'],
    [null, 'Could not connect. Try again.'],
    [{ code: 'x' }, 'Could not connect. Try again.'],
  ];
  for (const [value, line] of cases) {
    answer = value;
    await kv.page.click('#main');
    await until(kv, () => !document.getElementById('main').disabled
      && document.getElementById('main').getAttribute('data-action') === 'connect');
    assert.equal(await text(kv, 'note'), line, JSON.stringify(value));
  }
  answer = 'other_device';
  await kv.page.click('#main');
  await until(kv, () => !document.getElementById('dev').hidden);
  assert.equal(await text(kv, 'note'), '');
  await kv.close();

  const kv2 = await signedIn(browser, { svc, handlers: { connect: () => reject('unauthorized') } });
  await kv2.page.click('#main');
  await until(kv2, () => window.__kvProbe.state().view === 'signin');
  assert.equal((await kv2.probe(() => window.__kvProbe.state())).email, null);
  await kv2.close();
});

test('the public address: read on "on" and "off", kept by the last read only', async () => {
  const svc = service({ 'GET /api/me': { balance_bytes: 5e9 } });
  const kv = await signedIn(browser, { svc, handlers: { public_ip: () => new Promise(() => {}) } });
  const reads = kv.hold('public_ip');
  const ipView = () => kv.probe(() => {
    const ip = document.getElementById('ip');
    return { text: ip.textContent, hidden: ip.hidden, pending: ip.classList.contains('pending'),
      long: ip.classList.contains('long'), loader: !document.getElementById('ip-load').hidden };
  });
  // The entry's read was taken by the first handler; status changes read again.
  await kv.emit('tunnel', { state: 'connecting', error: null });
  assert.equal(reads.length, 0, 'connecting does not read the address');
  assert.deepEqual(await ipView(), { text: '0.0.0.0', hidden: true, pending: true, long: false, loader: true });
  await kv.emit('tunnel', { state: 'on', error: null });
  await until(kv, () => window.__kvCalls.filter((c) => c.cmd === 'public_ip').length === 2);
  await kv.emit('tunnel', { state: 'off', error: null });
  await until(kv, () => window.__kvCalls.filter((c) => c.cmd === 'public_ip').length === 3);
  assert.equal(reads.length, 2);
  reads[1].resolve(' 198.51.100.20 ');
  await until(kv, () => document.getElementById('ip').textContent === '198.51.100.20');
  reads[0].resolve('203.0.113.99');
  await kv.settle();
  assert.deepEqual(await ipView(), { text: '198.51.100.20', hidden: false, pending: false, long: false, loader: false });

  const answers = [
    [null, 'fail'],
    ['', 'fail'],
    ['192.0.2.1; x', 'fail'],
    ['2001:db8::1', 'short'],
    ['2001:db8:0:1::1:2', 'long'],
  ];
  let state = 'off';
  for (const [value, want] of answers) {
    state = state === 'off' ? 'on' : 'off';
    const n = reads.length;
    await kv.emit('tunnel', { state, error: null });
    await eventually(() => reads.length === n + 1, 'a read');
    reads[reads.length - 1].resolve(value);
    await until(kv, () => document.getElementById('ip-load').hidden);
    const seen = await ipView();
    if (want === 'fail') {
      assert.deepEqual(seen, { text: '0.0.0.0', hidden: false, pending: true, long: false, loader: false }, String(value));
    } else {
      assert.deepEqual(seen, { text: value, hidden: false, pending: false, long: want === 'long', loader: false });
    }
  }
  await kv.close();
});

test('the connection details: duration, received and sent', async () => {
  const formats = await (async () => {
    const svc = service({});
    const kv = await signedIn(browser, { svc });
    const out = await kv.probe(() => {
      const { traffic, clock } = window.__kvProbe.home;
      return {
        traffic: [0, -5, '12', undefined, NaN, 1234567, 999999999, 1e9, 12.345e9].map(traffic),
        clock: [360000000, -5, 59999, 3661000, 0].map(clock),
      };
    });
    await kv.close();
    return out;
  })();
  assert.deepEqual(formats.traffic,
    ['0.0 MB', '0.0 MB', '0.0 MB', '0.0 MB', '0.0 MB', '1.2 MB', '1000.0 MB', '1.00 GB', '12.35 GB']);
  assert.deepEqual(formats.clock, ['100:00:00', '00:00:00', '00:00:59', '01:01:01', '00:00:00']);

  let answer = { connected_at_ms: T0 - 360000000, rx_bytes: 999999999, tx_bytes: 1e9 };
  const svc = service({ 'GET /api/me': { balance_bytes: 5e9 } });
  const kv = await signedIn(browser, { svc, clock: T0, handlers: { tunnel_stats: () => answer } });
  assert.equal(await hidden(kv, 'details'), true);
  await kv.emit('tunnel', { state: 'on', error: null });
  await until(kv, () => !document.getElementById('details').hidden);
  assert.deepEqual([await text(kv, 'uptime'), await text(kv, 'st-rx'), await text(kv, 'st-tx')],
    ['100:00:00', '1000.0 MB', '1.00 GB']);
  await kv.page.clock.runFor(1000);
  assert.equal(await text(kv, 'uptime'), '100:00:01', 'the clock runs between polls');
  answer = { connected_at_ms: null, rx_bytes: 0, tx_bytes: 0 };
  await kv.page.clock.runFor(1000);
  await until(kv, () => document.getElementById('uptime').textContent === '00:00:00');
  await kv.emit('tunnel', { state: 'off', error: null });
  assert.equal(await hidden(kv, 'details'), true);
  await kv.close();
});

test('address type: one request for a change, its failures, and nothing for the pressed one', async () => {
  let put = () => ({ mode: 'sticky' });
  const svc = service({
    'GET /api/me': { balance_bytes: 5e9, mode: 'rotating' },
    'PUT /api/address': (body) => put(body),
  });
  const kv = await signedIn(browser, { svc });
  const pressed = () => kv.probe(() => Array.from(document.querySelectorAll('#mode > button'))
    .filter((b) => b.getAttribute('aria-pressed') === 'true').map((b) => b.getAttribute('data-mode')));
  await until(kv, () => !document.querySelector('#mode > button').disabled);
  assert.deepEqual(await pressed(), ['rotating']);
  await kv.page.click('#mode > [data-mode="rotating"]');
  await kv.settle();
  assert.equal(svc.requests('PUT /api/address').length, 0);

  const failures = [
    [() => NETWORK, 'Cannot reach the server. Check your internet connection.'],
    [() => [429, { error: 'rate_limited', retry_after: 30 }], 'Could not change the address type.'],
  ];
  for (const [answer, line] of failures) {
    put = answer;
    await kv.page.click('#mode > [data-mode="sticky"]');
    await until(kv, () => !document.querySelector('#mode > button').disabled);
    assert.equal(await text(kv, 'note'), line);
    assert.deepEqual(await pressed(), ['rotating']);
  }
  const held = [];
  put = () => new Promise((resolve) => held.push(resolve));
  await kv.page.click('#mode > [data-mode="sticky"]');
  await until(kv, (_) => document.querySelector('#mode > [data-mode="sticky"] .kv-loader') !== null);
  assert.equal(await text(kv, 'note'), '');
  assert.deepEqual(await kv.probe(() => Array.from(document.querySelectorAll('#mode > button')).map((b) => b.disabled)),
    [true, true]);
  held[0]({});
  await until(kv, () => !document.querySelector('#mode > button').disabled);
  assert.deepEqual(await pressed(), ['sticky'], 'an answer without a mode keeps the requested one');
  assert.deepEqual(svc.requests('PUT /api/address').map((r) => r.body), [{ mode: 'sticky' }, { mode: 'sticky' }, { mode: 'sticky' }]);
  await kv.close();
});

test('new address: the old address stays through the pause and the read', async () => {
  let post = () => null;
  const svc = service({
    'GET /api/me': { balance_bytes: 5e9 },
    'POST /api/address/new': () => post(),
  });
  const kv = await signedIn(browser, { svc, clock: T0 });
  assert.equal(await kv.probe(() => document.getElementById('new').disabled), true, 'only while connected');
  await kv.emit('tunnel', { state: 'on', error: null });
  await until(kv, () => document.getElementById('ip').textContent === '192.0.2.7');
  assert.equal(await kv.probe(() => document.getElementById('new').disabled), false);
  const reads = kv.hold('public_ip');
  await kv.page.click('#new');
  await kv.settle();
  assert.deepEqual(svc.requests('POST /api/address/new').map((r) => r.body), [undefined]);
  await kv.page.clock.runFor(1400);
  assert.equal(reads.length, 0, 'no read during the pause');
  assert.equal(await kv.probe(() => !!document.querySelector('#new .kv-loader')), true);
  await kv.page.clock.runFor(100);
  await until(kv, () => window.__kvCalls.filter((c) => c.cmd === 'public_ip').length === 3);
  assert.deepEqual([await text(kv, 'ip'), await hidden(kv, 'ip-load')], ['192.0.2.7', true]);
  reads[0].resolve('not an address');
  await until(kv, () => !document.querySelector('#new .kv-loader'));
  assert.equal(await kv.probe(() => document.getElementById('ip').classList.contains('pending')), true);

  post = () => [429, { error: 'rate_limited', retry_after: 120 }];
  await kv.page.click('#new');
  await until(kv, () => document.getElementById('note').textContent !== '');
  assert.equal(await text(kv, 'note'), 'Too many requests. Try again in 2 minutes.');
  await kv.page.clock.runFor(3000);
  assert.equal(reads.length, 1, 'a refused request reads no address');
  await kv.close();
});

test('the sheet lists the other connections, not this device, with the price', async () => {
  const list = {
    ok: false,
    price_usd_month: 1500,
    active: [
      { key: 'device:d 1/é', kind: 'device', name: 'This one', ip: '' },
      { key: 'device:x', kind: 'device', name: '', ip: '203.0.113.4' },
      { key: 'proxy:y', kind: 'proxy', name: '' },
      { key: '', kind: 'device', name: 'no key' },
      null,
      { kind: 'device', name: 'missing key' },
      { key: 'device:z', kind: 'device', name: 'Laptop', ip: '198.51.100.3' },
    ],
  };
  let key = 'device:d 1/é';
  const svc = service({
    'GET /api/me': { balance_bytes: 5e9 },
    'GET /api/connections?device=d%201%2F%C3%A9': list,
    'GET /api/connections': list,
  });
  const kv = await signedIn(browser, { svc, handlers: { device_key: () => key } });
  const rows = () => kv.probe(() => Array.from(document.querySelectorAll('#dev-list > .row')).map((r) => ({
    icon: r.querySelector('use').getAttribute('href'),
    texts: Array.from(r.querySelectorAll('bdi')).map((b) => b.textContent),
  })));
  await kv.page.focus('#acct');
  await kv.emit('tunnel', { state: 'connecting', error: null });
  await kv.emit('tunnel', { state: 'off', error: 'other_device' });
  assert.equal(await kv.probe(() => document.activeElement.id), 'dev-close');
  await until(kv, () => document.getElementById('dev-load').hidden);
  assert.deepEqual(svc.seen.filter((r) => r.path.startsWith('/api/connections')).map((r) => r.path),
    ['/api/connections?device=d%201%2F%C3%A9']);
  assert.deepEqual(await rows(), [
    { icon: '#ic-monitor', texts: ['Device', '203.0.113.4'] },
    { icon: '#ic-globe', texts: ['Proxy and extension'] },
    { icon: '#ic-monitor', texts: ['Laptop', '198.51.100.3'] },
  ]);
  assert.equal(await text(kv, 'dev-add'), 'Add a device, $1,500 a month');
  await kv.page.keyboard.press('Escape');
  assert.equal(await sheetOpen(kv), false);
  assert.equal(await kv.probe(() => document.activeElement.id), 'acct', 'the focus goes back');

  // Without a key of its own the page asks without the query and lists all.
  key = null;
  await kv.probe(() => { window.__kvProbe.home.openDevices(); });
  await until(kv, () => document.getElementById('dev-load').hidden);
  assert.equal((await rows()).length, 4);
  assert.equal(svc.seen[svc.seen.length - 1].path, '/api/connections');
  await kv.close();
});

test('the add label takes the price above 0, else 1', async () => {
  let price;
  const svc = service({ 'GET /api/connections': () => ({ price_usd_month: price, active: [] }) });
  const kv = await signedIn(browser, { svc });
  const cases = [[0, '1'], [-3, '1'], [null, '1'], ['7', '1'], [undefined, '1'], [2.5, '2.5'], [1500, '1,500'], [4.99, '4.99']];
  const seen = [];
  for (const [p] of cases) {
    price = p;
    await kv.probe(() => { window.__kvProbe.home.openDevices(); });
    await until(kv, () => document.getElementById('dev-load').hidden);
    assert.equal(await hidden(kv, 'dev-list'), true, 'an empty list stays hidden');
    seen.push(await text(kv, 'dev-add'));
    await kv.page.click('#dev-close');
  }
  assert.deepEqual(seen, cases.map(([, want]) => `Add a device, $${want} a month`));
  await kv.close();
});

test('a sheet load that is overtaken by a newer opening is dropped', async () => {
  const svc = service({});
  const kv = await signedIn(browser, { svc });
  const held = [];
  svc.table['GET /api/connections'] = () => new Promise((resolve) => held.push(resolve));
  const open = () => kv.probe(() => { window.__kvProbe.home.openDevices(); });
  await open();
  await until(kv, () => window.__kvCalls.filter((c) => c.cmd === 'api' && c.args.path === '/api/connections').length === 1);
  await kv.page.click('#dev-close');
  await open();
  await until(kv, () => window.__kvCalls.filter((c) => c.cmd === 'api' && c.args.path === '/api/connections').length === 2);
  held[1]({ price_usd_month: 3, active: [{ key: 'device:new', kind: 'device', name: 'New' }] });
  await until(kv, () => document.getElementById('dev-load').hidden);
  held[0]({ price_usd_month: 9, active: [{ key: 'device:old', kind: 'device', name: 'Old' }] });
  await kv.settle();
  assert.deepEqual(await kv.probe(() => Array.from(document.querySelectorAll('#dev-list bdi')).map((b) => b.textContent)), ['New']);
  assert.equal(await text(kv, 'dev-add'), 'Add a device, $3 a month');
  await kv.close();
});

test('switching frees the others and connects; only an unreachable service stops it', async () => {
  const active = [
    { key: 'device:me', kind: 'device', name: 'Me' },
    { key: 'device:a', kind: 'device', name: 'A' },
    { key: 'proxy:b', kind: 'proxy', name: 'B' },
  ];
  const cases = [
    ['list 404', { list: () => [404, { error: 'not_found' }] }, { connects: 1, released: [], open: false }],
    ['one release gone', { release: (b) => (b.key === 'proxy:b' ? [404, { error: 'not_found' }] : null) },
      { connects: 1, released: ['device:a', 'proxy:b'], open: false }],
    ['list unreachable', { list: () => NETWORK }, { connects: 0, released: [], open: true }],
    ['release unreachable', { release: (b) => (b.key === 'device:a' ? NETWORK : new Promise(() => {})) },
      { connects: 0, released: ['device:a', 'proxy:b'], open: true }],
  ];
  for (const [name, over, want] of cases) {
    const svc = service({
      'GET /api/me': { balance_bytes: 5e9 },
      'GET /api/connections?device=me': over.list || { price_usd_month: 2, active },
      'POST /api/connections/release': over.release || (() => null),
    });
    const kv = await signedIn(browser, { svc, handlers: { device_key: () => 'device:me', connect: () => null } });
    await kv.probe(() => window.__kvProbe.go('settings'));
    await kv.probe(() => { window.__kvProbe.home.openDevices(); });
    await until(kv, () => document.getElementById('dev-load').hidden);
    // The first listing is not the one used: the switch asks again.
    svc.table['GET /api/connections?device=me'] = over.list || { price_usd_month: 2, active };
    const before = svc.requests('GET /api/connections?device=me').length;
    await kv.page.click('#dev-free');
    if (want.open) {
      await until(kv, () => document.getElementById('dev-err').textContent !== '');
      assert.equal(await text(kv, 'dev-err'), 'Cannot reach the server. Check your internet connection.', name);
      assert.deepEqual(await kv.probe(() => ['dev-free', 'dev-add'].map((id) => document.getElementById(id).disabled)),
        [false, false], name);
      assert.equal(await sheetOpen(kv), true, name);
    } else {
      await until(kv, () => window.__kvCalls.some((c) => c.cmd === 'connect'));
      assert.equal(await sheetOpen(kv), false, name);
      assert.equal((await kv.probe(() => window.__kvProbe.state())).view, 'home', name);
    }
    assert.equal(svc.requests('GET /api/connections?device=me').length, before + 1, name);
    assert.equal(await calls(kv, 'connect'), want.connects, name);
    assert.deepEqual(svc.requests('POST /api/connections/release').map((r) => r.body.key), want.released, name);
    await kv.close();
  }
});

for (const lang of ['ar', 'en']) {
  test(`the sheet keeps Tab and Shift+Tab as WebKitGTK sends them, and Escape closes it, ${lang}`, async () => {
    const svc = service({ 'GET /api/connections': { price_usd_month: 2, active: [] } });
    const kv = await signedIn(browser, { svc, lang });
    await kv.page.focus('#topup');
    await kv.probe(() => { window.__kvProbe.home.openDevices(); });
    await until(kv, () => document.getElementById('dev-load').hidden);
    const focused = () => kv.probe(() => document.activeElement.id);
    const steps = [];
    for (const shift of [true, true, true, false]) steps.push([await kv.gtkTab(shift), await focused()]);
    assert.deepEqual(steps, [[true, 'dev-add'], [true, 'dev-free'], [true, 'dev-close'], [true, 'dev-free']]);
    await kv.page.keyboard.press('Escape');
    assert.equal(await sheetOpen(kv), false);
    assert.equal(await focused(), 'topup');
    await kv.close();
  });

  // A click on the sheet's title or list leaves the focus on the body; the
  // sheet's keys hold there too, and nothing behind its backdrop is reached.
  test(`after a click on the sheet's title or list its keys still hold, ${lang}`, async () => {
    const svc = service({
      'GET /api/connections': { price_usd_month: 2, active: [{ key: 'device:x', kind: 'device', name: 'Laptop', ip: '203.0.113.4' }] },
    });
    const kv = await signedIn(browser, { svc, lang });
    await kv.page.focus('#topup');
    await kv.probe(() => { window.__kvProbe.home.openDevices(); });
    await until(kv, () => !document.getElementById('dev-list').hidden);
    const focused = () => kv.probe(() => (document.activeElement === document.body ? 'body' : document.activeElement.id));
    const steps = [];
    for (const [where, shift] of [['#dev-title', true], ['#dev-list .row', false]]) {
      await kv.page.click(where);
      const at = await focused();
      steps.push([at, await kv.gtkTab(shift), await focused()]);
    }
    assert.deepEqual(steps, [['body', true, 'dev-close'], ['body', true, 'dev-close']]);
    await kv.page.click('#dev-list .row');
    assert.equal(await focused(), 'body');
    await kv.page.keyboard.press('Escape');
    assert.equal(await sheetOpen(kv), false);
    assert.equal(await focused(), 'topup');
    await kv.close();
  });
}

test('the sheet keeps Tab among its buttons; add opens the account page', async () => {
  const svc = service({ 'GET /api/connections': { price_usd_month: 2, active: [] } });
  const kv = await signedIn(browser, { svc });
  await kv.probe(() => { window.__kvProbe.home.openDevices(); });
  await until(kv, () => document.getElementById('dev-load').hidden);
  const focused = () => kv.probe(() => document.activeElement.id);
  const seen = [await focused()];
  for (const key of ['Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab']) {
    await kv.page.keyboard.press(key);
    seen.push(await focused());
  }
  assert.deepEqual(seen, ['dev-close', 'dev-free', 'dev-add', 'dev-close', 'dev-add', 'dev-free']);
  await kv.page.mouse.click(5, 5);
  assert.equal(await sheetOpen(kv), false, 'a press on the scrim closes');
  await kv.probe(() => { window.__kvProbe.home.openDevices(); });
  await kv.page.click('#dev-add');
  assert.equal(await sheetOpen(kv), false);
  assert.deepEqual((await kv.calls('open_url')).map((c) => c.args), [{ url: 'https://kavelstrom.net/en/account/#devices' }]);
  await kv.close();
});
