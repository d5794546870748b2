// The screenshots of the README and of the AppStream metainfo, from the page on the dev shell
// and the stand-in services (a sandbox build in build/sandbox/bin):
//   npm run screenshots
// Writes packaging/linux/screenshots/{sign-in,dashboard}.png; the PNGs are committed and
// published under the web site's /cdn/screenshots/.
import { join } from 'node:path';
import { Services, calmScreenshot, launchBrowser, repo } from '../e2e/harness.js';

const out = join(repo, 'packaging', 'linux', 'screenshots');
const services = new Services();
let context;
try {
  await services.startSandbox();
  await services.startShell();
  context = await launchBrowser(services.work);
  const page = context.pages()[0] ?? (await context.newPage());
  const screen = (name) => page.locator(`[data-screen="${name}"]`);

  await page.goto(services.pageUrl);
  await screen('login').waitFor();
  console.log(await calmScreenshot(page, 'sign-in', out));

  await page.locator('[name=username]').fill('demo');
  await page.locator('[name=password]').fill('demo1234');
  await page.keyboard.press('Enter');
  await screen('dashboard').waitFor();
  // Everything the top of the dashboard loads: counts, news with their pictures, the head.
  await page.waitForFunction(() => document.querySelector('[data-online]')?.textContent.match(/\d/));
  await page.locator('[data-news]').first().waitFor();
  await page.waitForFunction(() => document.querySelector('[data-head]')?.naturalWidth > 0);
  await page.waitForFunction(() =>
    [...document.querySelectorAll('[data-news] img')].every((i) => i.complete && i.naturalWidth > 0),
  );
  // The start-up update check's status lines and toasts leave after a few seconds.
  await page.waitForFunction(() => !document.querySelector('[data-status-text], .notyf__toast'), null, {
    timeout: 30000,
  });
  console.log(await calmScreenshot(page, 'dashboard', out));
} finally {
  await context?.close();
  await services.stop();
}
