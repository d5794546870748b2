// The self-update notice on the real backend: the stand-in web site offers a newer build.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { Services, launchBrowser, screenshot } from './harness.js';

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

test('an offered update is followed to the restart button', async (t) => {
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto(services.pageUrl);
  const notice = page.locator('[data-update-notice]');
  await notice.waitFor({ timeout: 60000 });
  assert.match(await notice.innerText(), /Velmor Launcher Güncellemesi/);
  await page.locator('[data-update-restart]').waitFor({ timeout: 120000 });
  assert.equal((await page.locator('[data-update-restart]').innerText()).trim(), 'Yeniden Başlat ve Güncelle');
  await screenshot(page, '14-update-ready');
  // Closed, it stays closed until the next progress event.
  await notice.getByRole('button', { name: 'Kapat' }).click();
  assert.equal(await notice.count(), 0);
});
