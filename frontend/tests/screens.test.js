// The screens rendered in happy-dom against a stand-in bridge.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as bridge from './fake-bridge.js';
import { $, $$, mount, settle } from './dom.js';

vi.mock('../src/bridge.js', () => import('./fake-bridge.js'));

const { setAddresses } = await import('../src/lib/addresses.js');
const { FrameStore } = await import('../src/store/frame-store.js');
await import('../src/views/velmor-app.js');

const type = (input, value) => {
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
};

beforeEach(() => {
  bridge.reset();
  setAddresses({
    ServerApiBaseUrl: 'http://127.0.0.1:9425',
    WebSiteBaseUrl: 'http://127.0.0.1:9425/site',
    GameServerAddress: 'play.velmor.test',
    DiscordInviteUrl: 'http://127.0.0.1:9425/discord',
  });
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

describe('root frame', () => {
  it.each([
    [{ success: true, valid: true, username: 'demo', password: 'tok', rank: 'velvip', credit: 250 }, 'dashboard'],
    [{ success: true, valid: true, username: '' }, 'login'],
    [{ success: true, valid: false, username: 'demo' }, 'login'],
    [{ success: false, exists: false }, 'login'],
  ])('saved sign-in %j opens %s', async (answer, screen) => {
    bridge.App.CheckRememberMeToken.mockResolvedValue(answer);
    const app = await mount('velmor-app');
    expect($(app, `[data-screen="${screen}"]`)).not.toBe(null);
  });

  it("a failed check shows the sign-in screen; an error modal raises the page's own alert", async () => {
    bridge.App.CheckRememberMeToken.mockRejectedValue(new Error('down'));
    const alert = vi.fn();
    window.alert = alert;
    const app = await mount('velmor-app');
    expect($(app, '[data-screen="login"]')).not.toBe(null);
    const shown = [];
    for (const payload of [
      { type: 'error', title: 't', message: 'Java yok' },
      { type: 'error', title: 't', message: '' },
      { type: 'warning', title: 't', message: 'x' },
    ]) {
      bridge.emit('modal', payload);
      await app.updateComplete;
      shown.push($(app, '[data-alert-message]')?.textContent ?? null);
      $(app, '[data-alert-ok]')?.click();
      await app.updateComplete;
    }
    expect(shown).toEqual(['HATA: Java yok', null, null]);
    expect(alert).not.toHaveBeenCalled();
  });

  it('starts the update check before reading the settings, then checks the saved sign-in', async () => {
    const order = [];
    bridge.App.CheckForUpdates.mockImplementation(async () => order.push('update'));
    bridge.App.GetSettings.mockImplementation(async () => order.push('settings'));
    bridge.App.CheckRememberMeToken.mockImplementation(async () => order.push('remember'));
    await mount('velmor-app');
    expect(order).toEqual(['update', 'settings', 'remember']);
    expect(bridge.listenerCount('update-progress')).toBe(1);
  });

  it('remembers the sign-in only when ticked, and sign-out clears it and returns to sign-in', async () => {
    bridge.Auth.Login.mockResolvedValue({ success: true, token: 'T0K', rank: '', credit: 0 });
    const app = await mount('velmor-app');
    const login = $(app, 'login-view');
    type($(login, '[name=username]'), 'demo');
    type($(login, '[name=password]'), 'demo1234');
    $(login, '#remember').click();
    await login.updateComplete;
    $(login, 'form').dispatchEvent(new Event('submit', { cancelable: true }));
    await settle();
    await app.updateComplete;
    expect(bridge.App.SaveRememberMeToken).toHaveBeenCalledWith('T0K', 'demo');
    expect($(app, '[data-screen="dashboard"]')).not.toBe(null);
    $(app, '[data-nav="logout"]').click();
    await settle();
    await app.updateComplete;
    expect(bridge.App.ClearRememberMeToken).toHaveBeenCalledTimes(1);
    expect(bridge.Auth.Logout).not.toHaveBeenCalled();
    expect($(app, '[data-screen="login"]')).not.toBe(null);
  });

  it.each([
    [{ success: false, message: 'Update check already in progress' }, false],
    [{ success: false, message: '[CHK-01] bağlantı kurulamadı' }, true],
    [{ success: true, available: false }, false],
    [new Error('unknown operation App.CheckForUpdates'), true],
  ])('the update check answering %j is written to the console: %j', async (answer, logged) => {
    if (answer instanceof Error) bridge.App.CheckForUpdates.mockRejectedValue(answer);
    else bridge.App.CheckForUpdates.mockResolvedValue(answer);
    await mount('velmor-app');
    const lines = console.error.mock.calls.filter((c) => String(c[0]).startsWith('Update check failed'));
    expect(lines.length > 0).toBe(logged);
  });

  // The install's call answers once the launcher quits or after the install's error modal.
  function pendingInstall() {
    const answer = {};
    bridge.App.ApplyReadyUpdate.mockImplementation(
      () =>
        new Promise((resolve, reject) => {
          answer.resolve = resolve;
          answer.reject = reject;
        }),
    );
    return answer;
  }

  it('the restart button installs once, and again only after an error', async () => {
    window.alert = vi.fn();
    pendingInstall();
    const app = await mount('velmor-app');
    bridge.emit('update-progress', { message: 'Hazır', percent: 100, ready: true });
    await app.updateComplete;
    const button = () => $(app, '[data-update-restart]');
    button().click();
    button().click();
    await app.updateComplete;
    expect(bridge.App.ApplyReadyUpdate).toHaveBeenCalledTimes(1);
    expect(button().disabled).toBe(true);
    bridge.emit('modal', { type: 'error', title: 'Güncelleme Hatası', message: '[MAC-01] bozuk' });
    await app.updateComplete;
    expect(button().disabled).toBe(false);
    button().click();
    expect(bridge.App.ApplyReadyUpdate).toHaveBeenCalledTimes(2);
  });

  it.each([
    [
      'the error modal',
      () => bridge.emit('modal', { type: 'error', title: 'Güncelleme Hatası', message: '[LNX-04] x' }),
    ],
    ['the answer', (answer) => answer.resolve(null)],
    ['a refused call', (answer) => answer.reject(new Error('bağlantı koptu'))],
  ])('after later progress, %s turns the restart button back on', async (_, end) => {
    window.alert = vi.fn();
    const answer = pendingInstall();
    const app = await mount('velmor-app');
    bridge.emit('update-progress', { message: 'Hazır', percent: 100, ready: true });
    await app.updateComplete;
    const button = () => $(app, '[data-update-restart]');
    button().click();
    bridge.emit('update-progress', {
      message: 'İndirme tamamlandı. Müsait olduğunuzda kurun.',
      percent: 100,
      ready: true,
    });
    await app.updateComplete;
    expect(button().disabled).toBe(true);
    end(answer);
    await settle();
    await app.updateComplete;
    expect(button().disabled).toBe(false);
    button().click();
    expect(bridge.App.ApplyReadyUpdate).toHaveBeenCalledTimes(2);
  });

  it('a refused install call says so in the notice', async () => {
    bridge.App.ApplyReadyUpdate.mockRejectedValue(new Error('bağlantı koptu'));
    const app = await mount('velmor-app');
    bridge.emit('update-progress', { message: 'Hazır', percent: 100, ready: true });
    await app.updateComplete;
    $(app, '[data-update-restart]').click();
    await settle();
    await app.updateComplete;
    expect($(app, '[data-update-text]').textContent.trim()).toBe('Hata oluştu. Lütfen manuel başlatın.');
    expect($(app, '[data-update-restart]').disabled).toBe(false);
  });

  it('an update event while the settings are edited keeps the edits', async () => {
    bridge.App.CheckRememberMeToken.mockResolvedValue({ success: true, valid: true, username: 'demo', password: 'x' });
    bridge.App.GetSettings.mockResolvedValue({ ramAllocation: 4, maxRam: 8 });
    const app = await mount('velmor-app');
    $(app, '[data-nav="settings"]').click();
    await settle();
    await app.updateComplete;
    const view = $(app, 'settings-view');
    $(view, '[data-tab="performance"]').click();
    await view.updateComplete;
    type($(view, '[data-setting="jvmArgs"]'), '-Xss2m');
    bridge.emit('update-progress', { message: 'İndiriliyor', percent: 30 });
    await app.updateComplete;
    await view.updateComplete;
    expect($(app, '[data-update-notice]')).not.toBe(null);
    expect(view.settings.jvmArgs).toBe('-Xss2m');
    expect(bridge.App.GetSettings).toHaveBeenCalledTimes(1);
  });
});

describe('sign-in screen', () => {
  async function submit(login, user, pass) {
    type($(login, '[name=username]'), user);
    type($(login, '[name=password]'), pass);
    $(login, 'form').dispatchEvent(new Event('submit', { cancelable: true }));
    await settle();
    await login.updateComplete;
    return $(login, '[data-login-error]')?.textContent.trim() ?? '';
  }

  it.each([
    ['', 'x', null, 'Lütfen kullanıcı adı ve şifre giriniz.'],
    ['demo', '', null, 'Lütfen kullanıcı adı ve şifre giriniz.'],
    ['demo', 'bad', { success: false, message: 'Kullanıcı adı veya şifre hatalı' }, 'Kullanıcı adı veya şifre hatalı'],
    ['demo', 'bad', { success: false, message: '' }, 'Giriş başarısız. Lütfen tekrar deneyin.'],
    ['demo', 'bad', new Error('unknown operation'), 'Giriş sırasında bir hata oluştu. Lütfen tekrar deneyin.'],
  ])('user %j password %j answer %j shows %j', async (user, pass, answer, text) => {
    if (answer instanceof Error) bridge.Auth.Login.mockRejectedValue(answer);
    else if (answer) bridge.Auth.Login.mockResolvedValue(answer);
    const login = await mount('login-view');
    expect(await submit(login, user, pass)).toBe(text);
    expect(bridge.Auth.Login).toHaveBeenCalledTimes(answer ? 1 : 0);
    expect($(login, '[data-login-submit]').disabled).toBe(false);
  });

  it('typing clears the error; success sends the typed name and password and empties the inputs', async () => {
    const login = await mount('login-view');
    await submit(login, '', '');
    type($(login, '[name=username]'), 'd');
    await login.updateComplete;
    expect($(login, '[data-login-error]')).toBe(null);

    bridge.Auth.Login.mockResolvedValue({ success: true, token: 'T', rank: 'velvip', credit: 250 });
    const sent = vi.fn();
    login.addEventListener('login-success', (e) => sent(e.detail));
    await submit(login, 'demo', 'demo1234');
    expect(bridge.Auth.Login).toHaveBeenCalledWith('demo', 'demo1234');
    expect(sent).toHaveBeenCalledWith({
      username: 'demo',
      password: 'demo1234',
      token: 'T',
      rank: 'velvip',
      credit: 250,
      rememberMe: false,
    });
    expect($(login, '[name=username]').value).toBe('');
    expect($(login, '[name=password]').value).toBe('');
    expect(JSON.stringify(console.log.mock.calls)).not.toContain('demo1234');
  });

  it('shows the busy state while the sign-in runs', async () => {
    let finish;
    bridge.Auth.Login.mockReturnValue(new Promise((r) => (finish = r)));
    const login = await mount('login-view');
    type($(login, '[name=username]'), 'demo');
    type($(login, '[name=password]'), 'x');
    $(login, 'form').dispatchEvent(new Event('submit', { cancelable: true }));
    await login.updateComplete;
    expect($(login, '[data-login-submit]').textContent).toContain('Giriş Yapılıyor...');
    expect($(login, '[name=username]').disabled).toBe(true);
    finish({ success: false, message: 'x' });
    await settle();
    await login.updateComplete;
    expect($(login, '[data-login-submit]').textContent).toContain('GİRİŞ YAP');
  });

  it('account creation and Discord open the community addresses', async () => {
    const login = await mount('login-view');
    $$(login, 'button')
      .find((b) => b.textContent.includes('Hesap Oluşturun'))
      .click();
    $(login, '[data-discord]').click();
    expect(bridge.openExternal.mock.calls).toEqual([
      ['http://127.0.0.1:9425/site/register'],
      ['http://127.0.0.1:9425/discord'],
    ]);
  });
});

describe('dashboard', () => {
  const user = { username: 'demo', password: 'p4ss', rank: 'velvip', credit: 250 };

  // The dashboard inside the frame, signed in from the saved sign-in.
  async function dashboard(who = user) {
    bridge.App.CheckRememberMeToken.mockResolvedValue({ success: true, valid: true, ...who });
    const app = await mount('velmor-app');
    return app;
  }
  const rerender = async (app) => {
    await settle();
    await app.updateComplete;
    await $(app, 'dashboard-view')?.updateComplete;
  };
  const statusTexts = (app) => $$(app, '[data-status-text]').map((e) => e.textContent);

  it('shows stats only on success, the news, and the rank and credit badges', async () => {
    bridge.Auth.GetStats.mockResolvedValue({ success: false, totalRegistered: 9, onlinePlayers: 9 });
    bridge.Auth.GetNews.mockRejectedValue(new Error('down'));
    const d = await dashboard();
    expect($(d, '[data-online]').textContent).toContain('0');
    expect($(d, '[data-news-empty]').textContent).toBe('Henüz haber bulunmuyor');
    expect($(d, '[data-rank]').textContent).toBe('VelVIP');
    expect($(d, '[data-rank]').classList.contains('rank-velvip')).toBe(true);
    expect($(d, '[data-credit]').textContent).toBe('💰250 TL');
    expect($(d, '[data-head]').getAttribute('src')).toBe('http://127.0.0.1:9425/skins/head/demo');
  });

  it('a news card opens its page; a missing head image falls back to the public avatar', async () => {
    bridge.Auth.GetStats.mockResolvedValue({ success: true, totalRegistered: 1287, onlinePlayers: 42 });
    bridge.Auth.GetNews.mockResolvedValue([
      { id: 7, slug: '', title: 'A', imageUrl: '', createdAt: 'bugün' },
      { id: 0, slug: '', title: 'B', imageUrl: 'http://127.0.0.1:9425/n.png', createdAt: 'dün' },
    ]);
    const d = await mount('dashboard-view', { user: { ...user, username: '' }, store: new FrameStore() });
    expect($(d, '[data-registered]').textContent).toContain('1287');
    const cards = $$(d, '[data-news]');
    expect(cards).toHaveLength(2);
    expect($(cards[0], 'img')).toBe(null);
    expect($(cards[1], 'img').getAttribute('alt')).toBe('B');
    cards[0].click();
    cards[1].click();
    expect(bridge.openExternal.mock.calls).toEqual([
      ['http://127.0.0.1:9425/site/haber-detay/7'],
      ['http://127.0.0.1:9425/site/haberler'],
    ]);
    const head = $(d, '[data-head]');
    expect(head.getAttribute('src')).toBe('http://127.0.0.1:9425/skins/head/MHF_Steve');
    head.dispatchEvent(new Event('error'));
    expect(head.getAttribute('src')).toBe('https://mc-heads.net/avatar/MHF_Steve/80');
    expect($(d, '[data-player-name]').textContent).toBe('KULLANICI');
  });

  it('play and a game-mode card call LaunchMc with the player, server, credential and play value', async () => {
    const d = await dashboard();
    $(d, '[data-play]').click();
    bridge.emit('status', { message: '⚠️ Oyun zaten çalışıyor', type: 'warning' });
    $(d, '[data-mode="bedwars"]').click();
    const args = ['--quickPlayMultiplayer', 'play.velmor.test'];
    expect(bridge.App.LaunchMc.mock.calls).toEqual([
      ['demo', args, 'p4ss', ''],
      ['demo', args, 'p4ss', 'bedwars'],
    ]);
  });

  it('"mod-check" ends the launch with its own dialog; its way out switches the culprits off and plays again', async () => {
    const d = await dashboard();
    $(d, '[data-mode="bedwars"]').click();
    bridge.emit('modal', { type: 'loading', title: 'Mod Kontrolü', message: '(1/4)', autoClose: false, percent: 12 });
    bridge.emit('mod-check', {
      problems: [
        {
          fileName: 'old.jar',
          modId: 'old',
          name: '<b>Old</b>',
          level: 'error',
          message: 'Minecraft 1.20.x için yapılmış',
        },
        { fileName: 'old.jar', modId: 'old', name: '<b>Old</b>', level: 'error', message: 'Java 25 gerektiriyor' },
        { fileName: 'nice.jar', modId: 'nice', name: 'Nice', level: 'warning', message: 'öneriyor' },
      ],
    });
    await rerender(d);
    expect($(d, '[data-modal]')).toBe(null);
    expect($(d, '[data-alert]')).toBe(null);
    expect($(d, '[data-play]').textContent.trim()).toBe('HEMEN OYNA');
    const items = $$(d, '[data-modcheck-problem]');
    expect(items.map((i) => i.dataset.modcheckProblem)).toEqual(['error', 'error', 'warning']);
    // A name from a jar is text, never markup.
    expect($(items[0], 'b')).toBe(null);
    expect(items[0].textContent).toContain('<b>Old</b>');
    expect(items[0].textContent).toContain('Hata:');
    expect(document.activeElement?.closest('[data-modcheck]')).not.toBe(null);

    bridge.App.ToggleUserMod.mockResolvedValue({ success: true, message: '' });
    $(d, '[data-modcheck-fix]').click();
    await rerender(d);
    expect(bridge.App.ToggleUserMod.mock.calls).toEqual([['old.jar', false]]);
    expect(bridge.App.LaunchMc.mock.calls.at(-1)).toEqual([
      'demo',
      ['--quickPlayMultiplayer', 'play.velmor.test'],
      'p4ss',
      'bedwars',
    ]);
    expect($(d, '[data-modcheck]')).toBe(null);
  });

  it('"İptal" and Escape put the mod check away without a change', async () => {
    const d = await dashboard();
    for (const close of [
      (el) => $(el, '[data-modcheck-cancel]').click(),
      () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })),
    ]) {
      bridge.emit('mod-check', { problems: [{ fileName: 'a.jar', name: 'A', level: 'error', message: 'm' }] });
      await rerender(d);
      expect($(d, '[data-modcheck]')).not.toBe(null);
      close(d);
      await rerender(d);
      expect($(d, '[data-modcheck]')).toBe(null);
    }
    expect(bridge.App.ToggleUserMod).not.toHaveBeenCalled();
    expect(bridge.App.LaunchMc).not.toHaveBeenCalled();
  });

  it('while a loading modal is open the play button only adds the warning', async () => {
    const d = await dashboard();
    bridge.emit('modal', { type: 'loading', title: 'Oyun Başlatılıyor', message: '(1/4)', autoClose: false });
    await rerender(d);
    expect($(d, '[data-modal-progress]').style.width).toBe('25%');
    $(d, '[data-play]').click();
    await rerender(d);
    expect(bridge.App.LaunchMc).not.toHaveBeenCalled();
    expect(statusTexts(d)).toEqual(['Güncelleme devam ediyor, lütfen bekleyin...']);
  });

  it('a click beside the modal closes it, a click inside or in its first 400 ms does not', async () => {
    const d = await dashboard();
    bridge.emit('modal', { type: 'success', title: 'T', message: 'm', autoClose: false });
    await rerender(d);
    $(d, '[data-modal-backdrop]').click();
    await rerender(d);
    expect($(d, '[data-modal]')).not.toBe(null);
    await new Promise((r) => setTimeout(r, 420));
    $(d, '[data-modal-title]').click();
    await rerender(d);
    expect($(d, '[data-modal]')).not.toBe(null);
    $(d, '[data-modal-backdrop]').click();
    await rerender(d);
    expect($(d, '[data-modal]')).toBe(null);
  });

  it('a screen switch keeps the launch, its progress and the running game', async () => {
    const d = await dashboard();
    $(d, '[data-play]').click();
    bridge.emit('modal', {
      type: 'loading',
      title: 'Dosyalar İndiriliyor',
      message: 'Gerekli dosyalar indiriliyor... % 42 (42/100)',
    });
    await rerender(d);
    expect($(d, '[data-play]').textContent.trim()).toBe('BAŞLATILIYOR… %42');
    $(d, '[data-nav="settings"]').click();
    await rerender(d);
    expect($(d, '[data-launch-strip]').textContent).toContain('Dosyalar İndiriliyor');
    bridge.emit('game-started', { pid: 4242 });
    await rerender(d);
    expect($(d, '[data-launch-strip]')).toBe(null);
    $(d, '[data-nav="home"]').click();
    await rerender(d);
    const play = $(d, '[data-play]');
    expect(play.textContent.trim()).toBe('OYUNDA');
    expect(play.disabled).toBe(true);
    expect($$(d, '[data-mode]').every((b) => b.disabled)).toBe(true);
    expect(statusTexts(d)).toContain('🎮 Oyun başlatıldı (PID: 4242)');
    bridge.emit('game-exited', null);
    await rerender(d);
    expect($(d, '[data-play]').textContent.trim()).toBe('HEMEN OYNA');
    expect($(d, '[data-play]').disabled).toBe(false);
  });

  it('an error modal after a crash stays as an alert with the crash actions', async () => {
    window.alert = vi.fn();
    bridge.App.GetDiagnosticReport.mockResolvedValue({
      os: 'linux',
      javaPath: '/home/ayse/.local/share/.velmorlauncher/java/bin/java',
      modCount: 3,
    });
    const writes = [];
    Object.defineProperty(navigator, 'clipboard', {
      value: { writeText: async (t) => writes.push(t) },
      configurable: true,
    });
    const d = await dashboard();
    $(d, '[data-mode="skyblock"]').click();
    bridge.emit('game-crashed', null);
    bridge.emit('modal', { type: 'error', title: '❌ Oyun Çöktü', message: 'Bellek yetersiz' });
    await rerender(d);
    const alert = $(d, '[role="alertdialog"]');
    expect($(alert, '[data-alert-message]').textContent).toBe('HATA: Bellek yetersiz');
    expect(document.activeElement?.closest('[role="alertdialog"]')).toBe(alert);
    await new Promise((r) => setTimeout(r, 3100));
    await rerender(d);
    expect($(d, '[role="alertdialog"]')).not.toBe(null);
    $(d, '[data-alert-logs]').click();
    $(d, '[data-alert-report]').click();
    await rerender(d);
    expect(bridge.App.OpenLogsFolder).toHaveBeenCalledTimes(1);
    expect(writes).toEqual(['os: linux\njavaPath: ~/.local/share/.velmorlauncher/java/bin/java\nmodCount: 3']);
    $(d, '[data-alert-safe]').click();
    await rerender(d);
    expect(bridge.App.LaunchMcSafeMode.mock.calls).toEqual([['demo', 'p4ss', 'skyblock']]);
    expect($(d, '[role="alertdialog"]')).toBe(null);
    expect(window.alert).not.toHaveBeenCalled();
  });

  it('a crash dialog lists the suspects: an own mod is switched off and the game started again, a server mod reported', async () => {
    const d = await dashboard();
    $(d, '[data-mode="skyblock"]').click();
    bridge.emit('game-crashed', null);
    bridge.emit('crash-suspects', {
      suspects: [
        { modId: 'menu', fileName: 'menu.jar', name: '<i>Fancy</i>', ownMod: true, reason: 'mixin uygulanamadı' },
        { modId: 'sodium', fileName: 'sodium.jar', name: 'Sodium', ownMod: false, reason: 'yığında' },
      ],
    });
    bridge.emit('modal', { type: 'error', title: '❌ Oyun Çöktü', message: 'Java hatası' });
    await rerender(d);
    const items = $$(d, '[data-suspect]');
    expect(items).toHaveLength(2);
    expect($(d, '[data-suspects] h3').textContent).toBe('Şüpheli modlar');
    expect($(items[0], 'i')).toBe(null);
    expect(items[0].textContent).toContain('<i>Fancy</i>');
    expect($(items[1], '[data-suspect-server]').textContent).toBe('Sunucu modu — yetkililere bildirin');
    expect($(items[1], '[data-suspect-off]')).toBe(null);
    bridge.App.ToggleUserMod.mockResolvedValue({ success: true, message: '' });
    $(items[0], '[data-suspect-off]').click();
    await rerender(d);
    expect(bridge.App.ToggleUserMod.mock.calls).toEqual([['menu.jar', false]]);
    expect(bridge.App.LaunchMc.mock.calls.at(-1)).toEqual([
      'demo',
      ['--quickPlayMultiplayer', 'play.velmor.test'],
      'p4ss',
      'skyblock',
    ]);
    expect($(d, '[role="alertdialog"]')).toBe(null);

    // A failed start that is no crash shows no suspects of an earlier one.
    bridge.emit('modal', { type: 'error', title: 'Başlatma Hatası', message: 'x' });
    await rerender(d);
    expect($(d, '[data-suspects]')).toBe(null);
  });

  it.each([
    ['a failed launch', [], false],
    ['a crash', [['game-crashed', null]], true],
  ])('after %s the alert offers the crash actions: %j', async (_, before, crash) => {
    const d = await dashboard();
    for (const [name, payload] of before) bridge.emit(name, payload);
    bridge.emit('modal', { type: 'error', title: 'Başlatma Hatası', message: 'x' });
    await rerender(d);
    expect($(d, '[data-alert-safe]') !== null).toBe(crash);
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await rerender(d);
    expect($(d, '[role="alertdialog"]')).toBe(null);
  });
});

describe('settings screen', () => {
  it('overlays the stored settings, keeps an unknown window size when saving, and says so', async () => {
    bridge.App.GetExtendedSettings.mockResolvedValue({
      ramAllocation: 6,
      maxRam: 12,
      windowWidth: 1366,
      windowHeight: 768,
      theme: 'dark',
    });
    bridge.App.GetKeys.mockResolvedValue({ modKeySet: true, opKeySet: false, rehberKeySet: true });
    bridge.App.SaveExtendedSettings.mockResolvedValue({ success: true, message: 'ok' });
    const s = await mount('settings-view', { initialSettings: { ramAllocation: 4, maxRam: 8 } });
    $(s, '[data-tab="general"]').click();
    await s.updateComplete;
    expect($(s, '[data-setting="windowSize"]').value).toBe('');
    $(s, '[data-staff-toggle]').click();
    await s.updateComplete;
    expect($(s, '[data-keys-status]').textContent.trim()).toBe('Durum: OP: ❌ | MOD: ✅ | REHBER: ✅');
    $(s, '[data-save]').click();
    await settle();
    await s.updateComplete;
    expect(bridge.App.SaveExtendedSettings).toHaveBeenCalledWith(
      expect.objectContaining({ ramAllocation: 6, maxRam: 12, windowWidth: 1366, windowHeight: 768 }),
    );
    expect($(s, '[data-save-message]').textContent).toBe('✅ Ayarlar kaydedildi!');
  });

  it.each([
    [
      'a refused load',
      () =>
        bridge.App.GetExtendedSettings.mockRejectedValue(new Error('extended_settings.json: syntax error at byte 3')),
      '❌ Ayarlar yüklenemedi: extended_settings.json: syntax error at byte 3',
    ],
    [
      'a null answer',
      () => bridge.App.GetExtendedSettings.mockResolvedValue(null),
      '❌ Ayarlar yüklenemedi: geçersiz yanıt',
    ],
  ])('after %s KAYDET stays off, says why, and never saves', async (_, arrange, text) => {
    arrange();
    const s = await mount('settings-view', { initialSettings: { ramAllocation: 4, maxRam: 8 } });
    const save = $(s, '[data-save]');
    expect(save.disabled).toBe(true);
    expect($(s, '[data-save-message]').textContent).toBe(text);
    s.save();
    await settle();
    expect(bridge.App.SaveExtendedSettings).not.toHaveBeenCalled();
  });

  it('KAYDET waits for the stored record', async () => {
    let answer;
    bridge.App.GetExtendedSettings.mockReturnValue(new Promise((resolve) => (answer = resolve)));
    bridge.App.SaveExtendedSettings.mockResolvedValue({ success: true });
    const s = await mount('settings-view', { initialSettings: { ramAllocation: 4, maxRam: 8 } });
    expect($(s, '[data-save]').disabled).toBe(true);
    answer({ ramAllocation: 6, maxRam: 8, garbageCollector: 'ParallelGC', chunkDistance: 16 });
    await settle();
    await s.updateComplete;
    expect($(s, '[data-save]').disabled).toBe(false);
    // A collector the list does not offer is shown as itself and saved unchanged.
    $(s, '[data-tab="performance"]').click();
    await s.updateComplete;
    expect($(s, '[data-setting="garbageCollector"]').value).toBe('ParallelGC');
    $(s, '[data-save]').click();
    await settle();
    expect(bridge.App.SaveExtendedSettings).toHaveBeenCalledWith(
      expect.objectContaining({ ramAllocation: 6, garbageCollector: 'ParallelGC', chunkDistance: 16 }),
    );
  });

  it('a machine with 2 GB has a single RAM position', async () => {
    bridge.App.GetExtendedSettings.mockResolvedValue({ ramAllocation: 2, maxRam: 2 });
    const s = await mount('settings-view', { initialSettings: {} });
    $(s, '[data-tab="general"]').click();
    await s.updateComplete;
    const slider = $(s, '[data-setting="ramAllocation"]');
    expect([slider.min, slider.max]).toEqual(['2', '2']);
  });

  it.each([
    ['cape', { success: false, message: 'Dosya seçilmedi' }, ''],
    ['cape', { success: true, message: '' }, '✅ Pelerin başarıyla yüklendi!'],
    ['skin', { success: true, message: '' }, '✅ Skin başarıyla yüklendi!'],
    ['skin', { success: false, message: 'HD skinler için VelVIP gerekir.' }, '❌ HD skinler için VelVIP gerekir.'],
    ['skin', new Error('boom'), '❌ İşlem hatası: boom'],
  ])('%s upload answering %j shows %j', async (kind, answer, text) => {
    const op = kind === 'cape' ? bridge.App.UploadCape : bridge.App.UploadSkin;
    if (answer instanceof Error) op.mockRejectedValue(answer);
    else op.mockResolvedValue(answer);
    const s = await mount('settings-view', { initialSettings: {} });
    $(s, `[data-tab="${kind === 'cape' ? 'velmor-pelerin' : 'velmor-skin'}"]`).click();
    await s.updateComplete;
    $(s, `[data-upload="${kind}"]`).click();
    await settle();
    await s.updateComplete;
    expect($(s, '[data-save-message]').textContent).toBe(text);
  });

  it('keys go in the order mod, op, guide and the fields empty on success', async () => {
    bridge.App.SetKeys.mockResolvedValue({ success: true, message: 'Anahtarlar kaydedildi' });
    const s = await mount('settings-view', { initialSettings: {} });
    $(s, '[data-tab="general"]').click();
    await s.updateComplete;
    $(s, '[data-staff-toggle]').click();
    await s.updateComplete;
    type($(s, '[data-key="op"]'), 'O');
    type($(s, '[data-key="mod"]'), 'M');
    type($(s, '[data-key="guide"]'), 'G');
    $(s, '[data-set-keys]').click();
    await settle();
    await s.updateComplete;
    expect(bridge.App.SetKeys).toHaveBeenCalledWith('M', 'O', 'G');
    expect($(s, '[data-save-message]').textContent).toBe('✅ Anahtarlar kaydedildi');
    expect($(s, '[data-key="op"]').value).toBe('');
    expect(bridge.App.GetKeys).toHaveBeenCalledTimes(2);
  });
});

describe('mods screen', () => {
  it('a drop of two jars and a text file installs two and announces them', async () => {
    bridge.App.GetUserMods.mockResolvedValue({ success: true, userMods: null });
    bridge.App.GetServerMods.mockResolvedValue({ success: true, serverMods: [] });
    bridge.App.InstallModFromPath.mockResolvedValue({ success: true });
    const m = await mount('mods-view');
    expect($(m, '[data-drop-area]')).not.toBe(null);
    expect($(m, '[data-bulk]')).toBe(null);
    bridge.drop(['/tmp/a.jar', '/tmp/notes.txt', '/tmp/b.jar']);
    await settle();
    await m.updateComplete;
    expect(bridge.App.InstallModFromPath.mock.calls).toEqual([['/tmp/a.jar'], ['/tmp/b.jar']]);
    expect($(m, '[data-mods-notification]').textContent.trim()).toBe('✅ 2 mod eklendi!');
  });

  it('a refused removal reloads, keeps the mod and shows nothing', async () => {
    bridge.App.GetUserMods.mockResolvedValue({
      success: true,
      userMods: [{ fileName: 'a.jar', enabled: true, size: 2048 }],
    });
    bridge.App.GetServerMods.mockResolvedValue({
      success: true,
      serverMods: [{ fileName: 'fabric-api.jar', size: 3 * 1024 * 1024, locked: true }],
    });
    bridge.App.RemoveUserMod.mockResolvedValue({ success: false, message: 'no' });
    const m = await mount('mods-view');
    expect($(m, '[data-bulk]').textContent.trim()).toBe('⛔ Hepsinin Seçimini Kaldır');
    expect($$(m, '[data-count]').map((e) => e.textContent)).toEqual(['1', '1', '0']);
    $(m, '[data-remove]').click();
    await settle();
    await m.updateComplete;
    expect(bridge.App.GetUserMods).toHaveBeenCalledTimes(2);
    expect($(m, '[data-user-mod="a.jar"]')).not.toBe(null);
    expect($(m, '[data-mods-notification]')).toBe(null);
    $(m, '[data-mods-tab="server"]').click();
    await m.updateComplete;
    expect($(m, '[data-server-mod="fabric-api.jar"]').textContent).toContain('3.0 MB');
  });

  it('leaving the screen removes the drop hook', async () => {
    const m = await mount('mods-view');
    m.remove();
    bridge.drop(['/tmp/a.jar']);
    await settle();
    expect(bridge.App.InstallModFromPath).not.toHaveBeenCalled();
  });
});

describe('notification container', () => {
  it('shows success and error toasts as plain text and ignores other kinds', async () => {
    await import('../src/views/velmor-toasts.js');
    const c = await mount('velmor-toasts');
    bridge.emit('toast', { kind: 'info', message: 'hidden' });
    bridge.emit('toast', { kind: 'error', message: '<b>kalın</b> değil' });
    await settle();
    const toasts = [...document.querySelectorAll('.notyf__toast')];
    expect(toasts).toHaveLength(1);
    expect(toasts[0].textContent).toContain('<b>kalın</b> değil');
    expect(toasts[0].querySelector('b')).toBe(null);
    expect(c.childElementCount).toBe(0);
  });
});
