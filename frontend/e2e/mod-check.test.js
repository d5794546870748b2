// An own mod that cannot load is named before the game starts, in the page's own dialog,
// and its way out switches it off and starts the game.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Services, axeViolations, calmScreenshot, openPage, signInAsDemo } from './harness.js';

const services = new Services();
let context;
let page;
const alerts = [];

before(async () => {
  await services.startSandbox(['--game-seconds', '3', '--game-exit', '0']);
  await services.startShell();
  ({ context, page } = await openPage(services, alerts));
});

after(async () => {
  await context?.close();
  await services.stop();
});

test('a mod that is no jar at all stops the start before it begins; "Sorunlu modları kapat ve başlat" plays', async () => {
  // A web page saved under a mod's name: the loader would stop at it and load no mod at all.
  const bad = join(services.work, 'shaders-pack.jar');
  writeFileSync(bad, '<!doctype html><title>İndir</title>');
  const added = await services.call('App.InstallModFromPath', [bad]);
  assert.equal(added.result.success, true, JSON.stringify(added));

  await signInAsDemo(page, services);
  await page.locator('[data-play]').click();

  const dialog = page.locator('[data-modcheck]');
  await dialog.waitFor({ timeout: 60000 });
  const problem = dialog.locator('[data-modcheck-problem="error"]');
  assert.equal(await problem.count(), 1);
  assert.match(await problem.innerText(), /shaders-pack\.jar[\s\S]*zip arşivi değil/);
  assert.equal(await page.locator('[data-modal]').count(), 0, 'the loading modal is gone');
  assert.equal(await page.locator('[data-alert]').count(), 0, 'no "HATA: " alert');
  assert.equal((await page.locator('[data-play]').innerText()).trim(), 'HEMEN OYNA');
  assert.equal(await page.evaluate(() => Boolean(document.activeElement?.closest('[data-modcheck]'))), true);
  await calmScreenshot(page, 'mod-check-dialog');
  assert.deepEqual(await axeViolations(page), []);

  // The session is free again: the next press is not refused as a running game.
  await dialog.getByRole('button', { name: 'Sorunlu modları kapat ve başlat' }).click();
  await page
    .locator('[data-status-text]')
    .filter({ hasText: /^🎮 Oyun başlatıldı/ })
    .waitFor({ timeout: 240000 });
  const mods = (await services.call('App.GetUserMods')).result.userMods;
  assert.deepEqual(
    mods.map((m) => [m.fileName, m.enabled]),
    [['shaders-pack.jar', false]],
  );
  await page
    .locator('[data-status-text]')
    .filter({ hasText: /^Oyun kapandı$/ })
    .waitFor({ timeout: 60000 });
  const refused = page.locator('[data-status-text]').filter({ hasText: 'Oyun zaten çalışıyor' });
  assert.equal(await refused.count(), 0);
  assert.deepEqual(alerts, []);
});
