import { describe, expect, it, vi } from 'vitest';
import { allEnabled, installDropped, problemNotice, toggleAll } from '../src/lib/mods.js';

describe('bulk switch', () => {
  it('with one on and one off, switches on only the one that is off', async () => {
    const toggle = vi.fn(async () => ({ success: true }));
    const mods = [
      { fileName: 'a.jar', enabled: true },
      { fileName: 'b.jar', enabled: false },
    ];
    expect(allEnabled(mods)).toBe(false);
    const r = await toggleAll(mods, toggle);
    expect(toggle.mock.calls).toEqual([['b.jar', true]]);
    expect(r.notice).toBe('✅ Tüm modlar etkinleştirildi!');
  });

  it('with all on, switches every one off in order', async () => {
    const toggle = vi.fn(async () => ({ success: true }));
    const mods = [
      { fileName: 'a.jar', enabled: true },
      { fileName: 'b.jar', enabled: true },
    ];
    const r = await toggleAll(mods, toggle);
    expect(toggle.mock.calls).toEqual([
      ['a.jar', false],
      ['b.jar', false],
    ]);
    expect(r.notice).toBe('⛔ Tüm modlar devre dışı bırakıldı!');
  });

  it('goes on after a refusal but stops at a call that fails', async () => {
    const calls = [];
    const toggle = async (name) => {
      calls.push(name);
      if (name === 'a.jar') return { success: false, message: 'no' };
      if (name === 'b.jar') throw new Error('bridge down');
      return { success: true };
    };
    const mods = ['a.jar', 'b.jar', 'c.jar'].map((fileName) => ({ fileName, enabled: false }));
    await expect(toggleAll(mods, toggle)).rejects.toThrow('bridge down');
    expect(calls).toEqual(['a.jar', 'b.jar']);
  });

  it('an empty list counts as not all enabled', () => {
    expect(allEnabled([])).toBe(false);
  });
});

describe('dropped files', () => {
  it('installs only .jar paths, in order, and counts the successes', async () => {
    const install = vi.fn(async () => ({ success: true }));
    const r = await installDropped(['/x/a.jar', '/x/readme.txt', '/x/B.JAR'], install);
    expect(install.mock.calls).toEqual([['/x/a.jar'], ['/x/B.JAR']]);
    expect(r).toEqual({ ok: 2, failed: 1, added: [{ success: true }, { success: true }], notice: '✅ 2 mod eklendi!' });
  });

  it('counts refusals and failed calls as failures and keeps going', async () => {
    const install = vi.fn(async (p) => {
      if (p.includes('bad')) return { success: false, message: 'x' };
      if (p.includes('boom')) throw new Error('down');
      return { success: true, fileName: 'ok.jar' };
    });
    const r = await installDropped(['bad.jar', 'boom.jar', 'ok.jar'], install);
    expect(install).toHaveBeenCalledTimes(3);
    expect(r).toEqual({
      ok: 1,
      failed: 2,
      added: [{ success: true, fileName: 'ok.jar' }],
      notice: '✅ 1 mod eklendi!',
    });
  });

  it('a drop of packs and mods says what came', async () => {
    const install = vi.fn(async (p) => ({ success: true, kind: p.toLowerCase().endsWith('.zip') ? 'shader' : 'mod' }));
    expect((await installDropped(['/x/a.zip', '/x/B.ZIP'], install)).notice).toBe('✅ 2 paket eklendi!');
    expect((await installDropped(['/x/a.zip', '/x/b.jar'], install)).notice).toBe('✅ 2 dosya eklendi!');
    expect(install.mock.calls.map(([p]) => p)).toEqual(['/x/a.zip', '/x/B.ZIP', '/x/a.zip', '/x/b.jar']);
  });

  it('no success, no notice', async () => {
    const r = await installDropped(['a.zip'], vi.fn());
    expect(r.notice).toBe('');
  });
});

describe('problems of added mods', () => {
  const listed = [{ fileName: 'b.jar', name: 'Mod B' }];
  it.each([
    ['no problems anywhere', [{ fileName: 'a.jar', problems: [] }, { fileName: 'b.jar' }], ''],
    [
      'the first mod with one, by its declared name, with its level',
      [
        { fileName: 'a.jar', problems: [] },
        {
          fileName: 'b.jar',
          problems: [
            { level: 'error', message: 'bozuk' },
            { level: 'warning', message: 'x' },
          ],
        },
        { fileName: 'c.jar', problems: [{ level: 'warning', message: 'y' }] },
      ],
      '⛔ Mod B: bozuk',
    ],
    [
      'not listed: its file name; an unknown level reads as a warning',
      [{ fileName: 'c.jar', problems: [{ level: '?', message: 'y' }] }],
      '⚠️ c.jar: y',
    ],
    ['malformed problems are skipped', [{ fileName: 'c.jar', problems: [null, { level: 'error' }, 'x'] }], ''],
  ])('%s', (label, added, expected) => {
    expect(problemNotice(added, listed)).toBe(expected);
  });
});
