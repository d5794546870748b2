// Named setups on the mods screen: saved, switched, linked to a game mode whose card starts
// with its mods, and held while a launch or the game runs.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { isDeepStrictEqual } from 'node:util';
import { Services, axeViolations, calmScreenshot, openPage, signInAsDemo } from './harness.js';
import { zip } from './fixtures.js';

const services = new Services();
let context;
let page;
const alerts = [];
const dataDir = () => join(services.home, '.local', 'share', '.velmorlauncher');

const screen = (name) => page.locator(`[data-screen="${name}"]`);
const notice = () => page.locator('[data-mods-notification]');
const modSwitch = (file) => page.locator(`[data-user-mod="${file}"] [data-toggle]`);

function jar(file, id, name) {
  const path = join(services.work, file);
  writeFileSync(path, zip({ 'fabric.mod.json': JSON.stringify({ schemaVersion: 1, id, version: '1.0.0', name }) }));
  return path;
}

async function setRam(gb) {
  const got = (await services.call('App.GetExtendedSettings')).result;
  const settings = got.settings ?? got;
  const saved = await services.call('App.SaveExtendedSettings', [{ ...settings, ramAllocation: gb }]);
  assert.equal(saved.result.success, true, JSON.stringify(saved));
}

async function switchStates() {
  const out = {};
  for (const s of await page.locator('[data-user-mod]').all()) {
    out[await s.getAttribute('data-user-mod')] = await s.locator('[data-toggle]').getAttribute('aria-checked');
  }
  return out;
}

// What the screen shows once the answers that follow an action have arrived.
async function settled(read, expected) {
  const deadline = Date.now() + 10000;
  let seen = await read();
  while (!isDeepStrictEqual(seen, expected) && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 100));
    seen = await read();
  }
  assert.deepEqual(seen, expected);
}

async function saveAs(name) {
  await page.locator('[data-profile-save]').click();
  const field = page.locator('[data-profile-name]');
  await field.waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.matches('[data-profile-name]')), true);
  await field.fill(name);
  await page.keyboard.press('Enter');
  await page.locator('[data-profile-dialog]').waitFor({ state: 'detached' });
  await notice().filter({ hasText: 'Profil başarıyla kaydedildi' }).waitFor();
  await page.locator('[data-profile-active]', { hasText: name }).waitFor();
}

async function load(name) {
  await page.locator('[data-profile-pick]').selectOption(name);
  await page.locator('[data-profile-load]').click();
  await notice().filter({ hasText: 'Profil başarıyla yüklendi' }).waitFor();
  await page.locator('[data-profile-active]', { hasText: name }).waitFor();
}

// The settings screen, opened after a load, shows the loaded RAM (its stored record arrives
// just after the screen).
async function expectRamOnSettings(gb) {
  await page.locator('[data-nav="settings"]').click();
  await screen('settings').waitFor();
  await page.getByRole('tab', { name: 'Genel' }).click();
  await page
    .locator('[data-ram-value]', { hasText: new RegExp(`^${gb} GB$`) })
    .waitFor({ timeout: 10000 })
    .catch(async (err) => {
      await calmScreenshot(page, 'profiles-ram-failure');
      const shown = await page
        .locator('[data-ram-value]')
        .innerText({ timeout: 1000 })
        .catch(() => 'none');
      const stored = JSON.stringify((await services.call('App.GetExtendedSettings')).result);
      throw new Error(`${err.message}\nshown: ${shown}\nstored: ${stored}`);
    });
  await page.locator('[data-nav="mods"]').click();
  await screen('mods').waitFor();
}

before(async () => {
  await services.startSandbox(['--game-seconds', '8', '--game-exit', '0']);
  await services.startShell();
  ({ context, page } = await openPage(services, alerts));
});

after(async () => {
  await context?.close();
  await services.stop();
});

test('two profiles with different mods and RAM: switching brings back each one', async () => {
  for (const [file, id, name] of [
    ['zoom.jar', 'zoom', 'Zoom'],
    ['iris.jar', 'iris', 'Iris'],
  ]) {
    assert.equal((await services.call('App.InstallModFromPath', [jar(file, id, name)])).result.success, true);
  }
  await services.call('App.ToggleUserMod', ['iris.jar', false]);
  await setRam(3);

  await signInAsDemo(page, services);
  await page.locator('[data-nav="mods"]').click();
  await screen('mods').waitFor();
  await page.locator('[data-profile-active]', { hasText: 'Profil yok' }).waitFor();
  await saveAs('Hafif');

  // The other setup, made on the screen itself.
  await modSwitch('zoom.jar').click();
  await page.locator('[data-user-mod="zoom.jar"] [aria-checked="false"]').waitFor();
  await modSwitch('iris.jar').click();
  await page.locator('[data-user-mod="iris.jar"] [aria-checked="true"]').waitFor();
  await setRam(5);
  await page.locator('[data-profile-save]').click();
  // Pre-filled with the loaded one; the same name asks before it is overwritten.
  assert.equal(await page.locator('[data-profile-name]').inputValue(), 'Hafif');
  await page.keyboard.press('Enter');
  await page.locator('[data-profile-dialog="overwrite"]').waitFor();
  // The question starts on "İptal": Enter alone never overwrites.
  assert.equal(await page.evaluate(() => document.activeElement?.matches('[data-profile-cancel]')), true);
  await calmScreenshot(page, 'profile-overwrite-dialog');
  assert.deepEqual(await axeViolations(page), []);
  await page.locator('[data-profile-cancel]').click();
  await page.locator('[data-profile-dialog]').waitFor({ state: 'detached' });
  await saveAs('Gölgeli');

  await load('Hafif');
  await settled(switchStates, { 'iris.jar': 'false', 'zoom.jar': 'true' });
  await expectRamOnSettings(3);

  await load('Gölgeli');
  await settled(switchStates, { 'iris.jar': 'true', 'zoom.jar': 'false' });
  await expectRamOnSettings(5);
  assert.deepEqual(await axeViolations(page), []);
});

test('a game-mode card with a profile starts with that profile; the bar waits for the game', async () => {
  // Hafif for BedWars, Gölgeli for survival; Gölgeli stays loaded.
  await load('Hafif');
  await page.locator('[data-mode-link="bedwars"]').click();
  await page.locator('[data-mode-link="bedwars"][aria-pressed="true"]').waitFor();
  await load('Gölgeli');
  await page.locator('[data-mode-link="survival"]').click();
  await page.locator('[data-mode-link="survival"][aria-pressed="true"]').waitFor();
  assert.equal(await page.locator('[data-mode-link="bedwars"] [data-mode-link-other]').innerText(), '· Hafif');
  await page.waitForFunction(() => !document.querySelector('[data-mods-notification]'), null, { timeout: 10000 });
  await calmScreenshot(page, 'profile-bar');
  assert.deepEqual(await axeViolations(page), []);

  await page.locator('[data-nav="home"]').click();
  await screen('dashboard').waitFor();
  const card = page.locator('[data-mode="bedwars"]');
  await card.locator('[data-mode-profile]', { hasText: 'Hafif' }).waitFor();
  // Read with the card: "Profil: Gölgeli".
  assert.equal(
    (await page.locator('[data-mode="survival"] [data-mode-profile]').textContent()).replace(/\s+/g, ' ').trim(),
    'Profil: Gölgeli',
  );
  assert.equal(await page.locator('[data-mode="towny"] [data-mode-profile]').count(), 0);
  await calmScreenshot(page, 'mode-card-profile');
  assert.deepEqual(await axeViolations(page), []);

  await card.click();
  // While it starts (or already runs) the bar cannot change anything, and says why.
  await page.locator('[data-nav="mods"]').click();
  await screen('mods').waitFor();
  await page.locator('[data-profile-locked]').waitFor({ timeout: 5000 });
  assert.equal(
    (await page.locator('[data-profile-locked]').innerText()).trim(),
    'Oyun çalışırken profil değiştirilemez',
  );
  for (const control of await page.locator('[data-profile-bar] button, [data-profile-bar] select').all()) {
    assert.equal(await control.isDisabled(), true, await control.innerText());
  }
  await calmScreenshot(page, 'profile-bar-locked');
  assert.deepEqual(await axeViolations(page), []);

  await page.locator('[data-nav="home"]').click();
  await page
    .locator('[data-status-text]')
    .filter({ hasText: /^🎮 Oyun başlatıldı/ })
    .waitFor({ timeout: 300000 });
  // The game's mods folder holds Hafif's own mod, not Gölgeli's.
  const gameMods = join(dataDir(), 'instances', 'Velmor', 'mods');
  const files = readdirSync(gameMods);
  assert.ok(files.includes('zoom.jar'), files.join(', '));
  assert.ok(!files.includes('iris.jar'), files.join(', '));
  assert.equal((await services.call('App.GetProfiles')).result.activeProfile, 'Hafif');
  const launches = (await services.call('App.GetExtendedSettings')).result;
  assert.equal((launches.settings ?? launches).ramAllocation, 3);

  await page
    .locator('[data-status-text]')
    .filter({ hasText: /^Oyun kapandı$/ })
    .waitFor({ timeout: 60000 });
  await page.locator('[data-nav="mods"]').click();
  await screen('mods').waitFor();
  assert.equal(await page.locator('[data-profile-locked]').count(), 0);
  assert.equal(await page.locator('[data-profile-save]').isDisabled(), false);
});

test("a deleted profile's link is dropped", async () => {
  await page.locator('[data-profile-pick]').selectOption('Hafif');
  await page.locator('[data-profile-delete]').click();
  await page.locator('[data-profile-dialog="delete"]').waitFor();
  assert.deepEqual(await axeViolations(page), []);
  await page.locator('[data-profile-confirm]').click();
  await notice().filter({ hasText: 'Profile deleted successfully' }).waitFor();
  await settled(() => page.locator('[data-profile-pick] option').allInnerTexts(), ['Gölgeli']);

  const links = (await services.call('App.GetModeProfiles')).result.modeProfiles;
  assert.deepEqual(links, { survival: 'Gölgeli' });
  // Reading never writes: the stale link leaves the file with the next change of the links.
  assert.equal((await services.call('App.SetModeProfile', ['survival', 'Gölgeli'])).result.success, true);
  const file = join(dataDir(), 'mode_profiles.json');
  assert.ok(existsSync(file));
  assert.deepEqual(JSON.parse(readFileSync(file, 'utf8')), { survival: 'Gölgeli' });

  await page.locator('[data-nav="home"]').click();
  await screen('dashboard').waitFor();
  await page.locator('[data-mode="survival"] [data-mode-profile]').waitFor();
  assert.equal(await page.locator('[data-mode="bedwars"] [data-mode-profile]').count(), 0);
  assert.deepEqual(alerts, []);
});
