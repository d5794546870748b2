// The mods screen's profile bar and the game-mode cards that start with a profile.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as bridge from './fake-bridge.js';
import { $, $$, mount, settle } from './dom.js';

vi.mock('../src/bridge.js', () => import('./fake-bridge.js'));

const { FrameStore } = await import('../src/store/frame-store.js');
const { setAddresses } = await import('../src/lib/addresses.js');
await import('../src/views/mods-view.js');
await import('../src/views/dashboard-view.js');
await import('../src/views/velmor-app.js');

const LOCKED = 'Oyun çalışırken profil değiştirilemez';
const text = (el) => el?.textContent.replace(/\s+/g, ' ').trim();
const rerender = async (el) => {
  await settle();
  await el.updateComplete;
  await $(el, 'profile-bar')?.updateComplete;
};

let store;
beforeEach(() => {
  bridge.reset();
  store = new FrameStore();
  setAddresses({
    ServerApiBaseUrl: 'http://127.0.0.1:9425',
    WebSiteBaseUrl: 'http://127.0.0.1:9425/site',
    GameServerAddress: 'play.velmor.test',
    DiscordInviteUrl: 'http://127.0.0.1:9425/discord',
  });
  vi.spyOn(console, 'error').mockImplementation(() => {});
  bridge.App.GetUserMods.mockResolvedValue({ success: true, userMods: [] });
  bridge.App.GetServerMods.mockResolvedValue({ success: true, serverMods: [] });
  bridge.App.GetProfiles.mockResolvedValue({
    success: true,
    profiles: [{ name: 'Hafif' }, { name: 'Gölgeli' }],
    activeProfile: 'Hafif',
  });
  bridge.App.GetModeProfiles.mockResolvedValue({
    success: true,
    modeProfiles: { bedwars: 'Hafif', survival: 'Gölgeli' },
  });
});
afterEach(() => {
  store.dispose();
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

const mountMods = () => mount('mods-view', { store });
const bar = (m) => $(m, '[data-profile-bar]');
const controls = (m) => $$(bar(m), 'button, select');

describe('profile bar: what it shows', () => {
  it('no profile: "Profil yok", nothing to load or delete, no game-mode links', async () => {
    bridge.App.GetProfiles.mockResolvedValue({ success: true, profiles: [], activeProfile: '' });
    bridge.App.GetModeProfiles.mockResolvedValue({ success: true, modeProfiles: {} });
    const m = await mountMods();
    expect(text($(m, '[data-profile-active]'))).toBe('Profil yok');
    expect($(m, '[data-profile-load]').disabled).toBe(true);
    expect($(m, '[data-profile-delete]').disabled).toBe(true);
    expect($(m, '[data-profile-save]').disabled).toBe(false);
    expect($(m, '[data-mode-links]')).toBe(null);
    // The bar sits above the tabs.
    const order = $$(m, '[data-profile-bar], [role="tablist"]').map((e) => e.getAttribute('role') ?? 'bar');
    expect(order).toEqual(['bar', 'tablist']);
  });

  it('the active profile, the list to load from and the modes it starts', async () => {
    const m = await mountMods();
    expect(text($(m, '[data-profile-active]'))).toBe('Hafif');
    const pick = $(m, '[data-profile-pick]');
    expect($$(pick, 'option').map((o) => o.value)).toEqual(['Hafif', 'Gölgeli']);
    expect(pick.value).toBe('Hafif');
    expect(m.querySelector(`label[for="${pick.id}"]`)).not.toBe(null);
    const group = $(m, '[data-mode-links]');
    expect(text($(group, '#' + group.getAttribute('aria-labelledby')))).toBe('Bu profili şu mod için kullan:');
    const pressed = Object.fromEntries(
      $$(m, '[data-mode-link]').map((b) => [b.dataset.modeLink, b.getAttribute('aria-pressed')]),
    );
    expect(pressed).toEqual({ survival: 'false', skyblock: 'false', bedwars: 'true', towny: 'false', parkur: 'false' });
    // A mode another profile starts says which.
    expect(text($(m, '[data-mode-link="survival"] [data-mode-link-other]'))).toBe('· Gölgeli');
    expect($(m, '[data-profile-locked]')).toBe(null);
  });

  it.each([
    ['a launch', (s) => s.launchRequested({ username: 'u', password: 'p', playId: '' })],
    [
      'a loading modal (a repair)',
      (s) => s.showModal({ type: 'loading', title: 'Onarım', message: '', autoClose: false }),
    ],
    ['a repair', (s) => s.repairStarted()],
    ['the game', (s) => s.gameStarted({ pid: 7 })],
  ])('during %s every control is disabled with the reason in words, and comes back after', async (_, start) => {
    const m = await mountMods();
    start(store);
    await rerender(m);
    expect(controls(m).length).toBeGreaterThan(5);
    expect(controls(m).filter((c) => !c.disabled)).toEqual([]);
    expect(text($(m, '[data-profile-locked]'))).toBe(LOCKED);
    expect($(m, '[data-profile-locked]').closest('[role="status"]')).not.toBe(null);

    store.launch = null;
    store.updateInProgress = false;
    store.repair = null;
    store.gameExited();
    await rerender(m);
    expect($(m, '[data-profile-locked]')).toBe(null);
    expect($(m, '[data-profile-save]').disabled).toBe(false);
  });
});

describe('profile bar: what it does', () => {
  it('loading calls LoadProfile, then reloads the own mods and names the missing files', async () => {
    const m = await mountMods();
    const pick = $(m, '[data-profile-pick]');
    pick.value = 'Gölgeli';
    pick.dispatchEvent(new Event('change', { bubbles: true }));
    bridge.App.GetUserMods.mockClear();
    bridge.App.LoadProfile.mockResolvedValue({
      success: true,
      message: 'Profil başarıyla yüklendi',
      missingMods: ['iris.jar', 'sodium.jar'],
    });
    bridge.App.GetProfiles.mockResolvedValue({
      success: true,
      profiles: [{ name: 'Hafif' }, { name: 'Gölgeli' }],
      activeProfile: 'Gölgeli',
    });
    $(m, '[data-profile-load]').click();
    await rerender(m);
    expect(bridge.App.LoadProfile.mock.calls).toEqual([['Gölgeli']]);
    expect(bridge.App.GetUserMods).toHaveBeenCalled();
    expect(bridge.App.LoadProfile.mock.invocationCallOrder[0]).toBeLessThan(
      bridge.App.GetUserMods.mock.invocationCallOrder[0],
    );
    expect($$(m, '[data-mods-notification] div').map(text)).toEqual([
      'Profil başarıyla yüklendi',
      'Bulunamayan modlar: iris.jar, sodium.jar',
    ]);
    expect(text($(m, '[data-profile-active]'))).toBe('Gölgeli');
  });

  it('a refused load shows its text and leaves the mods list alone', async () => {
    const m = await mountMods();
    bridge.App.GetUserMods.mockClear();
    bridge.App.LoadProfile.mockResolvedValue({ success: false, message: 'Profil bulunamadı: Hafif' });
    $(m, '[data-profile-load]').click();
    await rerender(m);
    expect(text($(m, '[data-mods-notification]'))).toBe('Profil bulunamadı: Hafif');
    expect(bridge.App.GetUserMods).not.toHaveBeenCalled();
  });

  it('"Kaydet" asks for a name pre-filled with the active one; an existing name asks first', async () => {
    const m = await mountMods();
    const save = $(m, '[data-profile-save]');
    save.focus();
    save.click();
    await rerender(m);
    const dialog = $(m, '[data-profile-dialog="save"]');
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    const field = $(m, '[data-profile-name]');
    expect(field.value).toBe('Hafif');
    expect(document.activeElement).toBe(field);
    expect(m.querySelector(`label[for="${field.id}"]`)).not.toBe(null);

    // An empty name is refused in place.
    field.value = '   ';
    $(m, '[data-profile-confirm]').click();
    await rerender(m);
    expect(text($(m, '[data-profile-name-error]'))).toBe('Profil adı boş olamaz');
    expect(bridge.App.SaveProfile).not.toHaveBeenCalled();

    $(m, '[data-profile-name]').value = 'Gölgeli';
    $(m, '[data-profile-confirm]').click();
    await rerender(m);
    expect($(m, '[data-profile-dialog="overwrite"]')).not.toBe(null);
    expect(text($(m, '#profile-dialog-text'))).toContain('Gölgeli');
    expect(bridge.App.SaveProfile).not.toHaveBeenCalled();

    bridge.App.SaveProfile.mockResolvedValue({ success: true, message: 'Profil başarıyla kaydedildi' });
    bridge.App.LoadProfile.mockResolvedValue({ success: true, message: 'Profil başarıyla yüklendi', missingMods: [] });
    $(m, '[data-profile-confirm]').click();
    await rerender(m);
    expect(bridge.App.SaveProfile.mock.calls).toEqual([['Gölgeli']]);
    // What was saved is what the player has: it becomes the loaded one.
    expect(bridge.App.LoadProfile.mock.calls).toEqual([['Gölgeli']]);
    expect($(m, '[data-profile-dialog]')).toBe(null);
    expect(text($(m, '[data-mods-notification]'))).toBe('Profil başarıyla kaydedildi');
    expect(document.activeElement).toBe($(m, '[data-profile-save]'));
  });

  it('a new name saves without asking; Escape closes the dialog and gives the focus back', async () => {
    const m = await mountMods();
    $(m, '[data-profile-save]').focus();
    $(m, '[data-profile-save]').click();
    await rerender(m);
    $(m, '[data-profile-dialog]').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await rerender(m);
    expect($(m, '[data-profile-dialog]')).toBe(null);
    expect(document.activeElement).toBe($(m, '[data-profile-save]'));

    $(m, '[data-profile-save]').click();
    await rerender(m);
    $(m, '[data-profile-name]').value = '  Yeni  ';
    bridge.App.SaveProfile.mockResolvedValue({ success: true, message: 'Profil başarıyla kaydedildi' });
    // Enter in the field submits the form.
    $(m, 'form').dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    await rerender(m);
    expect(bridge.App.SaveProfile.mock.calls).toEqual([['Yeni']]);
  });

  it('"Sil" asks first: İptal deletes nothing, the confirmation deletes the chosen profile', async () => {
    const m = await mountMods();
    $(m, '[data-profile-delete]').click();
    await rerender(m);
    expect($(m, '[data-profile-dialog="delete"]').getAttribute('role')).toBe('alertdialog');
    $(m, '[data-profile-cancel]').click();
    await rerender(m);
    expect(bridge.App.DeleteProfile).not.toHaveBeenCalled();

    bridge.App.DeleteProfile.mockResolvedValue({ success: true, message: 'Profile deleted successfully' });
    $(m, '[data-profile-delete]').click();
    await rerender(m);
    $(m, '[data-profile-confirm]').click();
    await rerender(m);
    expect(bridge.App.DeleteProfile.mock.calls).toEqual([['Hafif']]);
    expect(text($(m, '[data-mods-notification]'))).toBe('Profile deleted successfully');
  });

  it('a game mode is linked to the active profile, and a pressed one unlinked', async () => {
    const m = await mountMods();
    bridge.App.SetModeProfile.mockResolvedValue({ success: true, message: 'Profil oyun moduna bağlandı' });
    $(m, '[data-mode-link="towny"]').click();
    await rerender(m);
    $(m, '[data-mode-link="bedwars"]').click();
    await rerender(m);
    expect(bridge.App.SetModeProfile.mock.calls).toEqual([
      ['towny', 'Hafif'],
      ['bedwars', ''],
    ]);
    expect(text($(m, '[data-mods-notification]'))).toBe('Profil oyun moduna bağlandı');
  });
});

describe('game-mode cards with a profile', () => {
  const user = { username: 'demo', password: 'p4ss' };
  const args = ['--quickPlayMultiplayer', 'play.velmor.test'];
  const mountDashboard = () => mount('dashboard-view', { store, user });

  it('each card shows the name of the profile it starts with', async () => {
    const d = await mountDashboard();
    const tags = Object.fromEntries(
      $$(d, '[data-mode]')
        .filter((c) => $(c, '[data-mode-profile]'))
        .map((c) => [c.dataset.mode, text($(c, '[data-mode-profile]'))]),
    );
    expect(tags).toEqual({ bedwars: 'Profil: Hafif', survival: 'Profil: Gölgeli' });
  });

  it('a card loads its profile, then launches with its play id; HEMEN OYNA keeps the setup', async () => {
    const d = await mountDashboard();
    bridge.App.LoadProfile.mockResolvedValue({ success: true, message: 'Profil başarıyla yüklendi', missingMods: [] });
    $(d, '[data-mode="bedwars"]').click();
    await rerender(d);
    expect(bridge.App.LoadProfile.mock.calls).toEqual([['Hafif']]);
    expect(bridge.App.LaunchMc.mock.calls).toEqual([['demo', args, 'p4ss', 'bedwars']]);
    expect(bridge.App.LoadProfile.mock.invocationCallOrder[0]).toBeLessThan(
      bridge.App.LaunchMc.mock.invocationCallOrder[0],
    );

    store.launch = null;
    $(d, '[data-play]').click();
    $(d, '[data-mode="towny"]').click();
    await rerender(d);
    expect(bridge.App.LoadProfile).toHaveBeenCalledTimes(1);
    expect(bridge.App.LaunchMc.mock.calls.slice(1)).toEqual([
      ['demo', args, 'p4ss', ''],
      ['demo', args, 'p4ss', 'towny'],
    ]);
  });

  it('a profile that cannot be loaded starts nothing and says why', async () => {
    const d = await mountDashboard();
    bridge.App.LoadProfile.mockResolvedValue({ success: false, message: 'Profil bulunamadı: Gölgeli' });
    $(d, '[data-mode="survival"]').click();
    await rerender(d);
    expect(bridge.App.LaunchMc).not.toHaveBeenCalled();
    expect(store.launch).toBe(null);
    expect($$(d, '[data-status="error"] [data-status-text]').map(text)).toEqual(['Profil bulunamadı: Gölgeli']);
    expect(text($(d, '[data-play]'))).toBe('HEMEN OYNA');
  });

  it("the mod check's way out repeats the launch without loading the profile again", async () => {
    bridge.App.CheckRememberMeToken.mockResolvedValue({ success: true, valid: true, ...user });
    bridge.App.LoadProfile.mockResolvedValue({ success: true, message: 'Profil başarıyla yüklendi', missingMods: [] });
    const app = await mount('velmor-app');
    $(app, '[data-mode="bedwars"]').click();
    await rerender(app);
    bridge.emit('mod-check', { problems: [{ fileName: 'old.jar', name: 'Old', level: 'error', message: 'm' }] });
    await rerender(app);
    bridge.App.ToggleUserMod.mockResolvedValue({ success: true, message: '' });
    $(app, '[data-modcheck-fix]').click();
    await rerender(app);
    expect(bridge.App.LoadProfile).toHaveBeenCalledTimes(1);
    expect(bridge.App.LaunchMc.mock.calls).toEqual([
      ['demo', args, 'p4ss', 'bedwars'],
      ['demo', args, 'p4ss', 'bedwars'],
    ]);
  });
});
