// A stand-in for src/bridge.js in unit tests: every operation is a mock whose answers a test
// sets, and events are raised by hand.
import { vi } from 'vitest';

const handlers = new Map();
const dropHandlers = new Set();

function operations() {
  return new Proxy(
    {},
    {
      get(target, name) {
        if (!(name in target)) target[name] = vi.fn(async () => ({}));
        return target[name];
      },
    },
  );
}

export const App = operations();
export const Auth = operations();
export const openExternal = vi.fn();

export function on(name, handler) {
  if (!handlers.has(name)) handlers.set(name, new Set());
  handlers.get(name).add(handler);
  return () => handlers.get(name)?.delete(handler);
}

export function onFileDrop(handler) {
  dropHandlers.add(handler);
  return () => dropHandlers.delete(handler);
}

export function emit(name, payload) {
  for (const h of [...(handlers.get(name) ?? [])]) h(payload);
}

export function drop(paths) {
  for (const h of [...dropHandlers]) h(0, 0, paths);
}

export function listenerCount(name) {
  return handlers.get(name)?.size ?? 0;
}

export function reset() {
  for (const ops of [App, Auth]) {
    for (const key of Object.keys(ops)) delete ops[key];
  }
  openExternal.mockReset();
  handlers.clear();
  dropHandlers.clear();
}
