// Helpers for the home and purchase tests: a small stand-in for the service
// behind the `api` command, a signed-in page, and waits that work with the
// page's clock paused.
'use strict';

const assert = require('node:assert/strict');
const { reject } = require('./harness.js');

// Routes are keyed "METHOD path"; a value is the answer's data (status 200),
// a function of the request body, or a [status, data] pair from one. A
// route missing from the table answers 404 not_found.
function service(routes = {}) {
  const seen = [];
  const table = { ...routes };
  return {
    seen,
    table,
    requests: (key) => seen.filter((r) => `${r.method} ${r.path}` === key),
    handler: async (args) => {
      seen.push({ method: args.method, path: args.path, body: args.body });
      const key = `${args.method} ${args.path}`;
      if (!Object.prototype.hasOwnProperty.call(table, key)) return { status: 404, data: { error: 'not_found' } };
      let v = table[key];
      if (typeof v === 'function') v = await v(args.body, args);
      if (v === NETWORK) return reject('unreachable');
      if (Array.isArray(v) && v.length === 2 && typeof v[0] === 'number') return { status: v[0], data: v[1] };
      return { status: 200, data: v };
    },
  };
}

// An answer that rejects the `api` command itself, as when the service
// cannot be reached: the bridge turns it into the code "network".
const NETWORK = Symbol('network');

const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

// Polls from Node, so it also works while the page's clock stands still.
async function until(kv, fn, arg, what) {
  for (let i = 0; i < 150; i += 1) {
    if (await kv.page.evaluate(fn, arg)) return;
    await sleep(20);
  }
  assert.fail(`timed out waiting for ${what || fn.toString()}`);
}

// The same for a condition on the Node side, such as a held call arriving.
async function eventually(cond, what) {
  for (let i = 0; i < 150; i += 1) {
    if (cond()) return;
    await sleep(20);
  }
  assert.fail(`timed out waiting for ${what}`);
}

async function signedIn(browser, { lang = 'en', svc, handlers = {}, clock, colorScheme } = {}) {
  const kv = await browser.open({
    lang,
    clock,
    colorScheme,
    handlers: {
      session: () => ({ signedIn: true, email: 'sam@example.com' }),
      api: svc.handler,
      ...handlers,
    },
  });
  await kv.settle();
  return kv;
}

const text = (kv, id) => kv.page.evaluate((i) => document.getElementById(i).textContent, id);
const hidden = (kv, id) => kv.page.evaluate((i) => document.getElementById(i).hasAttribute('hidden'), id);

module.exports = { service, NETWORK, sleep, until, eventually, signedIn, text, hidden };
