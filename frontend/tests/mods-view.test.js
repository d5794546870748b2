// The mods screen shows what each jar declares and what is wrong with it.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as bridge from './fake-bridge.js';
import { $, $$, mount, settle } from './dom.js';

vi.mock('../src/bridge.js', () => import('./fake-bridge.js'));

await import('../src/views/mods-view.js');

const mountMods = () => mount('mods-view');
const PNG = 'data:image/png;base64,iVBORw0KGgo=';

const hostile = '<img src=x onerror="window.hacked=1">';
const userMods = [
  {
    fileName: 'zoom-1.2.jar',
    enabled: true,
    size: 2048,
    modId: 'zoom',
    name: 'Zoom',
    version: '1.2.0',
    problems: [],
  },
  {
    fileName: 'old.jar',
    enabled: false,
    size: 10,
    modId: 'old',
    name: hostile,
    version: '2.0',
    problems: [
      { level: 'error', message: `"${hostile}" Minecraft 1.20 için yapılmış; burada Minecraft 1.21.4.` },
      { level: 'warning', message: 'öneriyor; olmadan da çalışır.' },
    ],
  },
  { fileName: 'page.jar', enabled: true, size: 5, modId: '', name: 'page.jar', version: '', problems: null },
];

let observed;
beforeEach(() => {
  bridge.reset();
  observed = [];
  // Cards ask for their icon once on screen; here every card is seen at once.
  globalThis.IntersectionObserver = class {
    constructor(callback) {
      this.callback = callback;
    }
    observe(el) {
      observed.push(el);
      queueMicrotask(() => this.callback([{ isIntersecting: true, target: el }]));
    }
    disconnect() {}
  };
  vi.spyOn(console, 'error').mockImplementation(() => {});
  bridge.App.GetUserMods.mockResolvedValue({ success: true, userMods });
  bridge.App.GetServerMods.mockResolvedValue({
    success: true,
    serverMods: [
      {
        fileName: 'fabric-api.jar',
        size: 3 * 1024 * 1024,
        locked: true,
        modId: 'fabric-api',
        name: 'Fabric API',
        version: '0.110.0',
      },
      { fileName: 'junk.jar', size: 4, locked: true, modId: '', name: 'junk.jar', version: '' },
    ],
  });
  bridge.App.GetModIcon.mockImplementation(async (name) =>
    name === 'zoom-1.2.jar' ? { success: true, dataUrl: PNG } : { success: false },
  );
});
afterEach(() => {
  document.body.innerHTML = '';
  delete globalThis.IntersectionObserver;
  delete window.hacked;
  vi.restoreAllMocks();
});

describe('mods screen: what each jar declares', () => {
  it('shows name, version, file name, icon and every problem with its level in words', async () => {
    const m = await mountMods();
    const zoom = $(m, '[data-user-mod="zoom-1.2.jar"]');
    expect($(zoom, '.mod-name').textContent.replace(/\s+/g, ' ').trim()).toBe('Zoom 1.2.0');
    expect($(zoom, '.mod-name').getAttribute('title')).toBe('zoom-1.2.jar');
    expect($(zoom, '[data-mod-file]').textContent).toContain('zoom-1.2.jar');
    expect($(zoom, '[data-mod-file]').textContent).toContain('2.0 KB');
    expect($(zoom, '[data-mod-icon]').getAttribute('src')).toBe(PNG);
    expect($(zoom, '[data-problems]')).toBe(null);

    const old = $(m, '[data-user-mod="old.jar"]');
    const lines = $$(old, '[data-problem]');
    expect(lines.map((l) => l.dataset.problem)).toEqual(['error', 'warning']);
    expect(lines[0].textContent.replace(/\s+/g, ' ').trim()).toBe(
      `⛔ Uyumsuz: "${hostile}" Minecraft 1.20 için yapılmış; burada Minecraft 1.21.4.`,
    );
    expect(lines[0].className).toContain('text-bad');
    expect(lines[1].textContent).toContain('⚠️');
    expect(lines[1].textContent).toContain('Uyarı:');
    expect(lines[1].className).toContain('text-warn');
    // The marks are for the eye; the words are read.
    expect($(lines[0], '[aria-hidden="true"]').textContent).toBe('⛔');
    expect($(old, 'ul[data-problems]').getAttribute('aria-label')).toBe(`${hostile}: sorunlar`);
    // A hostile name or message stays text.
    expect($(old, 'img')).toBe(null);
    expect(window.hacked).toBeUndefined();
    expect($(old, '.mod-name').textContent).toContain(hostile);
    // No icon declared: the puzzle piece; a jar that declares no mod is not even asked.
    expect($(old, '[data-mod-icon-placeholder]').textContent).toBe('🧩');
    expect($(m, '[data-user-mod="page.jar"] [data-mod-icon-placeholder]')).not.toBe(null);
    expect(bridge.App.GetModIcon.mock.calls.map((c) => c[0]).sort()).toEqual(['old.jar', 'zoom-1.2.jar']);
    expect($(m, '[data-user-mod="page.jar"] [data-problems]')).toBe(null);
    expect($(m, '[data-user-mod="page.jar"] [data-mod-version]')).toBe(null);

    // A reload asks for no icon again.
    $(m, '[data-user-mod="zoom-1.2.jar"] [data-toggle]').click();
    await settle();
    expect(bridge.App.GetUserMods).toHaveBeenCalledTimes(2);
    expect(bridge.App.GetModIcon).toHaveBeenCalledTimes(2);
  });

  it('an icon is asked for only once its card is on screen; an odd answer keeps the puzzle piece', async () => {
    globalThis.IntersectionObserver = class {
      observe(el) {
        observed.push(el);
      }
      disconnect() {}
    };
    bridge.App.GetModIcon.mockResolvedValue({ success: true, dataUrl: 'javascript:alert(1)' });
    const m = await mountMods();
    expect(observed).toHaveLength(3);
    expect(bridge.App.GetModIcon).not.toHaveBeenCalled();
    await observed[0].ask();
    await settle();
    expect(bridge.App.GetModIcon).toHaveBeenCalledTimes(1);
    expect($(m, '[data-mod-icon]')).toBe(null);
  });

  it('the server tab shows names and versions', async () => {
    const m = await mountMods();
    $(m, '[data-mods-tab="server"]').click();
    await m.updateComplete;
    const api = $(m, '[data-server-mod="fabric-api.jar"]');
    expect($(api, '.mod-name').textContent.replace(/\s+/g, ' ').trim()).toBe('Fabric API 0.110.0');
    expect($(api, '[data-mod-file]').textContent).toContain('fabric-api.jar');
    expect(api.textContent).toContain('3.0 MB');
    expect(api.textContent).toContain('Zorunlu');
    expect($(m, '[data-server-mod="junk.jar"] .mod-name').textContent.trim()).toBe('junk.jar');
  });

  it.each([
    ['a drop', async () => bridge.drop(['/tmp/old.jar']), '✅ 1 mod eklendi!'],
    ['the picker', async (m) => $(m, '[data-add-mod]').click(), '✅ Mod eklendi!'],
  ])('%s of a bad mod says so at once', async (label, add, success) => {
    const answer = {
      success: true,
      fileName: 'old.jar',
      problems: [
        { level: 'error', message: 'Minecraft 1.20 için yapılmış.' },
        { level: 'warning', message: 'ikinci' },
      ],
    };
    bridge.App.InstallModFromPath.mockResolvedValue({ ...answer, message: 'Mod başarıyla eklendi' });
    bridge.App.OpenModFilePicker.mockResolvedValue({ ...answer, message: 'Mod added successfully' });
    const m = await mountMods();
    await add(m);
    await settle();
    await m.updateComplete;
    const lines = $$(m, '[data-mods-notification] > div').map((d) => d.textContent);
    expect(lines).toEqual([success, `⛔ ${hostile}: Minecraft 1.20 için yapılmış.`]);
    expect($(m, '[data-mods-notification] img')).toBe(null);
  });

  it('a good mod added says only the success', async () => {
    bridge.App.InstallModFromPath.mockResolvedValue({ success: true, fileName: 'zoom-1.2.jar', problems: [] });
    const m = await mountMods();
    bridge.drop(['/tmp/zoom-1.2.jar']);
    await settle();
    await m.updateComplete;
    expect($$(m, '[data-mods-notification] > div').map((d) => d.textContent)).toEqual(['✅ 1 mod eklendi!']);
  });
});

describe('mods screen: packs', () => {
  const packs = {
    success: true,
    resourcePacks: [
      { fileName: 'faithful.zip', name: 'Faithful 32x', size: 1024, enabled: true },
      { fileName: 'plain.zip', name: '', size: 10, enabled: false },
    ],
    shaderPacks: [
      { fileName: 'BSL.zip', size: 2048, active: false },
      { fileName: 'Complementary.zip', size: 4096, active: true },
    ],
  };
  const openPacks = async () => {
    const m = await mountMods();
    $(m, '[data-mods-tab="packs"]').click();
    await m.updateComplete;
    return m;
  };
  const switchOf = (m, name) => $(m, `[data-pack="${name}"] [data-pack-toggle]`);
  beforeEach(() => bridge.App.GetPacks.mockResolvedValue(packs));

  it('lists both kinds with their names and switches', async () => {
    const m = await openPacks();
    expect($(m, '[data-mods-tab="packs"] [data-count]').textContent).toBe('4');
    expect($(m, '[data-pack="faithful.zip"] .mod-name').textContent).toBe('Faithful 32x');
    expect($(m, '[data-pack="plain.zip"] .mod-name').textContent).toBe('plain.zip');
    expect(
      $$(m, '[data-pack-toggle]').map((b) => [b.getAttribute('aria-label'), b.getAttribute('aria-checked')]),
    ).toEqual([
      ['faithful.zip', 'true'],
      ['plain.zip', 'false'],
      ['BSL.zip', 'false'],
      ['Complementary.zip', 'true'],
    ]);
    expect($$(m, '[data-pack-kind="shader"]').length).toBe(2);
  });

  it.each([
    ['a resource pack switched off', 'faithful.zip', 'SetResourcePackEnabled', ['faithful.zip', false]],
    ['a resource pack switched on', 'plain.zip', 'SetResourcePackEnabled', ['plain.zip', true]],
    ['another shader pack chosen', 'BSL.zip', 'SetShaderPack', ['BSL.zip']],
    ['the active shader pack switched off', 'Complementary.zip', 'SetShaderPack', ['']],
  ])('%s', async (label, name, operation, args) => {
    bridge.App[operation].mockResolvedValue({ success: true });
    const m = await openPacks();
    const loads = bridge.App.GetPacks.mock.calls.length;
    switchOf(m, name).click();
    await settle();
    expect(bridge.App[operation].mock.calls).toEqual([args]);
    expect(bridge.App.GetPacks.mock.calls.length).toBe(loads + 1);
  });

  it('removal names the kind; a refusal and a warning are said', async () => {
    bridge.App.RemovePack.mockResolvedValue({ success: false, message: '⚠️ Oyun çalışırken paketler değiştirilemez' });
    const m = await openPacks();
    $(m, '[data-pack="BSL.zip"] [data-pack-remove]').click();
    await settle();
    await m.updateComplete;
    expect(bridge.App.RemovePack.mock.calls).toEqual([['shader', 'BSL.zip']]);
    expect($(m, '[data-mods-notification]').textContent.trim()).toBe('⚠️ Oyun çalışırken paketler değiştirilemez');

    bridge.App.SetShaderPack.mockResolvedValue({
      success: true,
      warning: "Iris gerekli: Mod Bul sekmesinden Iris'i kurun.",
    });
    switchOf(m, 'BSL.zip').click();
    await settle();
    await m.updateComplete;
    expect($(m, '[data-mods-notification]').textContent.trim()).toBe(
      "⚠️ Iris gerekli: Mod Bul sekmesinden Iris'i kurun.",
    );

    bridge.App.RemovePack.mockResolvedValue({ success: true });
    $(m, '[data-pack="faithful.zip"] [data-pack-remove]').click();
    await settle();
    await m.updateComplete;
    expect(bridge.App.RemovePack.mock.calls[1]).toEqual(['resourcepack', 'faithful.zip']);
    expect($(m, '[data-mods-notification]').textContent.trim()).toBe('🗑️ Paket kaldırıldı');
  });

  it('a dropped pack goes to the backend and is counted as a pack', async () => {
    bridge.App.InstallModFromPath.mockResolvedValue({ success: true, fileName: 'x.zip', kind: 'resourcepack' });
    const m = await mountMods();
    bridge.drop(['/tmp/x.zip', '/tmp/notes.txt']);
    await settle();
    await m.updateComplete;
    expect(bridge.App.InstallModFromPath.mock.calls).toEqual([['/tmp/x.zip']]);
    expect($$(m, '[data-mods-notification] > div').map((d) => d.textContent)).toEqual(['✅ 1 paket eklendi!']);
  });

  it('no packs: a calm empty tab', async () => {
    bridge.App.GetPacks.mockResolvedValue({ success: true, resourcePacks: [], shaderPacks: null });
    const m = await openPacks();
    expect($(m, '[data-packs-empty]').textContent).toContain('Henüz paket yok');
  });
});
