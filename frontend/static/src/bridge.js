// The page's only door to the backend: App.X(...) and Auth.X(...) return promises,
// on(event, handler) returns an unsubscribe function, onFileDrop(handler) hears files
// dropped on the window and openExternal(url) shows an address in the system's browser.
// In the desktop window the calls go through the web view's message handler; in a browser
// over the loopback dev shell.

const listeners = new Map();
const dropHandlers = new Set();

function dispatch(name, payload) {
  for (const handler of listeners.get(name) ?? []) {
    try { handler(payload); } catch (err) { console.error(err); }
  }
}

function httpTransport() {
  const params = new URLSearchParams(location.search);
  const token = params.get('token') ?? sessionStorage.getItem('velmor-token') ?? '';
  if (token) sessionStorage.setItem('velmor-token', token);
  let source = null;
  return {
    async call(name, args) {
      const res = await fetch('/bridge/call', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Velmor-Token': token },
        body: JSON.stringify({ name, args }),
      });
      const body = await res.json();
      if (!body.ok) throw new Error(body.error);
      return body.result;
    },
    listen() {
      if (source) return;
      source = new EventSource(`/bridge/events?token=${encodeURIComponent(token)}`);
      source.onmessage = (e) => {
        const { name, payload } = JSON.parse(e.data);
        dispatch(name, payload);
      };
    },
  };
}

function nativeTransport(handler) {
  let nextId = 1;
  const pending = new Map();
  window.__velmorReply = (id, ok, value) => {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (ok) p.resolve(value); else p.reject(new Error(value));
  };
  window.__velmorEvent = (name, payload) => dispatch(name, payload);
  // The window hands over the full paths of files dropped anywhere on it.
  window.__velmorFileDrop = (x, y, paths) => {
    for (const handler of dropHandlers) {
      try { handler(x, y, paths); } catch (err) { console.error(err); }
    }
  };
  return {
    call(name, args) {
      const id = nextId++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        handler.postMessage({ id, name, args });
      });
    },
    listen() {},
  };
}

const native = globalThis.webkit?.messageHandlers?.velmor;
const transport = native ? nativeTransport(native) : httpTransport();

function objectProxy(objectName) {
  return new Proxy({}, {
    get(_, method) {
      return (...args) => transport.call(`${objectName}.${String(method)}`, args);
    },
  });
}

export const App = objectProxy('App');
export const Auth = objectProxy('Auth');

export function on(name, handler) {
  transport.listen();
  if (!listeners.has(name)) listeners.set(name, new Set());
  listeners.get(name).add(handler);
  return () => listeners.get(name)?.delete(handler);
}

// handler(x, y, paths) for every drop of files on the window (desktop window only: a
// browser gives pages no paths). Returns the function that removes it.
export function onFileDrop(handler) {
  dropHandlers.add(handler);
  return () => dropHandlers.delete(handler);
}

// Opens a web address in the system's browser, never inside the window.
export function openExternal(url) {
  window.open(url, '_blank', 'noopener');
}
