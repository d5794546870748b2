// The settings screen's "Sorun Giderme" tab on the real backend: a connection test with one
// service on a closed port, a repair stopped and run to its end, the smaller fixes and the
// report.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { Services, axeViolations, calmScreenshot, openPage, signInAsDemo } from './harness.js';

const services = new Services();
let context;
let page;
const alerts = [];
const DATA_DIR = join('.local', 'share', '.velmorlauncher');

// A loopback port nobody listens on (bound, then closed).
function closedPort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Every file under a folder, with its size.
function filesUnder(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    const st = statSync(path);
    if (st.isDirectory()) out.push(...filesUnder(path));
    else out.push({ path, size: st.size });
  }
  return out;
}

before(async () => {
  // Latency on every reply, so a repair on the fresh folder runs long enough (some 20 s) to be
  // watched and stopped.
  await services.startSandbox(['--game-seconds', '3', '--game-exit', '0', '--latency-ms', '400']);
  // The deployment as the sandbox wrote it, but the loader's metadata on a closed port.
  const good = services.deployment;
  const broken = join(services.work, 'deployment-closed-loader.json');
  const fields = JSON.parse(readFileSync(good, 'utf8'));
  fields.FabricMetaBaseUrl = `http://127.0.0.1:${await closedPort()}/fabric/v2`;
  writeFileSync(broken, JSON.stringify(fields, null, 2));
  services.goodDeployment = good;
  services.deployment = broken;
  await services.startShell();
  ({ context, page } = await openPage(services, alerts));
  await allowClipboard();
});

// The clipboard for the dev shell's origin (a new one after each restart).
function allowClipboard() {
  return context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(services.pageUrl).origin });
}

after(async () => {
  await context?.close();
  await services.stop();
});

// Scrolls the tab's panel (not the frame) to a section.
function showSection(name) {
  return page.locator(`[data-ts="${name}"]`).evaluate((el) => {
    const panel = el.closest('[role="tabpanel"]');
    panel.scrollTop += el.getBoundingClientRect().top - panel.getBoundingClientRect().top - 16;
  });
}

// Waits for the repair started last to answer (a press clears the previous answer at once).
async function repairAnswer(timeout = 240000) {
  await page.waitForFunction(() => document.querySelector('velmor-app')?.store.repairAnswer, null, { timeout });
  return page.locator('[data-result="repair"]');
}

const cells = (row) => row.locator('th, td').allInnerTexts();

async function openTab() {
  await page.locator('[data-nav="settings"]').click();
  await page.locator('[data-screen="settings"]').waitFor();
  // From the keyboard: the tab row's End key selects the last tab.
  await page.locator('[data-tab][aria-selected="true"]').focus();
  await page.keyboard.press('End');
  assert.equal(await page.locator('[data-tab="troubleshoot"]').getAttribute('aria-selected'), 'true');
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.tab), 'troubleshoot');
  await page.locator('[data-troubleshoot]').waitFor();
}

test('the connection test names the service on a closed port and says what it means', async () => {
  await signInAsDemo(page, services);
  await openTab();
  await page.locator('[data-report-row]').first().waitFor();

  await page.locator('[data-test-connections]').click();
  await page.locator('[data-verdict]').waitFor({ timeout: 20000 });

  const rows = page.locator('[data-connection-row]');
  const found = await rows.evaluateAll((list) => list.map((r) => [r.dataset.connectionRow, r.dataset.stage]));
  const stages = Object.fromEntries(found);
  assert.equal(stages.loader, 'connect', JSON.stringify(found));
  for (const name of ['api', 'mods', 'web', 'java', 'versions', 'assets']) assert.equal(stages[name], 'ok', name);
  const loader = await cells(page.locator('[data-connection-row="loader"]'));
  assert.equal(loader[0], 'Fabric');
  assert.match(loader[2], /^✗\s+Bağlanılamadı$/);
  assert.match(loader[4], /^\d+ ms$/);
  assert.match((await cells(page.locator('[data-connection-row="api"]')))[2], /^✓\s+Tamam$/);
  assert.notEqual((await page.locator('[data-verdict]').innerText()).trim(), '');

  assert.deepEqual(await axeViolations(page), []);
  await showSection('connection');
  await calmScreenshot(page, 'troubleshoot-connection');
  assert.deepEqual(alerts, []);
});

test('the report is a table, and "Kopyala" copies it with the home folder hidden', async () => {
  assert.ok((await page.locator('[data-report-row]').count()) >= 5);
  await page.locator('[data-report-copy]').click();
  await page.locator('[data-report-status]', { hasText: 'Rapor panoya kopyalandı' }).waitFor();
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.match(copied, /^os: linux$/m);
  assert.ok(!copied.includes(services.home), 'no home folder in the report');
  assert.ok(!(await page.locator('[data-report-table]').innerText()).includes(services.home));
});

test('a repair shows its progress in the tab and the strip, stops on "Durdur", and runs to its end', async () => {
  // The repair runs on the deployment the launch uses.
  services.deployment = services.goodDeployment;
  await services.startShell();
  await allowClipboard();
  await signInAsDemo(page, services);
  await openTab();

  await page.locator('[data-repair]').click();
  await page.locator('[data-repair-percent]', { hasText: /^%\d+$/ }).waitFor({ timeout: 60000 });
  await page.locator('[data-launch-strip="repair"]', { hasText: 'ONARILIYOR…' }).waitFor();

  // Meanwhile the dashboard stays free, and play is refused and ends its launch.
  await page.locator('[data-nav="home"]').click();
  await page.locator('[data-screen="dashboard"]').waitFor();
  assert.equal(await page.locator('[data-modal]').count(), 0, 'no modal over the dashboard');
  await page.locator('[data-play]').click();
  await page
    .locator('[data-status-text]', { hasText: '⚠️ Onarım sürüyor, bitince tekrar deneyin' })
    .waitFor({ timeout: 20000 });
  await page.locator('[data-play]', { hasText: 'HEMEN OYNA' }).waitFor();

  // The strip leads back to the tab, where "Durdur" ends it.
  await page.locator('[data-launch-strip="repair"]').click();
  await page.locator('[data-troubleshoot]').waitFor();
  await page.locator('[data-stop-repair]').click();
  const stopped = await repairAnswer(60000);
  assert.equal(await stopped.getAttribute('data-outcome'), 'fail');
  assert.match(await stopped.innerText(), /Onarım durduruldu$/);
  assert.equal(await page.locator('[data-launch-strip]').count(), 0);

  // Again, to its end.
  await page.locator('[data-repair]').click();
  assert.equal(await (await repairAnswer()).getAttribute('data-outcome'), 'ok');

  // One library broken: the next repair finds and restores it.
  const libraries = filesUnder(join(services.home, DATA_DIR)).filter((f) => /\/libraries\/.+\.jar$/.test(f.path));
  assert.ok(libraries.length > 0, 'the repair installed the libraries');
  const victim = libraries[0];
  rmSync(victim.path);
  await page.locator('[data-repair]').click();
  assert.equal(await (await repairAnswer()).getAttribute('data-outcome'), 'ok');
  assert.equal(statSync(victim.path).size, victim.size);
  const counts = await page.locator('[data-repair-counts]').innerText();
  assert.match(counts, /Onarılan: [1-9]/);

  assert.deepEqual(await axeViolations(page), []);
  await showSection('repair');
  await calmScreenshot(page, 'troubleshoot-repair');
});

test('after the repair the copied report hides the home folder in the Java path', async () => {
  await page.locator('[data-report-copy]').click();
  await page.locator('[data-report-status]', { hasText: 'Rapor panoya kopyalandı' }).waitFor();
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.ok(!copied.includes(services.home), copied);
  assert.match(copied, /^javaPath: ~\/\.local\/share\/\.velmorlauncher\//m);
  assert.ok(!(await page.locator('[data-report-table]').innerText()).includes(services.home));
});

test('the game cache is cleared, and Java is reinstalled only after the confirmation', async () => {
  await page.locator('[data-clear-game-cache]').click();
  await page.locator('[data-result="cache"]').waitFor();
  assert.match(await page.locator('[data-result="cache"]').innerText(), /klasör temizlendi/);

  await page.locator('[data-reset-java]').click();
  await page.locator('[data-java-confirm]').waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.hasAttribute('data-java-cancel')), true);
  assert.deepEqual(await axeViolations(page), []);
  await page.locator('[data-java-confirm-ok]').click();
  await page.locator('[data-result="java"]', { hasText: 'Java sıfırlandı' }).waitFor();
  assert.equal((await page.locator('[data-repair-counts]').count()) > 0, true, 'the repair result stays');
  assert.deepEqual(alerts, []);
});
