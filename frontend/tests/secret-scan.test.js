// @vitest-environment node
// The scanner that the end-to-end suite relies on must find a leak wherever it is put.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { afterEach, describe, expect, test } from 'vitest';
import { SecretScan, launcherSecretHolders, processTree } from '../e2e/secrets.js';

function threeSecrets() {
  const scan = new SecretScan();
  scan.add('password', 'pw-5e1f');
  scan.add('session token', 'tok-0a9c77');
  scan.add('mod key', 'key-d41d');
  return scan;
}

const found = (scan) => scan.hits.map((h) => h.slice(0, h.indexOf(':')));

describe('SecretScan', () => {
  let work;
  let child;
  afterEach(() => {
    if (child && child.exitCode === null) process.kill(-child.pid, 'SIGKILL');
    if (work) rmSync(work, { recursive: true, force: true });
  });

  test.each([
    ['2026/01/01 12:00:00 auth.cpp:10: signed in', []],
    ['login demo pw-5e1f', ['password in log']],
    ['{"token":"tok-0a9c77"}\n-Dvelmor.key.mod=key-d41d', ['session token in log', 'mod key in log']],
    ['pw-5e1 tok-0a9c7 key-d41', []],
    ['pw-5e1ftok-0a9c77key-d41d', ['password in log', 'session token in log', 'mod key in log']],
  ])('text %j', (text, expected) => {
    const scan = threeSecrets();
    scan.scanText('log', text);
    expect(found(scan)).toEqual(expected);
    for (const hit of scan.hits) {
      for (const value of ['pw-5e1f', 'tok-0a9c77', 'key-d41d']) expect(hit).not.toContain(value);
    }
  });

  test('an empty secret matches nothing', () => {
    const scan = new SecretScan();
    scan.add('session token', '');
    scan.scanText('log', 'any text');
    expect(scan.hits).toEqual([]);
    expect(scan.sources).toBe(1);
  });

  test('a holder file may keep only its own secrets, and only at its own place', () => {
    work = mkdtempSync(join(tmpdir(), 'velmor-scan-'));
    const files = {
      'data/app.log': 'started',
      'data/auth_keys.json': '{\n  "modKey": "key-d41d"\n}',
      'data/remember_me.json': '{"token":"tok-0a9c77","password":"pw-5e1f"}',
      'data/instances/Velmor/crash-reports/crash.txt': 'token tok-0a9c77',
      'data/launch/auth_keys.json': 'key-d41d',
    };
    for (const [path, text] of Object.entries(files)) {
      mkdirSync(dirname(join(work, path)), { recursive: true });
      writeFileSync(join(work, path), text);
    }
    symlinkSync(join(work, 'data/launch/auth_keys.json'), join(work, 'link'));
    const scan = threeSecrets();
    scan.scanFolder(work, launcherSecretHolders('data'));
    expect(scan.sources).toBe(5);
    expect(found(scan).sort()).toEqual(
      [
        `password in ${join(work, 'data/remember_me.json')}`,
        `session token in ${join(work, 'data/instances/Velmor/crash-reports/crash.txt')}`,
        `mod key in ${join(work, 'data/launch/auth_keys.json')}`,
      ].sort(),
    );
  });

  test('command lines and inherited environments of a process tree', async () => {
    child = spawn('/bin/sh', ['-c', 'sleep 30 & wait', 'sh', 'pw-5e1f'], {
      env: { PATH: '/usr/bin:/bin', STAFF: 'key-d41d' },
      detached: true,
      stdio: 'ignore',
    });
    let tree = [];
    for (let i = 0; i < 250 && tree.length < 2; i++) {
      await new Promise((r) => setTimeout(r, 20));
      tree = processTree(child.pid);
    }
    expect(tree.length).toBe(2);
    const scan = threeSecrets();
    scan.scanProcesses(child.pid);
    const where = found(scan);
    expect(where).toContain(`password in command line of process ${child.pid}`);
    for (const pid of tree) expect(where).toContain(`mod key in environment of process ${pid}`);
    expect(where.some((w) => w.startsWith('session token'))).toBe(false);
  });
});
