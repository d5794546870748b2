// Starts velmor-sandbox and velmor-devshell on loopback with an empty home folder, and
// Debian's Chromium through playwright-core; stops all of them at the end.
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const repo = resolve(here, '..', '..');
export const binDir = process.env.VELMOR_BIN ?? join(repo, 'build', 'sandbox', 'bin');
export const shotDir = process.env.VELMOR_E2E_ARTIFACTS ?? join(repo, 'build', 'e2e-screens');

// Resolves with the first stdout line of a child; rejects when it ends or stays silent.
function firstLine(child, what, limitMs = 20000) {
  return new Promise((resolveLine, reject) => {
    const timer = setTimeout(() => reject(new Error(`${what} printed nothing within ${limitMs} ms`)), limitMs);
    const lines = createInterface({ input: child.stdout });
    lines.once('line', (line) => {
      clearTimeout(timer);
      resolveLine(line);
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${what} ended with ${code} before it listened`));
    });
  });
}

export class Services {
  constructor() {
    this.children = [];
    this.work = mkdtempSync(join(tmpdir(), 'velmor-e2e-'));
    this.home = join(this.work, 'home');
    mkdirSync(this.home);
    this.sandboxArgs = [];
    // Standard output of each child after its first line, by log name, across restarts.
    this.stdout = {};
  }

  env() {
    const env = { ...process.env, HOME: this.home, TMPDIR: this.work };
    delete env.XDG_DATA_HOME;
    return env;
  }

  spawn(binary, args, logName) {
    const child = spawn(binary.includes('/') ? binary : join(binDir, binary), args, {
      env: this.env(),
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const log = [];
    child.stderr.on('data', (d) => log.push(d));
    const out = (this.stdout[logName] ??= []);
    child.stdout.on('data', (d) => out.push(d));
    child.on('exit', () => writeFileSync(join(this.work, logName), Buffer.concat(log)));
    this.children.push(child);
    return child;
  }

  async startSandbox(extraArgs = []) {
    const deployment = join(this.work, 'deployment.json');
    const child = this.spawn(
      'velmor-sandbox',
      ['--port', '0', '--deployment-out', deployment, ...extraArgs],
      'sandbox.log',
    );
    const line = await firstLine(child, 'velmor-sandbox');
    this.sandboxUrl = line.split(' ').pop();
    this.deployment = deployment;
    return this;
  }

  // (Re)starts the dev shell on the same home folder; its address carries the run's token
  // in the fragment.
  async startShell() {
    if (this.shell) await this.stopShell();
    // A private copy: an installed update replaces the running executable, never the build's.
    const shellCopy = join(this.work, 'bin', 'velmor-devshell');
    if (!existsSync(shellCopy)) {
      mkdirSync(dirname(shellCopy), { recursive: true });
      copyFileSync(join(binDir, 'velmor-devshell'), shellCopy);
    }
    this.shell = this.spawn(shellCopy, ['--port', '0', '--deployment', this.deployment], 'devshell.log');
    this.shellOut = [];
    const line = await firstLine(this.shell, 'velmor-devshell');
    this.pageUrl = line.split(' ').pop();
    const url = new URL(this.pageUrl);
    this.origin = url.origin;
    this.token = new URLSearchParams(url.hash.slice(1)).get('token');
    return this.pageUrl;
  }

  // Everything a child of this name wrote on standard output so far.
  output(logName) {
    return Buffer.concat(this.stdout[logName] ?? []).toString();
  }

  async stopShell() {
    const child = this.shell;
    this.shell = null;
    if (!child || child.exitCode !== null) return;
    const ended = new Promise((r) => child.once('exit', r));
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
    await ended;
    clearTimeout(timer);
  }

  // A call to the backend beside the page, as the page makes it.
  async call(name, args = []) {
    const res = await fetch(`${this.origin}/bridge/call`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Velmor-Token': this.token },
      body: JSON.stringify({ name, args }),
    });
    return res.json();
  }

  // Queues the answer of the next open-file dialog.
  async queueDialog(path) {
    const res = await fetch(`${this.origin}/shell/dialog`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Velmor-Token': this.token },
      body: JSON.stringify({ path }),
    });
    if (!res.ok) throw new Error(`dialog queue answered ${res.status}`);
  }

  async stop() {
    await this.stopShell();
    for (const child of this.children) {
      if (child.exitCode === null) child.kill('SIGTERM');
    }
    await new Promise((r) => setTimeout(r, 200));
    if (!process.env.VELMOR_E2E_KEEP) rmSync(this.work, { recursive: true, force: true });
  }
}

// A browser context on a fresh profile folder (playwright passes it as --user-data-dir).
export async function launchBrowser(work) {
  return chromium.launchPersistentContext(join(work, 'chromium'), {
    executablePath: process.env.VELMOR_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1024, height: 768 },
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

export async function screenshot(page, name) {
  mkdirSync(shotDir, { recursive: true });
  const file = join(shotDir, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

// Screenshots hold still: no animation, no transition, the spinners at rest.
export async function calmScreenshot(page, name, dir = shotDir) {
  mkdirSync(dir, { recursive: true });
  const file = join(dir, `${name}.png`);
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.screenshot({ path: file, animations: 'disabled' });
  return file;
}

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// axe-core on the page as it is now: every violation of any impact, one line each.
export async function axeViolations(page) {
  if (!(await page.evaluate(() => Boolean(window.axe)))) await page.addScriptTag({ content: axeSource });
  const found = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
  return found;
}

// A browser page that reaches nothing beyond loopback; the page's native dialogs are accepted
// and their texts kept in `alerts`.
export async function openPage(services, alerts) {
  const context = await launchBrowser(services.work);
  await context.route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (route) => route.abort());
  const page = context.pages()[0] ?? (await context.newPage());
  page.on('dialog', (d) => {
    alerts.push(d.message());
    d.accept();
  });
  return { context, page };
}

// The page opened and signed in with the stand-in service's demo account, from the keyboard.
export async function signInAsDemo(page, services) {
  await page.goto(services.pageUrl);
  await page.locator('[data-screen="login"]').waitFor();
  await page.keyboard.type('demo');
  await page.keyboard.press('Tab');
  await page.keyboard.type('demo1234');
  await page.keyboard.press('Enter');
  await page.locator('[data-screen="dashboard"]').waitFor();
}
