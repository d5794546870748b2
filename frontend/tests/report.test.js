import { describe, expect, it } from 'vitest';
import { reportRows, reportText } from '../src/lib/report.js';

describe('diagnostic report', () => {
  it.each([
    [{ os: 'linux', numCPU: 8, javaFound: true }, 'os: linux\nnumCPU: 8\njavaFound: true'],
    [
      {
        javaPath: '/tmp/x/home/.local/share/.velmorlauncher/java/bin/java',
        latestCrash: 'at /tmp/x/home/.local/share/.velmorlauncher/logs',
      },
      'javaPath: ~/.local/share/.velmorlauncher/java/bin/java\nlatestCrash: at ~/.local/share/.velmorlauncher/logs',
    ],
    [{ javaPath: '', latestCrash: 'read /home/ayse/x and /Users/can/y' }, 'javaPath: \nlatestCrash: read ~/x and ~/y'],
  ])('%j is written as %j', (report, text) => {
    expect(reportText(report)).toBe(text);
  });

  it('shows each entry under a Turkish label, in a fixed order, with a readable value and the home folder hidden', () => {
    const rows = reportRows({
      newKey: { a: 1 },
      totalRAM_GB: 15.62,
      os: 'linux',
      ramAllocation: 4,
      javaFound: false,
      javaPath: '/tmp/x/home/.local/share/.velmorlauncher/java/bin/java',
      jvmArgs: '',
      latestCrash: '',
      modCount: 0,
    });
    expect(rows).toEqual([
      ['İşletim sistemi', 'linux'],
      ['Toplam bellek', '15.6 GB'],
      ['Oyuna ayrılan bellek', '4 GB'],
      ['JVM argümanları', '—'],
      ['Java bulundu', 'Hayır'],
      ['Java yolu', '~/.local/share/.velmorlauncher/java/bin/java'],
      ['Oyun klasöründeki modlar', '0'],
      ['Son çökme', 'Yok'],
      ['newKey', '{"a":1}'],
    ]);
  });
});
