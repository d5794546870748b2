import { describe, expect, it } from 'vitest';
import { loadingPercent, newsLink, progressOf, sizeText, timeOfDay } from '../src/lib/format.js';

describe('size text', () => {
  it.each([
    [0, '0 B'],
    [undefined, '0 B'],
    [null, '0 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1024 * 1024 - 1, '1024.0 KB'],
    [1024 * 1024, '1.0 MB'],
    [5 * 1024 * 1024 + 300 * 1024, '5.3 MB'],
  ])('%j bytes read %j', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });
});

describe('news link', () => {
  const site = 'https://velmor.example';
  it.each([
    [{ id: 3, slug: 'kis-etkinligi' }, `${site}/blog/posts/kis-etkinligi/`],
    [{ id: 7, slug: '' }, `${site}/haber-detay/7`],
    [{ id: 7 }, `${site}/haber-detay/7`],
    [{ id: 0, slug: '' }, `${site}/haberler`],
    [{}, `${site}/haberler`],
  ])('%j opens %s', (item, url) => {
    expect(newsLink(site, item)).toBe(url);
  });
});

describe('progress of a loading message', () => {
  it.each([
    ['Gerekli dosyalar indiriliyor... % 42 (21/50)', 42],
    ['Modlar kontrol ediliyor: a.jar (3/4)', 75],
    ['İndiriliyor: %80', 80],
    ['Yükleniyor 55%', 55],
    ['Java sanal makinesi başlatılıyor...', null],
    ['(0/0)', null],
  ])('%j gives %j', (message, value) => {
    expect(progressOf(message)).toBe(value);
  });
});

describe('figure of a loading modal', () => {
  it.each([
    // The launch's own figure wins over what its text says.
    [{ message: 'İndiriliyor: a.jar (40/40)', percent: 63 }, 63],
    [{ message: 'Java indiriliyor... %12', percent: 0 }, 0],
    [{ message: 'x', percent: 140 }, 100],
    [{ message: 'x', percent: -3 }, 0],
    [{ message: 'x', percent: 41.6 }, 42],
    // Without one, the text as before.
    [{ message: 'Modlar kontrol ediliyor: a.jar (3/4)' }, 75],
    [{ message: 'x (1/2)', percent: '80' }, 50],
    [{ message: 'x', percent: null }, null],
    [{ message: 'x', percent: Number.NaN }, null],
  ])('%j gives %j', (payload, value) => {
    expect(loadingPercent(payload)).toBe(value);
  });
});

it('time of day has two digits per part', () => {
  expect(timeOfDay(new Date(2026, 11, 15, 4, 3, 7))).toBe('04:03:07');
  expect(timeOfDay(new Date(2026, 11, 15, 14, 30, 59))).toBe('14:30:59');
});
