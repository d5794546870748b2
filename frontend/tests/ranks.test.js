import { describe, expect, it } from 'vitest';
import { RANKS, rankClass, rankDisplay } from '../src/lib/ranks.js';

describe('rank table', () => {
  it('has 32 lower-case keys, exactly one with "+", the stand-in service\'s "velvip" among them', () => {
    const keys = Object.keys(RANKS);
    expect(keys).toHaveLength(32);
    expect(keys.filter((k) => k.includes('+'))).toHaveLength(1);
    expect(keys.every((k) => k === k.toLowerCase())).toBe(true);
    expect(keys).toContain('velvip');
  });

  it.each([
    ['', 'OYUNCU'],
    [undefined, 'OYUNCU'],
    [null, 'OYUNCU'],
    ['velvip', 'VelVIP'],
    ['VELVIP', 'VelVIP'],
    ['Admin', 'Yönetici'],
    ['VIP+', 'VIP+'],
    ['kral', 'KRAL'],
    ['SuperMod', 'SUPERMOD'],
  ])('rank %j shows %j', (rank, text) => {
    expect(rankDisplay(rank)).toBe(text);
  });

  it.each([
    ['', 'rank-default'],
    [undefined, 'rank-default'],
    ['velvip', 'rank-velvip'],
    ['VelVIP', 'rank-velvip'],
    ['VIP+', 'rank-vip-plus'],
    ['mvp++', 'rank-mvp-plus+'],
    ['Kral', 'rank-kral'],
  ])('rank %j carries class %j', (rank, cls) => {
    expect(rankClass(rank)).toBe(cls);
  });
});

describe('game modes', () => {
  it('are five, each with a short lower-case id, a name and both pictures', async () => {
    const { GAME_MODES } = await import('../src/lib/game-modes.js');
    expect(GAME_MODES).toHaveLength(5);
    expect(new Set(GAME_MODES.map((m) => m.id)).size).toBe(5);
    for (const m of GAME_MODES) {
      expect(m.id).toMatch(/^[a-z]{3,12}$/);
      expect(m.name).not.toBe('');
      expect(m.banner).toMatch(/\.png$/);
      expect(m.logo).toMatch(/\.png$/);
    }
  });
});
