// The page's door to the backend over the dev shell's HTTP transport.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';

let bridge;
const fetches = [];

async function loadBridge(url) {
  vi.resetModules();
  if (url) window.happyDOM.setURL(url);
  bridge = await import('../src/bridge.js');
  return bridge;
}

beforeEach(async () => {
  sessionStorage.clear();
  fetches.length = 0;
  globalThis.fetch = vi.fn(async (url, init) => {
    fetches.push({ url, init });
    const { name } = JSON.parse(init.body);
    const body =
      name === 'App.Greet' ? { ok: true, result: 'Merhaba' } : { ok: false, error: `unknown operation ${name}` };
    return { json: async () => body };
  });
  globalThis.EventSource = class {
    constructor(url) {
      this.url = url;
      EventSource.last = this;
    }
  };
  await loadBridge('http://127.0.0.1:5000/#token=t0k');
});
afterEach(() => vi.restoreAllMocks());

it('calls by name with positional arguments and the run token', async () => {
  await expect(bridge.App.Greet('Ada')).resolves.toBe('Merhaba');
  expect(fetches[0].url).toBe('/bridge/call');
  expect(fetches[0].init.headers['X-Velmor-Token']).toBe('t0k');
  expect(JSON.parse(fetches[0].init.body)).toEqual({ name: 'App.Greet', args: ['Ada'] });
});

it('takes the token out of the address bar and keeps it for the tab', async () => {
  expect(location.href).toBe('http://127.0.0.1:5000/');
  // A reload of the stripped address still has the token.
  await loadBridge('http://127.0.0.1:5000/');
  await bridge.App.Greet('Ada');
  expect(fetches.at(-1).init.headers['X-Velmor-Token']).toBe('t0k');
});

it.each([
  ['http://127.0.0.1:5000/?token=q1', '', 'http://127.0.0.1:5000/?token=q1'],
  ['http://127.0.0.1:5000/?tab=mods#token=f1', 'f1', 'http://127.0.0.1:5000/?tab=mods'],
  ['http://127.0.0.1:5000/#x=1&token=f2', 'f2', 'http://127.0.0.1:5000/#x=1'],
  ['http://127.0.0.1:5000/#token=', '', 'http://127.0.0.1:5000/#token='],
])('from %s the token is "%s" and the address becomes %s', async (url, token, after) => {
  sessionStorage.clear();
  await loadBridge(url);
  expect(location.href).toBe(after);
  await bridge.App.Greet('Ada');
  expect(fetches.at(-1).init.headers['X-Velmor-Token']).toBe(token);
});

it("a failed call rejects with the backend's text", async () => {
  await expect(bridge.App.DownloadUpdate('u', 'f')).rejects.toThrow('unknown operation App.DownloadUpdate');
});

it('events reach their listeners until they unsubscribe', () => {
  const seen = [];
  const off = bridge.on('status', (p) => seen.push(p.message));
  expect(EventSource.last.url).toBe('/bridge/events?token=t0k');
  const send = (name, payload) => EventSource.last.onmessage({ data: JSON.stringify({ name, payload }) });
  send('status', { message: 'a' });
  send('modal', { message: 'b' });
  off();
  send('status', { message: 'c' });
  expect(seen).toEqual(['a']);
});

it('calls made after subscribing wait for the event stream to open', async () => {
  bridge.on('update-progress', () => {});
  const call = bridge.App.Greet('Ada');
  await new Promise((r) => setTimeout(r, 20));
  expect(fetches).toHaveLength(0);
  EventSource.last.onopen();
  await expect(call).resolves.toBe('Merhaba');
  expect(fetches).toHaveLength(1);
});

it('a stream that never opens holds calls for three seconds at most', async () => {
  vi.useFakeTimers();
  try {
    bridge.on('status', () => {});
    const call = bridge.App.Greet('Ada');
    await vi.advanceTimersByTimeAsync(2900);
    expect(fetches).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(200);
    await expect(call).resolves.toBe('Merhaba');
  } finally {
    vi.useRealTimers();
  }
});

it('the file-drop hook hands over paths until it is removed', () => {
  const got = [];
  const off = bridge.onFileDrop((x, y, paths) => got.push(paths));
  window.__velmorFileDrop(1, 2, ['/a.jar']);
  off();
  window.__velmorFileDrop(1, 2, ['/b.jar']);
  expect(got).toEqual([['/a.jar']]);
});

it('opens only web addresses in the browser', () => {
  const open = vi.spyOn(window, 'open').mockImplementation(() => null);
  bridge.openExternal('javascript:alert(1)');
  bridge.openExternal('file:///etc/passwd');
  bridge.openExternal('https://velmor.example/haberler');
  expect(open.mock.calls).toEqual([['https://velmor.example/haberler', '_blank', 'noopener']]);
});
