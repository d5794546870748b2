import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FrameStore } from '../src/store/frame-store.js';

beforeEach(() => vi.useFakeTimers({ now: new Date(2026, 11, 15, 14, 3, 27) }));
afterEach(() => vi.useRealTimers());

const texts = (s) => s.statuses.map((e) => e.message);

describe('status list', () => {
  it('keeps the last five and each entry leaves 8 s after its own arrival', () => {
    const s = new FrameStore();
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
    const s = new FrameStore();
    for (let i = 1; i <= 6; i++) s.addStatus(`m${i}`, 'info');
    const ids = s.statuses.map((e) => e.id);
    expect(new Set(ids).size).toBe(5);
    vi.advanceTimersByTime(8000);
    expect(s.statuses).toEqual([]);
  });

  it('stamps the Turkish time of day and counts a missing type as info', () => {
    const s = new FrameStore();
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
    const s = new FrameStore();
    s.showModal(payload);
    vi.advanceTimersByTime(2999);
    expect(s.modal.open).toBe(true);
    vi.advanceTimersByTime(1);
    expect(s.modal.open).toBe(stays);
  });

  it('defaults to type info and an empty title', () => {
    const s = new FrameStore();
    s.showModal({ message: 'm' });
    expect(s.modal).toMatchObject({ open: true, type: 'info', title: '', message: 'm' });
  });

  it('an earlier close timer does not close the modal that replaced it', () => {
    const s = new FrameStore();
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
    const s = new FrameStore();
    s.showModal({ type: 'loading', message: 'busy' });
    s.showModal({ type, message });
    expect(s.updateInProgress).toBe(busy);
  });
});

describe('play guards', () => {
  it('refuses while a loading modal is open and says so', () => {
    const s = new FrameStore();
    s.showModal({ type: 'loading', title: 'Oyun Başlatılıyor', message: '...' });
    expect(s.mayPlay()).toBe(false);
    expect(s.statuses.at(-1)).toMatchObject({
      message: 'Güncelleme devam ediyor, lütfen bekleyin...',
      type: 'warning',
    });
  });

  it('refuses while the game runs, after the start status with its pid', () => {
    const s = new FrameStore();
    s.gameStarted({ pid: 4242 });
    expect(s.statuses.at(-1)).toMatchObject({ message: '🎮 Oyun başlatıldı (PID: 4242)', type: 'success' });
    expect(s.mayPlay()).toBe(false);
    expect(s.statuses.at(-1)).toMatchObject({ message: '⚠️ Oyun zaten çalışıyor', type: 'warning' });
  });

  it('checks the busy flag before the running game', () => {
    const s = new FrameStore();
    s.gameStarted({ pid: 1 });
    s.showModal({ type: 'loading', message: '' });
    expect(s.mayPlay()).toBe(false);
    expect(s.statuses.at(-1).message).toBe('Güncelleme devam ediyor, lütfen bekleyin...');
  });

  it('allows play again after the game exits or crashes', () => {
    const s = new FrameStore();
    s.gameStarted({ pid: 1 });
    s.gameExited();
    expect(s.statuses.at(-1)).toMatchObject({ message: 'Oyun kapandı', type: 'info' });
    expect(s.mayPlay()).toBe(true);
    s.gameStarted({ pid: 2 });
    const before = s.statuses.length;
    s.gameCrashed();
    expect(s.statuses.length).toBe(before);
    expect(s.game.pid).toBe(null);
    expect(s.mayPlay()).toBe(true);
  });
});

it('dispose stops the timers', () => {
  const changes = vi.fn();
  const s = new FrameStore();
  s.subscribe(changes);
  s.addStatus('x', 'info');
  s.showModal({ type: 'success', message: 'm' });
  s.dispose();
  changes.mockClear();
  vi.advanceTimersByTime(10000);
  expect(changes).not.toHaveBeenCalled();
});

describe('launch', () => {
  const label = (s) => s.playButton().text;

  it('follows a launch from the press to the game and back', () => {
    const s = new FrameStore();
    expect(s.playButton()).toEqual({ text: 'HEMEN OYNA', disabled: false });
    s.launchRequested({ username: 'demo', password: 'p', playId: 'towny' });
    expect(label(s)).toBe('BAŞLATILIYOR…');
    s.showModal({
      type: 'loading',
      title: 'Dosyalar İndiriliyor',
      message: 'Gerekli dosyalar indiriliyor... % 42 (42/100)',
    });
    expect(label(s)).toBe('BAŞLATILIYOR… %42');
    expect(s.launch).toMatchObject({ title: 'Dosyalar İndiriliyor', percent: 42 });
    s.showModal({ type: 'loading', title: 'Son İşlemler', message: 'Forge/NeoForge işlemleri yapılıyor...' });
    expect(label(s)).toBe('BAŞLATILIYOR…');
    s.showModal({ type: 'success', title: '✅ Oyun Başladı', message: 'Minecraft başarıyla başlatıldı!' });
    s.gameStarted({ pid: 7 });
    expect(s.playButton()).toEqual({ text: 'OYUNDA', disabled: true });
    expect(s.launch).toBe(null);
    s.gameExited();
    expect(s.playButton()).toEqual({ text: 'HEMEN OYNA', disabled: false });
  });

  it('"mod-check" ends the launch: no loading modal, no busy flag, the culprits once each', () => {
    const s = new FrameStore();
    s.launchRequested({ username: 'demo', password: 'p', playId: '' });
    s.showModal({ type: 'loading', title: 'Mod Kontrolü', message: 'x', percent: 20 });
    s.modCheckArrived({
      problems: [
        { fileName: 'a.jar', level: 'error', message: 'm1' },
        { fileName: 'a.jar', level: 'error', message: 'm2' },
        { fileName: 'b.jar', level: 'warning', message: 'm3' },
        { fileName: 'c.jar', name: 'C', level: 'error', message: 'm4' },
      ],
    });
    expect(s.launch).toBe(null);
    expect(s.modal.open).toBe(false);
    expect(s.updateInProgress).toBe(false);
    expect(s.mayPlay()).toBe(true);
    expect(s.modCheckCulprits()).toEqual(['a.jar', 'c.jar']);
    expect(s.modCheck.problems.map((p) => p.name)).toEqual(['a.jar', 'a.jar', 'b.jar', 'C']);
    s.dismissModCheck();
    expect(s.modCheck).toBe(null);
  });

  it("shows the launch's one figure when the modal carries it", () => {
    const s = new FrameStore();
    s.launchRequested({ username: 'demo', password: 'p', playId: '' });
    s.showModal({ type: 'loading', title: 'Mod İndiriliyor', message: 'İndiriliyor: a.jar (40/40)', percent: 63 });
    expect(label(s)).toBe('BAŞLATILIYOR… %63');
    expect(s.modal.percent).toBe(63);
    s.showModal({ type: 'loading', title: '☕ Java Yükleniyor', message: 'Java indiriliyor... %25', percent: 64 });
    expect(s.launch).toMatchObject({ title: '☕ Java Yükleniyor', percent: 64 });
    s.showModal({ type: 'error', title: '❌ Java Hatası', message: 'x' });
    expect(s.modal.percent).toBe(null);
    expect(s.launch).toBe(null);
  });

  it.each([
    ['an error modal', (s) => s.showModal({ type: 'error', title: 'Başlatma Hatası', message: 'x' })],
    ['a crash', (s) => s.gameCrashed()],
    ['the backend refusing before any step', (s) => s.addStatus('⚠️ Oyun zaten çalışıyor', 'warning')],
    [
      'the backend refusing during a repair',
      (s) => s.addStatus('⚠️ Onarım sürüyor, bitince tekrar deneyin', 'warning'),
    ],
    ['a failed call', (s) => s.launchFailed()],
  ])('ends on %s', (_, end) => {
    const s = new FrameStore();
    s.launchRequested({ username: 'demo', password: 'p', playId: '' });
    end(s);
    expect(label(s)).toBe('HEMEN OYNA');
  });

  it.each(['⚠️ Oyun zaten çalışıyor', '⚠️ Onarım sürüyor, bitince tekrar deneyin'])(
    'the refusal %j during a running launch does not end it',
    (refusal) => {
      const s = new FrameStore();
      s.launchRequested({ username: 'demo', password: 'p', playId: '' });
      s.showModal({ type: 'loading', title: '🚀 Oyun Başlatılıyor', message: '' });
      s.addStatus(refusal, 'warning');
      expect(label(s)).toBe('BAŞLATILIYOR…');
    },
  );
});

describe('modal closing', () => {
  it('ignores the backdrop for 400 ms after opening, and Escape never closes a loading modal', () => {
    const s = new FrameStore();
    s.showModal({ type: 'loading', title: 'T', message: '' });
    vi.advanceTimersByTime(399);
    s.backdropClicked();
    expect(s.modal.open).toBe(true);
    s.escapeModal();
    expect(s.modal.open).toBe(true);
    vi.advanceTimersByTime(1);
    s.backdropClicked();
    expect(s.modal.open).toBe(false);
    s.showModal({ type: 'warning', title: 'T', message: '', autoClose: false });
    s.escapeModal();
    expect(s.modal.open).toBe(false);
  });
});

describe('alert', () => {
  it.each([
    [[], { type: 'error', message: 'Java yok' }, { message: 'HATA: Java yok', crash: false }],
    [
      ['crash'],
      { type: 'error', title: '❌ Çöktü', message: 'm' },
      { title: '❌ Çöktü', message: 'HATA: m', crash: true },
    ],
    [['crash', 'start'], { type: 'error', message: 'm' }, { message: 'HATA: m', crash: false }],
    [[], { type: 'error', message: '' }, null],
    [[], { type: 'warning', message: 'x' }, null],
  ])('after %j a modal %j gives the alert %j', (before, payload, alert) => {
    const s = new FrameStore();
    for (const step of before) step === 'crash' ? s.gameCrashed() : s.gameStarted({ pid: 1 });
    s.showModal(payload);
    if (alert === null) expect(s.alert).toBe(null);
    else expect(s.alert).toMatchObject(alert);
    // It outlives the modal's own 3 s.
    vi.advanceTimersByTime(10000);
    if (alert) expect(s.alert).not.toBe(null);
  });
});

describe('repair', () => {
  it("shows a repair's steps in its own bar: no modal, no launch, play stays free", () => {
    const s = new FrameStore();
    s.repairStarted();
    expect(s.progressLabel()).toBe('ONARILIYOR…');
    s.showModal({
      type: 'loading',
      title: '📦 Dosyalar Doğrulanıyor',
      message: 'Kontrol ediliyor (5/20)',
      percent: 42,
    });
    expect(s.repair).toEqual({ title: '📦 Dosyalar Doğrulanıyor', message: 'Kontrol ediliyor (5/20)', percent: 42 });
    expect(s.progressLabel()).toBe('ONARILIYOR… %42');
    expect(s.modal.open).toBe(false);
    expect(s.launch).toBe(null);
    expect(s.mayPlay()).toBe(true);
    expect(s.playButton()).toEqual({ text: 'HEMEN OYNA', disabled: false });

    // A press of play meanwhile is refused by the backend; the repair's steps stay its own.
    s.launchRequested({ username: 'demo', password: 'p', playId: '' });
    s.showModal({ type: 'loading', title: '📦 Dosyalar Doğrulanıyor', message: '', percent: 50 });
    s.addStatus('⚠️ Onarım sürüyor, bitince tekrar deneyin', 'warning');
    expect(s.launch).toBe(null);
    expect(s.repair.percent).toBe(50);

    // Its last modal closes the bar; the answer tells how it went.
    s.showModal({ type: 'success', title: 'Onarım Tamamlandı', message: '20 dosya denetlendi' });
    expect(s.modal.open).toBe(false);
    s.repairEnded({ success: true, message: 'Onarım tamamlandı', checked: 20, repaired: 2, bytes: 2048 });
    expect(s.repair).toBe(null);
    expect(s.statuses.at(-1)).toMatchObject({ message: 'Onarım tamamlandı', type: 'success' });
    expect(s.progressLabel()).toBe('');
    expect(s.repairAnswer).toMatchObject({ repaired: 2 });
    s.repairStarted();
    expect(s.repairAnswer).toBe(null);
    s.showModal({ type: 'error', title: 'Onarım Durduruldu', message: 'Onarım durduruldu' });
    expect(s.alert).toBe(null);
    s.repairEnded({ error: 'bağlantı koptu' });
    expect(s.statuses.at(-1)).toMatchObject({ message: 'Onarım yapılamadı: bağlantı koptu', type: 'error' });
  });

  it('a launch that already shows its steps keeps them while a refused repair is asked for', () => {
    const s = new FrameStore();
    s.launchRequested({ username: 'demo', password: 'p', playId: '' });
    s.showModal({ type: 'loading', title: '🚀 Oyun Başlatılıyor', message: '', percent: 10 });
    s.repairStarted();
    s.showModal({ type: 'loading', title: '🚀 Oyun Başlatılıyor', message: '', percent: 20 });
    expect(s.launch.percent).toBe(20);
    expect(s.repair.percent).toBe(null);
    expect(s.progressLabel()).toBe('BAŞLATILIYOR… %20');
    s.repairEnded({ success: false, message: '⚠️ Oyun çalışırken onarım yapılamaz' });
    expect(s.launch.percent).toBe(20);
  });
});
