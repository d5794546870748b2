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
