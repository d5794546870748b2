// A game that crashes: the explanation stays in the page as an alert dialog with the crash
// actions, and no native dialog is raised.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Services, axeViolations, calmScreenshot, openPage, signInAsDemo } from './harness.js';
import { zip } from './fixtures.js';

const services = new Services();
let context;
let page;
const alerts = [];

before(async () => {
  // The stand-in game runs 6 s, then ends with status 1.
  await services.startSandbox(['--game-seconds', '6', '--game-exit', '1']);
  await services.startShell();
  ({ context, page } = await openPage(services, alerts));
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(services.pageUrl).origin });
});

after(async () => {
  await context?.close();
  await services.stop();
});

test('a crash leaves a dialog that stays, names the suspect mod, copies the report and starts the safe mode', async () => {
  // An own mod whose mixin the game's log will blame.
  const jar = join(services.work, 'fancy-menu.jar');
  writeFileSync(
    jar,
    zip({
      'fabric.mod.json': JSON.stringify({ schemaVersion: 1, id: 'fancymenu', version: '3.2.1', name: 'Fancy Menu' }),
    }),
  );
  assert.equal((await services.call('App.InstallModFromPath', [jar])).result.success, true);

  await signInAsDemo(page, services);
  await page.locator('[data-mode="towny"]').click();
  await page
    .locator('[data-status-text]')
    .filter({ hasText: /^🎮 Oyun başlatıldı/ })
    .waitFor({ timeout: 300000 });
  const logs = join(services.home, '.local', 'share', '.velmorlauncher', 'instances', 'Velmor', 'logs');
  mkdirSync(logs, { recursive: true });
  writeFileSync(
    join(logs, 'latest.log'),
    '[main/ERROR]: Mixin apply for mod fancymenu failed fancymenu.mixins.json:MixinTitleScreen\n' +
      'Caused by: org.spongepowered.asm.mixin.throwables.MixinApplyError: Mixin [fancymenu.mixins.json:MixinTitleScreen from mod fancymenu] from phase [DEFAULT] in config [fancymenu.mixins.json] FAILED during APPLY <script>x</script>\n',
  );

  const dialog = page.getByRole('alertdialog');
  await dialog.waitFor({ timeout: 300000 });
  assert.match(await dialog.locator('[data-alert-message]').innerText(), /^HATA: /);
  // Still there long after the modal behind it closed by itself.
  await page.waitForTimeout(10000);
  assert.equal(await dialog.count(), 1);
  assert.equal(await page.evaluate(() => Boolean(document.activeElement?.closest('[role="alertdialog"]'))), true);
  const suspect = dialog.locator('[data-suspect]');
  assert.equal(await suspect.count(), 1);
  assert.match(await suspect.innerText(), /Fancy Menu[\s\S]*mixin/);
  assert.equal(await dialog.getByRole('heading', { name: 'Şüpheli modlar' }).count(), 1);
  assert.equal(await suspect.locator('[data-suspect-off]').count(), 1);
  await calmScreenshot(page, 'crash-dialog');
  assert.deepEqual(await axeViolations(page), []);

  await dialog.getByRole('button', { name: 'Raporu Kopyala' }).click();
  // Polled from here: waitForFunction takes the promise of an async predicate as a truthy
  // answer at once, so it would not wait for the copy.
  let report = '';
  for (let tries = 0; tries < 100 && !report.includes('os: '); tries++) {
    if (tries > 0) await page.waitForTimeout(50);
    report = await page.evaluate(() => navigator.clipboard.readText());
  }
  assert.match(report, /^javaPath: ~\/\.local\/share\//m);
  assert.ok(!report.includes(services.home), report);

  const safeCall = page.waitForRequest(
    (r) => r.url().endsWith('/bridge/call') && r.postData()?.includes('"App.LaunchMcSafeMode"'),
  );
  await dialog.getByRole('button', { name: 'Güvenli Modda Başlat' }).click();
  assert.equal(await dialog.count(), 0);
  // The last launch's name, credential and play id.
  assert.deepEqual(JSON.parse((await safeCall).postData()).args, ['demo', 'demo1234', 'towny']);
  assert.deepEqual(alerts, []);
});
