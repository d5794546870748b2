import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DashboardState } from '../src/lib/dashboard-state.js';

beforeEach(() => vi.useFakeTimers({ now: new Date(2026, 11, 15, 14, 3, 27) }));
afterEach(() => vi.useRealTimers());

const texts = (s) => s.statuses.map((e) => e.message);

describe('status list', () => {
  it('keeps the last five and each entry leaves 8 s after its own arrival', () => {
    const s = new DashboardState();
    for (let i = 1; i <= 6; i++) {
      s.addStatus(`m${i}`, 'info');
      vi.advanceTimersByTime(1000);
    }
    expect(texts(s)).toEqual(['m2', 'm3', 'm4', 'm5', 'm6']);
    // m2 arrived at t=1 s: gone at 9 s, m3 still there.
    vi.advanceTimersByTime(8000 - 6000 + 1000 - 1);
    expect(texts(s)).toEqual(['m2', 'm3', 'm4', 'm5', 'm6']);
    vi.advanceTimersByTime(1);
    expect(texts(s)).toEqual(['m3', 'm4', 'm5', 'm6']);
    vi.advanceTimersByTime(4000);
    expect(texts(s)).toEqual([]);
  });

  it('gives six messages of one millisecond distinct ids, so each expires alone', () => {
    const s = new DashboardState();
    for (let i = 1; i <= 6; i++) s.addStatus(`m${i}`, 'info');
    const ids = s.statuses.map((e) => e.id);
    expect(new Set(ids).size).toBe(5);
    vi.advanceTimersByTime(8000);
    expect(s.statuses).toEqual([]);
  });

  it('stamps the Turkish time of day and counts a missing type as info', () => {
    const s = new DashboardState();
    s.addStatus('x');
    expect(s.statuses[0]).toMatchObject({ message: 'x', type: 'info', time: '14:03:27' });
  });
});

describe('modal', () => {
  it.each([
    [{ type: 'success', title: 't', message: 'm' }, false],
    [{ type: 'error', message: 'm', autoClose: true }, false],
    [{ type: 'warning', message: 'm' }, false],
    [{ message: 'no type' }, false],
    [{ type: 'success', message: 'm', autoClose: false }, true],
    [{ type: 'loading', message: 'm', autoClose: true }, true],
  ])('%j is still open after 3 s: %j', (payload, stays) => {
    const s = new DashboardState();
    s.showModal(payload);
    vi.advanceTimersByTime(2999);
    expect(s.modal.open).toBe(true);
    vi.advanceTimersByTime(1);
    expect(s.modal.open).toBe(stays);
  });

  it('defaults to type info and an empty title', () => {
    const s = new DashboardState();
    s.showModal({ message: 'm' });
    expect(s.modal).toMatchObject({ open: true, type: 'info', title: '', message: 'm' });
  });

  it('an earlier close timer does not close the modal that replaced it', () => {
    const s = new DashboardState();
    s.showModal({ type: 'success', message: 'a' });
    vi.advanceTimersByTime(2000);
    s.showModal({ type: 'loading', message: 'b' });
    vi.advanceTimersByTime(5000);
    expect(s.modal).toMatchObject({ open: true, type: 'loading', message: 'b' });
  });

  it.each([
    ['loading', 'x', true],
    ['success', 'x', false],
    ['error', 'x', false],
    ['success', 'Launcher yeniden başlatılıyor...', true],
    ['error', 'yeniden başlatılıyor', true],
    ['warning', 'x', true],
    ['info', 'x', true],
  ])('after loading, a %s modal with %j leaves the busy flag %j', (type, message, busy) => {
    const s = new DashboardState();
    s.showModal({ type: 'loading', message: 'busy' });
    s.showModal({ type, message });
    expect(s.updateInProgress).toBe(busy);
  });
});

describe('play guards', () => {
  it('refuses while a loading modal is open and says so', () => {
    const s = new DashboardState();
    s.showModal({ type: 'loading', title: 'Oyun Başlatılıyor', message: '...' });
    expect(s.mayPlay()).toBe(false);
    expect(s.statuses.at(-1)).toMatchObject({
      message: 'Güncelleme devam ediyor, lütfen bekleyin...',
      type: 'warning',
    });
  });

  it('refuses while the game runs, after the start status with its pid', () => {
    const s = new DashboardState();
    s.gameStarted({ pid: 4242 });
    expect(s.statuses.at(-1)).toMatchObject({ message: '🎮 Oyun başlatıldı (PID: 4242)', type: 'success' });
    expect(s.mayPlay()).toBe(false);
    expect(s.statuses.at(-1)).toMatchObject({ message: '⚠️ Oyun zaten çalışıyor', type: 'warning' });
  });

  it('checks the busy flag before the running game', () => {
    const s = new DashboardState();
    s.gameStarted({ pid: 1 });
    s.showModal({ type: 'loading', message: '' });
    expect(s.mayPlay()).toBe(false);
    expect(s.statuses.at(-1).message).toBe('Güncelleme devam ediyor, lütfen bekleyin...');
  });

  it('allows play again after the game exits or crashes', () => {
    const s = new DashboardState();
    s.gameStarted({ pid: 1 });
    s.gameExited();
    expect(s.statuses.at(-1)).toMatchObject({ message: 'Oyun kapandı', type: 'info' });
    expect(s.mayPlay()).toBe(true);
    s.gameStarted({ pid: 2 });
    const before = s.statuses.length;
    s.gameCrashed();
    expect(s.statuses.length).toBe(before);
    expect(s.gamePid).toBe(null);
    expect(s.mayPlay()).toBe(true);
  });
});

it('dispose stops the timers of a dashboard that was left', () => {
  const changes = vi.fn();
  const s = new DashboardState({ onChange: changes });
  s.addStatus('x', 'info');
  s.showModal({ type: 'success', message: 'm' });
  s.dispose();
  changes.mockClear();
  vi.advanceTimersByTime(10000);
  expect(changes).not.toHaveBeenCalled();
});
