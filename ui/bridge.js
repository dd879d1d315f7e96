// The page's only way to the application core.
//
// The window shell gives the page one script global before any page script
// runs:
//
//   window.__KV__ = {
//     invoke(cmd, args) -> Promise
//       Runs the core's command `cmd` with the JSON object `args`. Resolves
//       with the command's JSON result. Rejects with the command's raw JSON
//       error value as it came from the core (for the core's commands a code
//       text such as "other_device"), never with an Error object.
//     listen(event, handler) -> unlisten function
//       Calls `handler` with the event's JSON payload each time the core
//       emits `event`.
//   }
//
// On top of it this file defines the global KV with call, on and api.
(function () {
  'use strict';

  function shell(member) {
    const g = window.__KV__;
    if (!g || typeof g[member] !== 'function') {
      throw new Error('kavelstrom: the bridge to the core is missing');
    }
    return g;
  }

  function call(cmd, args) {
    const g = shell('invoke');
    try {
      return Promise.resolve(g.invoke(cmd, args === undefined ? {} : args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function on(event, fn) {
    const g = shell('listen');
    try {
      return Promise.resolve(g.listen(event, (payload) => fn(payload)));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function isRecord(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  // The service's error body is copied field by field as own data
  // properties: a "__proto__" key in it becomes a plain field and cannot
  // swap the record's prototype.
  function errorRecord(data, status) {
    const rec = {};
    if (isRecord(data)) {
      for (const key of Object.keys(data)) {
        Object.defineProperty(rec, key, {
          value: data[key], writable: true, enumerable: true, configurable: true,
        });
      }
    }
    Object.defineProperty(rec, 'status', {
      value: status, writable: true, enumerable: true, configurable: true,
    });
    if (typeof rec.error !== 'string' || rec.error === '') {
      Object.defineProperty(rec, 'error', {
        value: status >= 500 ? 'server' : 'http', writable: true, enumerable: true, configurable: true,
      });
    }
    return rec;
  }

  async function api(method, path, body) {
    const args = { method, path };
    if (body !== undefined) args.body = body;
    let reply;
    try {
      reply = await call('api', args);
    } catch (_) {
      throw { error: 'network' };
    }
    const status = reply && Number.isFinite(reply.status) ? reply.status : 0;
    const data = reply ? reply.data : null;
    if (status >= 200 && status <= 299) {
      return data === undefined || data === null ? null : data;
    }
    throw errorRecord(data, status);
  }

  window.KV = Object.freeze({ call, on, api });
})();
