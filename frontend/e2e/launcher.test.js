// The real page on the real backend: velmor-devshell + velmor-sandbox on loopback, driven in
// Debian's Chromium. Every screen leaves a screenshot in the artifacts folder.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Services, axeViolations, calmScreenshot, launchBrowser } from './harness.js';
import { png, zip } from './fixtures.js';
import { SecretScan, launcherSecretHolders, processTree } from './secrets.js';

const VIEW = { width: 1024, height: 768 };
const DEMO = { username: 'demo', password: 'demo1234' };
const KEYS = { op: 'op-secret', mod: 'mod-secret' };
const DATA_DIR = join('.local', 'share', '.velmorlauncher');

describe('launcher page on the stand-in services', () => {
  const services = new Services();
  let context;
  let page;
  const outside = [];
  const calls = [];
  const alerts = [];
  const requests = [];
  // Every secret of the run, looked for in the process list while a game runs and in the
  // log, the output and the files at the end.
  const secrets = new SecretScan();
  secrets.add('password', DEMO.password);
  let sessionToken = '';

  before(async () => {
    await services.startSandbox(['--game-seconds', '10']);
    await services.startShell();
    context = await launchBrowser(services.work);
    // The page may reach only loopback; anything else is recorded and refused.
    await context.route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (route) => {
      outside.push(route.request().url());
      route.abort();
    });
    page = context.pages()[0] ?? (await context.newPage());
    await page.setViewportSize(VIEW);
    page.on('dialog', (d) => {
      alerts.push(d.message());
      d.accept();
    });
    page.on('request', (req) => {
      requests.push(req);
      if (req.url().endsWith('/bridge/call') && req.method() === 'POST') calls.push(JSON.parse(req.postData()));
    });
  });

  after(async () => {
    await context?.close();
    await services.stop();
  });

  const screen = (name) => page.locator(`[data-screen="${name}"]`);
  const shot = (name) => calmScreenshot(page, name);
  const focused = () =>
    page.evaluate(() => {
      const el = document.activeElement;
      return el?.getAttribute('name') ?? Object.keys(el?.dataset ?? {}).join(',');
    });
  const noViolations = async (where) => assert.deepEqual(await axeViolations(page), [], where);

  test('first start: the saved-sign-in check ends on the sign-in screen', async () => {
    await page.goto(services.pageUrl);
    await screen('login').waitFor();
    assert.equal(await page.title(), 'velmorlauncher');
    assert.equal(await focused(), 'username');
    await noViolations('sign-in');
    await page.locator('[data-login-submit]').click();
    assert.equal(
      (await page.locator('[data-login-error]').innerText()).trim(),
      'Lütfen kullanıcı adı ve şifre giriniz.',
    );
    await page.locator('[name=username]').fill('x');
    assert.equal(await page.locator('[data-login-error]').count(), 0);
    await page.locator('[name=username]').fill('');
    await shot('01-login');
  });

  test('the token stays in the tab: not in the address bar, a cookie or a file request', async () => {
    assert.equal(page.url(), `${services.origin}/`);
    assert.deepEqual(await context.cookies(), []);
    const bridgeCalls = requests.filter((r) => r.url().endsWith('/bridge/call'));
    assert.ok(bridgeCalls.length > 0);
    for (const req of bridgeCalls) assert.equal(await req.headerValue('x-velmor-token'), services.token);
    const files = requests.filter((r) => !r.url().includes('/bridge/'));
    assert.ok(files.length > 1);
    for (const req of files) {
      assert.ok(!req.url().includes(services.token), req.url());
      assert.equal(await req.headerValue('x-velmor-token'), null, req.url());
    }
  });

  test('the page refuses selection and the context menu', async () => {
    const blocked = await page.evaluate(() => {
      const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      document.body.dispatchEvent(e);
      return { menu: e.defaultPrevented, select: getComputedStyle(document.body).userSelect };
    });
    assert.deepEqual(blocked, { menu: true, select: 'none' });
  });

  test("a wrong password shows the service's refusal", async () => {
    await page.locator('[name=username]').fill('demo');
    await page.locator('[name=password]').fill('wrong');
    await page.keyboard.press('Enter');
    await page.locator('[data-login-error]').waitFor();
    assert.equal((await page.locator('[data-login-error]').innerText()).trim(), 'Kullanıcı adı veya şifre hatalı');
    // The player retypes the password: the focus is back there.
    assert.equal(await focused(), 'password');
    await noViolations('sign-in with an error');
  });

  test('sign in with the keyboard alone; "Beni Hatırla" survives a reload', async () => {
    const kb = page.keyboard;
    await kb.press('Shift+Tab');
    assert.equal(await focused(), 'username');
    await kb.press('Control+A');
    await kb.type(DEMO.username);
    await kb.press('Tab');
    await kb.press('Control+A');
    await kb.type(DEMO.password);
    await kb.press('Tab');
    await kb.press('Tab');
    await kb.press('Space');
    assert.equal(await page.locator('#remember').isChecked(), true);
    const saved = page.waitForResponse(
      (r) => r.url().endsWith('/bridge/call') && r.request().postData()?.includes('"App.SaveRememberMeToken"'),
    );
    await kb.press('Shift+Tab');
    await kb.press('Enter');
    await screen('dashboard').waitFor();
    const savedReply = await saved;
    assert.equal((await savedReply.json()).ok, true);
    sessionToken = JSON.parse(savedReply.request().postData()).args[0];
    assert.ok(sessionToken, 'the saved sign-in holds a token');
    secrets.add('session token', sessionToken);
    await page.reload();
    await screen('dashboard').waitFor();
    assert.equal(await page.locator('[data-player-name]').innerText(), 'demo');
    // The dashboard starts with the focus on its main action.
    assert.equal(await focused(), 'play');
  });

  test("the dashboard shows the stand-in service's stats, news and rank", async () => {
    await page.locator('[data-news]').first().waitFor();
    await page.waitForFunction(() => document.querySelector('[data-online]')?.textContent.includes('42'));
    assert.match(await page.locator('[data-registered]').innerText(), /1287/);
    assert.equal(await page.locator('[data-news]').count(), 3);
    assert.match(await page.locator('[data-news]').first().innerText(), /Kış Etkinliği Başladı/);
    const rank = page.locator('[data-rank]');
    assert.equal(await rank.innerText(), 'VELVIP');
    assert.match(await rank.getAttribute('class'), /\brank-velvip\b/);
    assert.equal(await page.locator('[data-credit]').innerText(), '💰250 TL');
    // The head image comes from the service itself.
    await page.waitForFunction(() => document.querySelector('[data-head]')?.naturalWidth > 0);
    await page.waitForFunction(() =>
      [...document.querySelectorAll('[data-news] img')].every((i) => i.naturalWidth > 0),
    );
    await shot('02-dashboard');
    await noViolations('dashboard');

    const [popup] = await Promise.all([context.waitForEvent('page'), page.locator('[data-news]').first().click()]);
    assert.equal(popup.url(), `${services.sandboxUrl}/site/blog/posts/kis-etkinligi-basladi/`);
    await popup.close();
  });

  test('"HEMEN OYNA" from the keyboard runs through the loading modals to the game\'s start and end; a screen switch keeps the launch', async () => {
    // The launch's figures as the play button shows them, on whichever screen it is on (a
    // watcher of the page's changes: timers of a page in the background are slowed down).
    await page.evaluate(() => {
      window.playFigures = [];
      const look = () => {
        const figure = /%(\d+)/.exec(document.querySelector('[data-play]')?.innerText ?? '');
        if (figure && Number(figure[1]) !== window.playFigures.at(-1)) window.playFigures.push(Number(figure[1]));
      };
      window.playWatch = new MutationObserver(look);
      window.playWatch.observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await page.locator('[data-play]').focus();
    await page.keyboard.press('Enter');
    await page.locator('[data-modal="loading"]').waitFor();
    // The modal has the focus and keeps it: Tab does not reach the controls behind it.
    const inModal = () => page.evaluate(() => Boolean(document.activeElement?.closest('[data-modal]')));
    assert.equal(await inModal(), true);
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    assert.equal(await inModal(), true);
    assert.equal(calls.filter((c) => c.name === 'App.LaunchMc').length, 1);
    await shot('03-dashboard-loading');
    await noViolations('loading modal');
    // A click beside the box puts the modal away (not in its first 400 ms); the player looks
    // at the settings and comes back through the launch strip.
    await page.waitForTimeout(450);
    await page.mouse.click(6, 6);
    await page.locator('[data-nav="settings"]').click();
    await screen('settings').waitFor();
    const strip = page.locator('[data-launch-strip]');
    const status = page.locator('[data-status-text]');
    const started = status.filter({ hasText: /^🎮 Oyun başlatıldı \(PID: \d+\)$/ });
    // The launch may end any moment: the strip leads back while it is there, the rail after.
    const back = await strip.click({ timeout: 2000 }).then(
      () => true,
      () => false,
    );
    if (!back) await page.locator('[data-nav="home"]').click();
    await screen('dashboard').waitFor();
    assert.match(await page.locator('[data-play]').innerText(), /^(BAŞLATILIYOR…( %\d+)?|OYUNDA)$/);
    await shot('03c-dashboard-launch-after-switch');
    await page.locator('[data-play]', { hasText: 'OYUNDA' }).waitFor({ timeout: 240000 });
    await started.waitFor({ timeout: 20000 });
    // One bar for Java, the mods and the installer: it never went back.
    const figures = await page.evaluate(() => {
      window.playWatch.disconnect();
      return window.playFigures;
    });
    assert.ok(figures.length > 3, `figures seen: ${figures}`);
    assert.deepEqual(
      figures,
      [...figures].sort((a, b) => a - b),
      `the bar went back: ${figures}`,
    );
    assert.ok(processTree(services.shell.pid).length > 1, 'the game runs below the dev shell');
    secrets.scanProcesses(services.shell.pid);
    // Escape puts the start modal away.
    if (await page.locator('[data-modal]').count()) await page.keyboard.press('Escape');
    assert.equal(await page.locator('[data-modal]').count(), 0);
    // While it runs, the play button and the cards cannot be pressed, on this screen and
    // after a switch to another and back.
    await page.locator('[data-nav="mods"]').click();
    await screen('mods').waitFor();
    await page.locator('[data-nav="home"]').click();
    await screen('dashboard').waitFor();
    assert.equal((await page.locator('[data-play]').innerText()).trim(), 'OYUNDA');
    assert.equal(await page.locator('[data-play]').isDisabled(), true);
    for (const card of await page.locator('[data-mode]').all()) assert.equal(await card.isDisabled(), true);
    await shot('04-dashboard-game-started');
    await status.filter({ hasText: /^Oyun kapandı$/ }).waitFor({ timeout: 60000 });
    assert.equal((await page.locator('[data-play]').innerText()).trim(), 'HEMEN OYNA');
    assert.equal(calls.filter((c) => c.name === 'App.LaunchMc').length, 1);
    const launch = calls.find((c) => c.name === 'App.LaunchMc');
    const server = (await services.call('App.GetPageAddresses')).result.GameServerAddress;
    // Signed in again from the saved sign-in, the credential is the one its check returned.
    const saved = (await services.call('App.CheckRememberMeToken')).result;
    assert.deepEqual(launch.args, ['demo', ['--quickPlayMultiplayer', server], saved.password, '']);
    // After the automatic sign-in the credential may be the token itself, which the saved
    // sign-in holds by design; anything else is a password.
    if (saved.password !== sessionToken) secrets.add('password', saved.password);
  });

  test('a game-mode card passes its id', async () => {
    // Statuses expire after 8 s: start from an empty list, so the texts below are this run's.
    await page.waitForFunction(() => !document.querySelector('[data-status-text]'), null, { timeout: 20000 });
    await page.locator('[data-mode="bedwars"]').click();
    await page
      .locator('[data-status-text]')
      .filter({ hasText: /^🎮 Oyun başlatıldı/ })
      .waitFor({ timeout: 120000 });
    const launches = calls.filter((c) => c.name === 'App.LaunchMc');
    assert.equal(launches.at(-1).args[3], 'bedwars');
    await page
      .locator('[data-status-text]')
      .filter({ hasText: /^Oyun kapandı$/ })
      .waitFor({ timeout: 60000 });
  });

  test('settings: every tab, saved and read back', async () => {
    await page.locator('[data-nav="settings"]').click();
    await screen('settings').waitFor();
    await page.waitForFunction(() => !document.querySelector('settings-view')?.loading);
    await shot('05-settings-cape');
    await noViolations('settings, cape');
    await page.locator('[data-tab="velmor-skin"]').click();
    await shot('06-settings-skin');
    await noViolations('settings, skin');
    await page.locator('[data-tab="velmor-optimize"]').click();
    await shot('07-settings-optimize');
    await noViolations('settings, optimize');
    // The tabs answer the arrow keys.
    await page.locator('[data-tab="velmor-optimize"]').focus();
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.locator('[data-tab="general"]').getAttribute('aria-selected'), 'true');
    assert.equal(await focused(), 'tab');
    await page.locator('[data-tab="performance"]').click();
    await page.locator('[data-setting="garbageCollector"]').selectOption('ZGC');
    await page.locator('[data-setting="jvmArgs"]').fill('-XX:+UseZGC -Dx=1');
    await shot('08-settings-jvm');
    await noViolations('settings, JVM');
    await page.locator('[data-tab="general"]').click();
    await page.locator('[data-setting="windowSize"]').selectOption('1920x1080');
    await page.locator('[data-setting="closeOnGameStart"]').click();
    await page.locator('[data-setting="ramAllocation"]').fill('3');
    await page.locator('[data-staff-toggle]').click();
    await page.locator('[data-keys-status]').waitFor();
    await page.waitForTimeout(400); // the section scrolls into view
    await shot('09-settings-general');
    await noViolations('settings, general');
    await page.locator('[data-save]').click();
    await page.locator('[data-save-message]', { hasText: '✅ Ayarlar kaydedildi!' }).waitFor();
    const stored = (await services.call('App.GetExtendedSettings')).result;
    assert.equal(stored.garbageCollector, 'ZGC');
    assert.equal(stored.jvmArgs, '-XX:+UseZGC -Dx=1');
    assert.equal(stored.windowWidth, 1920);
    assert.equal(stored.windowHeight, 1080);
    assert.equal(stored.closeOnGameStart, true);
    assert.equal(stored.ramAllocation, 3);
    // The message goes after 2 s; the screen reads the stored values back when shown again.
    await page
      .locator('[data-save-message]', { hasText: '✅' })
      .waitFor({ state: 'detached', timeout: 4000 })
      .catch(() => {});
    assert.equal((await page.locator('[data-save-message]').innerText()).trim(), '');
    await page.locator('[data-nav="mods"]').click();
    await screen('mods').waitFor();
    await page.locator('[data-nav="settings"]').click();
    await page.waitForFunction(() => !document.querySelector('settings-view')?.loading);
    await page.locator('[data-tab="general"]').click();
    assert.equal(await page.locator('[data-setting="windowSize"]').inputValue(), '1920x1080');
    assert.equal(await page.locator('[data-setting="closeOnGameStart"]').getAttribute('aria-checked'), 'true');
    // Put close-on-start back, or the next launch would quit the shell.
    await page.locator('[data-setting="closeOnGameStart"]').click();
    await page.locator('[data-save]').click();
    await page.locator('[data-save-message]', { hasText: '✅ Ayarlar kaydedildi!' }).waitFor();
  });

  test('staff keys are set and shown as set', async () => {
    await page.locator('[data-tab="general"]').click();
    if ((await page.locator('[data-keys-status]').count()) === 0) await page.locator('[data-staff-toggle]').click();
    await page.locator('[data-key="op"]').fill(KEYS.op);
    await page.locator('[data-key="mod"]').fill(KEYS.mod);
    secrets.add('op key', KEYS.op);
    secrets.add('mod key', KEYS.mod);
    await page.locator('[data-set-keys]').click();
    await page.locator('[data-save-message]', { hasText: /^✅ / }).waitFor();
    await page.waitForFunction(() =>
      document.querySelector('[data-keys-status]')?.textContent.includes('OP: ✅ | MOD: ✅ | REHBER: ❌'),
    );
    assert.equal(await page.locator('[data-key="op"]').inputValue(), '');
    assert.deepEqual((await services.call('App.GetKeys')).result, {
      modKeySet: true,
      opKeySet: true,
      rehberKeySet: false,
    });
  });

  test('a skin upload through the dialog', async () => {
    const file = join(services.work, 'skin.png');
    writeFileSync(file, png(64, 64));
    await page.locator('[data-tab="velmor-skin"]').click();
    // The keys' message goes after 3 s; a cancelled dialog must then leave the line empty.
    await page.waitForFunction(() => document.querySelector('[data-save-message]')?.textContent.trim() === '', null, {
      timeout: 5000,
    });
    await page.locator('[data-upload="skin"]').click();
    // A cancelled dialog (nothing queued) leaves the line empty.
    await page.waitForFunction(() => !document.querySelector('settings-view')?.loading);
    assert.equal((await page.locator('[data-save-message]').innerText()).trim(), '');
    await services.queueDialog(file);
    await page.locator('[data-upload="skin"]').click();
    await page.locator('[data-save-message]', { hasText: '✅ Skin başarıyla yüklendi!' }).waitFor();
    await shot('10-settings-skin-uploaded');
  });

  test('mods: added through the dialog and by drop, toggled and removed', async () => {
    const jar = (name) => {
      const path = join(services.work, name);
      writeFileSync(path, Buffer.from('PK\x05\x06' + '\0'.repeat(18), 'binary'));
      return path;
    };
    await page.locator('[data-nav="mods"]').click();
    await screen('mods').waitFor();
    await page.waitForFunction(() => !document.querySelector('mods-view')?.loading);
    await shot('11-mods-empty');
    await noViolations('mods, empty');
    // A real Fabric mod with an icon: its card shows the declared name, version and icon.
    const sodium = join(services.work, 'sodium-extra.jar');
    writeFileSync(
      sodium,
      zip({
        'fabric.mod.json': JSON.stringify({
          schemaVersion: 1,
          id: 'sodium-extra',
          version: '0.6.0',
          name: 'Sodium Extra',
          icon: 'assets/sodium-extra/icon.png',
          depends: { minecraft: '1.21.x' },
        }),
        'assets/sodium-extra/icon.png': png(32, 32),
      }),
    );
    await services.queueDialog(sodium);
    await page.locator('[data-add-mod]').click();
    await page.locator('[data-mods-notification]', { hasText: '✅ Mod eklendi!' }).waitFor();
    await page.locator('[data-user-mod="sodium-extra.jar"]').waitFor();
    await page.locator('[data-user-mod="sodium-extra.jar"] img[data-mod-icon]').waitFor();
    assert.equal(
      (await page.locator('[data-user-mod="sodium-extra.jar"] .mod-name').innerText()).replace(/\s+/g, ' ').trim(),
      'Sodium Extra 0.6.0',
    );
    assert.equal(await page.locator('[data-user-mod="sodium-extra.jar"] [data-problems]').count(), 0);

    // The window's native drop hands the page paths; only .jar files are installed.
    const paths = [jar('minimap.jar'), join(services.work, 'notes.txt'), jar('zoom.jar')];
    await page.evaluate((p) => window.__velmorFileDrop(10, 10, p), paths);
    await page.locator('[data-mods-notification]', { hasText: '✅ 2 mod eklendi!' }).waitFor();
    await page.locator('[data-user-mod="zoom.jar"]').waitFor();
    assert.equal(await page.locator('[data-user-mod]').count(), 3);

    // A ".jar" that is no zip at all: the screen says so at once and on its card.
    const broken = join(services.work, 'broken.jar');
    writeFileSync(broken, 'not a jar, a text file');
    await page.evaluate((p) => window.__velmorFileDrop(10, 10, p), [broken]);
    await page.locator('[data-mods-notification]', { hasText: '⛔ broken.jar:' }).waitFor();
    const problem = page.locator('[data-user-mod="broken.jar"] [data-problem="error"]');
    await problem.waitFor();
    assert.match(await problem.innerText(), /Uyumsuz: "broken\.jar" bir mod dosyası değil/);
    assert.ok(await problem.isVisible());
    await shot('12a-mods-bad-jar');
    await noViolations('mods, a bad jar');
    await page.locator('[data-user-mod="broken.jar"] [data-remove]').click();
    await page.locator('[data-user-mod="broken.jar"]').waitFor({ state: 'detached' });

    await page.locator('[data-user-mod="minimap.jar"] [data-toggle]').click();
    await page.waitForFunction(
      () =>
        document.querySelector('[data-user-mod="minimap.jar"] [data-toggle]')?.getAttribute('aria-checked') === 'false',
    );
    const listed = (await services.call('App.GetUserMods')).result.userMods;
    assert.equal(listed.find((m) => m.fileName === 'minimap.jar').enabled, false);
    assert.equal((await page.locator('[data-bulk]').innerText()).trim(), '✅ Hepsini Seç');
    await shot('12-mods-list');
    await noViolations('mods, list');
    assert.equal(
      await page.locator('[data-user-mod="minimap.jar"] [data-remove]').getAttribute('aria-label'),
      'Sil: minimap.jar',
    );

    await page.locator('[data-bulk]').click();
    await page.locator('[data-mods-notification]', { hasText: '✅ Tüm modlar etkinleştirildi!' }).waitFor();
    assert.equal((await page.locator('[data-bulk]').innerText()).trim(), '⛔ Hepsinin Seçimini Kaldır');

    await page.locator('[data-user-mod="zoom.jar"] [data-remove]').click();
    await page.locator('[data-mods-notification]', { hasText: '🗑️ Mod kaldırıldı' }).waitFor();
    await page.locator('[data-user-mod="zoom.jar"]').waitFor({ state: 'detached' });
    const left = (await services.call('App.GetUserMods')).result.userMods.map((m) => m.fileName).sort();
    assert.deepEqual(left, ['minimap.jar', 'sodium-extra.jar']);

    await page.locator('[data-mods-tab="server"]').click();
    await page.waitForFunction(() => !document.querySelector('mods-view')?.loading);
    await shot('13-mods-server');
    await noViolations('mods, server');
    assert.ok(
      (await page.locator('[data-server-mod]').count()) > 0,
      'the launches put the server mods in the game folder',
    );
  });

  test('sign-out returns to the sign-in screen and forgets the saved sign-in', async () => {
    await page.locator('[data-nav="home"]').click();
    await screen('dashboard').waitFor();
    await page.locator('[data-nav="logout"]').click();
    await screen('login').waitFor();
    await page.reload();
    await screen('login').waitFor();
  });

  test('no password, session token or staff key in a command line, the log, the output or a file', async () => {
    // One more game, now with the staff keys set: they reach its JVM and nothing else.
    const launched = await services.call('App.LaunchMc', [
      DEMO.username,
      ['--quickPlayMultiplayer', '127.0.0.1'],
      DEMO.password,
      '',
    ]);
    assert.equal(launched.ok, true, JSON.stringify(launched));
    assert.ok(processTree(services.shell.pid).length > 1, 'the game runs below the dev shell');
    secrets.scanProcesses(services.shell.pid);
    for (let i = 0; i < 600 && processTree(services.shell.pid).length > 1; i++)
      await new Promise((r) => setTimeout(r, 100));
    assert.equal(processTree(services.shell.pid).length, 1, 'the game ended');

    const log = readFileSync(join(services.home, DATA_DIR, 'app.log'), 'utf8');
    assert.match(log, /Keys set and saved - mod: true, op: true, rehber: false/);
    secrets.scanText('app.log', log);
    secrets.scanText('dev shell output', services.output('devshell.log'));
    secrets.scanFolder(services.home, launcherSecretHolders(DATA_DIR));
    assert.equal(secrets.report(), '');
  });

  test('the page asked nothing of the network beyond loopback, and no alert was raised', () => {
    assert.deepEqual(outside, []);
    assert.deepEqual(alerts, []);
  });
});
