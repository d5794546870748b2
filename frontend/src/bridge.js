// The page's only door to the backend: App.X(...) and Auth.X(...) return promises,
// on(event, handler) returns an unsubscribe function. In the desktop window the calls go
// through the web view's message handler; in a browser over the loopback dev shell.
// The two shell services the page needs besides calls and events live here too:
// opening an address in the system browser and the native file-drop notification.

const listeners = new Map();

function dispatch(name, payload) {
  for (const handler of [...(listeners.get(name) ?? [])]) {
    try {
      handler(payload);
    } catch (err) {
      console.error(err);
    }
  }
}

// The dev shell's address carries the run's token in its fragment ("#token=..."), which the
// browser never sends to any server. It is kept for this tab only and taken out of the
// address bar, so it is not left in the history or in a copied address.
function takeToken() {
  const fragment = new URLSearchParams(location.hash.replace(/^#/, ''));
  const given = fragment.get('token');
  if (given) {
    sessionStorage.setItem('velmor-token', given);
    fragment.delete('token');
    const rest = fragment.toString();
    history.replaceState(history.state, '', `${location.pathname}${location.search}${rest ? `#${rest}` : ''}`);
    return given;
  }
  return sessionStorage.getItem('velmor-token') ?? '';
}

function httpTransport() {
  const token = takeToken();
  let source = null;
  // Resolves once the event stream is connected. Calls wait for it, so the events a call
  // causes (an update check's progress, a launch's status) are not sent before anyone listens.
  let streamOpen = Promise.resolve();
  return {
    async call(name, args) {
      await streamOpen;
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
      // A stream that does not open soon must not hold the page's calls for good.
      streamOpen = new Promise((resolve) => {
        source.onopen = resolve;
        source.onerror = resolve;
        setTimeout(resolve, 3000);
      });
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
    if (ok) p.resolve(value);
    else p.reject(new Error(value));
  };
  window.__velmorEvent = (name, payload) => dispatch(name, payload);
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
  return new Proxy(
    {},
    {
      get(_, method) {
        return (...args) => transport.call(`${objectName}.${String(method)}`, args);
      },
    },
  );
}

export const App = objectProxy('App');
export const Auth = objectProxy('Auth');

export function on(name, handler) {
  transport.listen();
  if (!listeners.has(name)) listeners.set(name, new Set());
  listeners.get(name).add(handler);
  return () => listeners.get(name)?.delete(handler);
}

// Opens an http(s) address in the system browser. The desktop window turns every new-window
// request into a browser start; in a plain browser it becomes a new tab.
export function openExternal(url) {
  if (!/^https?:\/\//i.test(url)) return;
  window.open(url, '_blank', 'noopener');
}

// The window's native file drop: the shell calls window.__velmorFileDrop(x, y, paths) with
// the full paths of the dropped files. Returns a function that removes the hook.
const dropHandlers = new Set();
window.__velmorFileDrop = (x, y, paths) => {
  for (const handler of [...dropHandlers]) {
    try {
      handler(x, y, Array.isArray(paths) ? paths : []);
    } catch (err) {
      console.error(err);
    }
  }
};

export function onFileDrop(handler) {
  dropHandlers.add(handler);
  return () => dropHandlers.delete(handler);
}
