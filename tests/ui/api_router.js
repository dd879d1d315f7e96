// A table-driven stand-in for the page's `api` command: "METHOD /path" maps
// to an answer ({status, data}), to a function of the request body giving
// one, or to a promise. Every request is recorded; a path nobody listed
// answers 404 "not_found", as the service does.
'use strict';

const ACCOUNT = { email: 'sam@example.com', balance_bytes: 5e9, next_expiry: null, mode: 'rotating' };

function apiRouter(routes = {}) {
  const table = { 'GET /api/me': { status: 200, data: ACCOUNT }, ...routes };
  const seen = [];
  const key = (a) => `${a.method} ${a.path}`;
  return {
    table,
    seen,
    count: (k) => seen.filter((a) => key(a) === k).length,
    bodies: (k) => seen.filter((a) => key(a) === k).map((a) => a.body),
    handler: (args) => {
      seen.push(args);
      const r = table[key(args)];
      if (r === undefined) return { status: 404, data: { error: 'not_found' } };
      return typeof r === 'function' ? r(args.body, args) : r;
    },
  };
}

// The page's own text for a key, from its string tables.
const text = (kv, key, ...args) => kv.probe(([k, a]) => window.KV_I18N.L(k, ...a), [key, args]);

const view = (kv) => kv.probe(() => window.__kvProbe.state().view);

const errLine = (kv, formId) => kv.probe((id) => {
  const line = document.querySelector(`#${id} .err`);
  return { text: line.textContent, ok: line.classList.contains('ok') };
}, formId);

// The focused input and whether its whole text is selected.
const focus = (kv) => kv.probe(() => {
  const a = document.activeElement;
  let selected = false;
  try {
    selected = a.value !== '' && a.selectionStart === 0 && a.selectionEnd === a.value.length;
  } catch (_) {
    selected = false;
  }
  return { id: a ? a.id : '', selected };
});

const waitView = (kv, name) => kv.page.waitForFunction((n) => window.__kvProbe.state().view === n, name);

module.exports = { apiRouter, ACCOUNT, text, view, errLine, focus, waitView };
