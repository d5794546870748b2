// The self-update notice on the real backend: the stand-in web site offers a newer build.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { Services, axeViolations, calmScreenshot, launchBrowser } from './harness.js';

const services = new Services();
let context;

before(async () => {
  await services.startSandbox(['--offer-update', '9.9.9']);
  await services.startShell();
  context = await launchBrowser(services.work);
  await context.route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (route) => route.abort());
});

after(async () => {
  await context?.close();
  await services.stop();
});

// The element at the centre of each control is the control itself: nothing lies over it.
async function uncovered(page, selectors) {
  return page.evaluate((list) => {
    const covered = [];
    for (const sel of list) {
      const el = document.querySelector(sel);
      const r = el.getBoundingClientRect();
      const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (!el.contains(top)) covered.push(sel);
    }
    return covered;
  }, selectors);
}

test('an offered update is followed to the restart button, covering no control', async () => {
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto(services.pageUrl);
  const notice = page.locator('[data-update-notice]');
  await notice.waitFor({ timeout: 60000 });
  assert.match(await notice.innerText(), /Velmor Launcher Güncellemesi/);
  assert.match(await notice.locator('[data-update-version]').innerText(), /^v1\.1\.96 → v9\.9\.9$|^v9\.9\.9$/);
  await page.locator('[data-update-restart]').waitFor({ timeout: 120000 });
  assert.equal((await page.locator('[data-update-restart]').innerText()).trim(), 'Yeniden Başlat ve Güncelle');

  await page.locator('[name=username]').fill('demo');
  await page.locator('[name=password]').fill('demo1234');
  await page.keyboard.press('Enter');
  await page.locator('[data-screen="dashboard"]').waitFor();
  for (const [width, height] of [
    [1024, 768],
    [960, 600],
  ]) {
    await page.setViewportSize({ width, height });
    await page.locator('[data-nav="home"]').click();
    await page.locator('[data-screen="dashboard"]').waitFor();
    assert.deepEqual(
      await uncovered(page, ['[data-play]', '#modes-title', '[data-mode="survival"]', '[data-nav="logout"]']),
      [],
    );
    await calmScreenshot(page, `update-notice-dashboard-${width}x${height}`);
    await page.locator('[data-nav="mods"]').click();
    await page.locator('[data-screen="mods"]').waitFor();
    assert.deepEqual(await uncovered(page, ['[data-add-mod]']), []);
    await calmScreenshot(page, `update-notice-mods-${width}x${height}`);
  }
  assert.deepEqual(await axeViolations(page), []);
  // Escape closes it; it stays closed.
  await page.locator('h1').click();
  await page.keyboard.press('Escape');
  assert.equal(await notice.count(), 0);
});
