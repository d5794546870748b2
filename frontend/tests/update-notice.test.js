import { describe, expect, it } from 'vitest';
import * as n from '../src/lib/update-notice.js';

describe('update notice', () => {
  it('shows on the first event, bar at 10 % until a non-zero percent arrives', () => {
    let s = n.initialNotice();
    expect(s.shown).toBe(false);
    s = n.onUpdateProgress(s, { message: 'İndiriliyor', percent: 0 });
    expect(s).toMatchObject({ shown: true, text: 'İndiriliyor', ready: false });
    expect(n.barWidth(s)).toBe(10);
    s = n.onUpdateProgress(s, { message: '', percent: 42 });
    expect(s.text).toBe('İndiriliyor');
    expect(n.barWidth(s)).toBe(42);
    s = n.onUpdateProgress(s, { message: 'Devam', percent: 0 });
    expect(n.barWidth(s)).toBe(42);
    expect(s.text).toBe('Devam');
  });

  it('switches to the restart button only on ready true', () => {
    let s = n.onUpdateProgress(n.initialNotice(), { message: 'a', percent: 100, ready: false });
    expect(s.ready).toBe(false);
    s = n.onUpdateProgress(s, { message: 'Hazır', percent: 100, ready: true });
    expect(s.ready).toBe(true);
    s = n.onUpdateProgress(s, { message: 'b', percent: 50 });
    expect(s.ready).toBe(true);
  });

  it('stays closed after × until the download is ready, keeping its state', () => {
    let s = n.onUpdateProgress(n.initialNotice(), { message: 'a', percent: 30 });
    s = n.hide(s);
    expect(s.shown).toBe(false);
    s = n.onUpdateProgress(s, { message: 'b', percent: 60 });
    expect(s).toMatchObject({ shown: false, text: 'b', percent: 60 });
    s = n.onUpdateProgress(s, { message: 'Hazır', percent: 100, ready: true });
    expect(s).toMatchObject({ shown: true, ready: true });
    s = n.hide(s);
    expect(s.shown).toBe(false);
  });

  it.each([
    [[{ message: 'Bilgiler alınıyor...\nv1.1.96 → v1.1.97', percent: 5 }], null, 'v1.1.96 → v1.1.97'],
    [
      [{ message: 'Güncelleme indiriliyor...', percent: 10 }],
      { success: true, available: true, version: '1.1.97' },
      'v1.1.97',
    ],
    [
      [{ message: 'Bilgiler alınıyor...\nv1.1.96 → v2.0.0', percent: 5 }],
      { success: true, available: true, version: '2.0.0' },
      'v1.1.96 → v2.0.0',
    ],
    [[], { success: true, available: false, version: '1.1.96' }, ''],
  ])('after %j and the check answering %j it names %j', (events, answer, version) => {
    let s = n.initialNotice();
    for (const e of events) s = n.onUpdateProgress(s, e);
    if (answer) s = n.onCheckAnswer(s, answer);
    s = n.onUpdateProgress(s, { message: 'İndiriliyor', percent: 50 });
    expect(s.version).toBe(version);
  });

  it('turns a failed install into the manual-start text, and only then', () => {
    let s = n.onUpdateProgress(n.initialNotice(), { message: 'Hazır', percent: 100, ready: true });
    expect(n.onModal(s, { type: 'error', message: 'x' })).toBe(s);
    s = n.onRestartPressed(s);
    expect(s.text).toBe('Yeniden başlatılıyor...');
    expect(n.onModal(s, { type: 'error', message: '' }).text).toBe('Yeniden başlatılıyor...');
    expect(n.onModal(s, { type: 'warning', message: 'x' }).text).toBe('Yeniden başlatılıyor...');
    expect(n.onModal(s, { type: 'error', message: 'disk dolu' }).text).toBe('Hata oluştu. Lütfen manuel başlatın.');
    // The button is off from the press until the error lets the player try again.
    expect(s.restarting).toBe(true);
    expect(n.onModal(s, { type: 'error', message: 'disk dolu' }).restarting).toBe(false);
  });

  it.each([
    ['an error modal', (s) => n.onModal(s, { type: 'error', message: 'disk dolu' })],
    ['the answer of the install', (s) => n.onRestartAnswered(s)],
    ['a refused call', (s) => n.onRestartAnswered(s, true)],
  ])('after later progress, %s still lets the button be pressed again', (_, end) => {
    let s = n.onUpdateProgress(n.initialNotice(), { message: 'Hazır', percent: 100, ready: true });
    s = n.onRestartPressed(s);
    s = n.onUpdateProgress(s, { message: 'İndirme tamamlandı. Müsait olduğunuzda kurun.', percent: 100, ready: true });
    expect(s.restarting).toBe(true);
    s = end(s);
    expect(s.restarting).toBe(false);
    expect(s.text).toBe('İndirme tamamlandı. Müsait olduğunuzda kurun.');
  });

  it('a refused call while the text says restarting turns it into the manual-start text', () => {
    const s = n.onRestartPressed(n.onUpdateProgress(n.initialNotice(), { message: 'Hazır', ready: true }));
    expect(n.onRestartAnswered(s, true)).toMatchObject({
      restarting: false,
      text: 'Hata oluştu. Lütfen manuel başlatın.',
    });
    expect(n.onRestartAnswered(s)).toMatchObject({ restarting: false, text: 'Yeniden başlatılıyor...' });
    expect(n.onRestartAnswered(n.initialNotice(), true)).toEqual(n.initialNotice());
  });
});
