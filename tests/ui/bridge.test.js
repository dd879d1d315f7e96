// The bridge KV over a fake of the window shell's script global, in a vm.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadBridge, plain } = require('./vm_load.js');

// A shell whose command call answers with `answer(cmd, args)`: a value
// resolves, {reject: v} rejects with the raw value v.
function fakeShell(answer) {
  const calls = [];
  const listeners = [];
  const shell = {
    invoke(cmd, args) {
      calls.push({ cmd, args });
      const r = answer(cmd, args);
      return r && Object.prototype.hasOwnProperty.call(r, 'reject') ? Promise.reject(r.reject) : Promise.resolve(r);
    },
    listen(event, handler) {
      listeners.push({ event, handler });
      return () => {};
    },
  };
  return { shell, calls, listeners };
}

async function outcome(promise) {
  try {
    return { ok: plain(await promise) };
  } catch (e) {
    return { err: e };
  }
}

test('KV.api maps each reply to a result or an error record', async () => {
  const cases = [
    [{ status: 204 }, { ok: null }],
    [{ status: 200, data: null }, { ok: null }],
    [{ status: 200, data: false }, { ok: false }],
    [{ status: 201, data: { id: 'o1' } }, { ok: { id: 'o1' } }],
    [{ status: 299, data: 0 }, { ok: 0 }],
    [{ status: 404, data: { error: 'not_found' } }, { err: { error: 'not_found', status: 404 } }],
    [{ status: 404 }, { err: { status: 404, error: 'http' } }],
    [{ status: 503, data: null }, { err: { status: 503, error: 'server' } }],
    [{ status: 500, data: 'oops' }, { err: { status: 500, error: 'server' } }],
    [{ status: 429, data: { error: 'rate_limited', retry_after: 30 } },
      { err: { error: 'rate_limited', retry_after: 30, status: 429 } }],
    [{ status: 400, data: { error: '' } }, { err: { error: 'http', status: 400 } }],
    [{ status: 502, data: { error: '' } }, { err: { error: 'server', status: 502 } }],
    [{ status: 401, data: { error: 'unauthorized', status: 999 } }, { err: { error: 'unauthorized', status: 401 } }],
    [{ status: 422, data: ['a', 'b'] }, { err: { status: 422, error: 'http' } }],
    [{ data: { x: 1 } }, { err: { x: 1, status: 0, error: 'http' } }],
    [{ status: '200', data: 1 }, { err: { status: 0, error: 'http' } }],
    [null, { err: { status: 0, error: 'http' } }],
    [{ status: 300, data: { error: 7 } }, { err: { error: 'http', status: 300 } }],
  ];
  for (const [reply, want] of cases) {
    const KV = loadBridge(fakeShell(() => reply).shell);
    const got = await outcome(KV.api('GET', '/api/me'));
    if (got.err !== undefined) {
      assert.ok(!(got.err instanceof Error), 'the error is a plain record');
      got.err = plain(got.err);
    }
    assert.deepEqual(got, want, JSON.stringify(reply));
  }
});

test('KV.api reports "network" when the core cannot be asked', async () => {
  for (const rejection of ['network', 'other_device', null, { error: 'server' }]) {
    const KV = loadBridge(fakeShell(() => ({ reject: rejection })).shell);
    const { err } = await outcome(KV.api('GET', '/api/me'));
    assert.deepEqual(plain(err), { error: 'network' });
  }
  const { err } = await outcome(loadBridge(undefined).api('GET', '/api/me'));
  assert.deepEqual(plain(err), { error: 'network' });
});

test('a "__proto__" field of an error body stays a plain field', async () => {
  const body = JSON.parse('{"__proto__": {"error": "injected", "polluted": true}, "error": "bad_request"}');
  const KV = loadBridge(fakeShell(() => ({ status: 400, data: body })).shell);
  const { err } = await outcome(KV.api('POST', '/api/orders', {}));
  assert.equal(Object.getPrototypeOf(Object.getPrototypeOf(err)), null, 'the record keeps a plain prototype');
  assert.equal(err.polluted, undefined);
  assert.equal(err.error, 'bad_request');
  assert.equal(err.status, 400);
  assert.ok(Object.prototype.hasOwnProperty.call(err, '__proto__'));

  const bare = JSON.parse('{"__proto__": {"error": "injected"}}');
  const KV2 = loadBridge(fakeShell(() => ({ status: 403, data: bare })).shell);
  assert.equal((await outcome(KV2.api('GET', '/x'))).err.error, 'http');
});

test('KV.api sends a body only when one is given', async () => {
  const f = fakeShell(() => ({ status: 200, data: null }));
  const KV = loadBridge(f.shell);
  await KV.api('POST', '/api/address/new');
  await KV.api('PUT', '/api/address', null);
  await KV.api('PUT', '/api/address', { mode: 'sticky' });
  assert.deepEqual(plain(f.calls), [
    { cmd: 'api', args: { method: 'POST', path: '/api/address/new' } },
    { cmd: 'api', args: { method: 'PUT', path: '/api/address', body: null } },
    { cmd: 'api', args: { method: 'PUT', path: '/api/address', body: { mode: 'sticky' } } },
  ]);
  assert.ok(!('body' in f.calls[0].args));
});

test('KV.call passes results and raw error values through', async () => {
  const f = fakeShell((cmd) => (cmd === 'connect' ? { reject: 'other_device' } : { state: 'on', error: null }));
  const KV = loadBridge(f.shell);
  assert.deepEqual(plain(await KV.call('tunnel_state')), { state: 'on', error: null });
  const { err } = await outcome(KV.call('connect'));
  assert.equal(err, 'other_device');
  await KV.call('set_lang', { lang: 'en' });
  assert.deepEqual(plain(f.calls.map((c) => c.args)), [{}, {}, { lang: 'en' }]);
});

test('KV.on hands each payload to its handler', async () => {
  const f = fakeShell(() => null);
  const KV = loadBridge(f.shell);
  const seen = [];
  await KV.on('tunnel', (p) => seen.push(p));
  assert.equal(f.listeners.length, 1);
  assert.equal(f.listeners[0].event, 'tunnel');
  f.listeners[0].handler({ state: 'connecting', error: null });
  f.listeners[0].handler(null);
  assert.deepEqual(plain(seen), [{ state: 'connecting', error: null }, null]);
});

test('without the shell global KV.call and KV.on fail at once', () => {
  for (const shell of [undefined, null, {}, { listen() {} }]) {
    const KV = loadBridge(shell);
    assert.throws(() => KV.call('session'), /bridge/);
  }
  for (const shell of [undefined, { invoke() {} }]) {
    assert.throws(() => loadBridge(shell).on('tunnel', () => {}), /bridge/);
  }
});
