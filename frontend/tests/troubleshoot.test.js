// The settings screen's "Sorun Giderme" tab against a stand-in bridge.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as bridge from './fake-bridge.js';
import { $, $$, mount, settle } from './dom.js';

vi.mock('../src/bridge.js', () => import('./fake-bridge.js'));

const { FrameStore } = await import('../src/store/frame-store.js');
await import('../src/views/velmor-app.js');

// An answer the test gives when it chooses.
function pending(op) {
  const call = {};
  op.mockImplementation(
    () =>
      new Promise((resolve, reject) => {
        call.resolve = resolve;
        call.reject = reject;
      }),
  );
  return call;
}

const text = (el) => el?.textContent.replace(/\s+/g, ' ').trim() ?? null;

async function troubleshootTab(store = new FrameStore()) {
  const view = await mount('settings-view', { initialSettings: {}, store });
  $(view, '[data-tab="troubleshoot"]').click();
  await rerender(view);
  return view;
}

async function rerender(view) {
  await settle();
  await view.updateComplete;
  await $(view, 'troubleshoot-panel')?.updateComplete;
}

const ROWS = [
  { service: 'api', host: '127.0.0.1:9425', stage: 'ok', status: 200, ms: 12, message: 'Yanıt verdi (12 ms)' },
  { service: 'mods', host: '127.0.0.1:9', stage: 'connect', status: 0, ms: 1, message: 'Bağlantı reddedildi' },
  { service: 'web', host: '127.0.0.1:9425', stage: 'http', status: 503, ms: 8, message: 'Sunucu 503 yanıtı verdi' },
  { service: 'loader', host: 'fabric.invalid', stage: 'dns', status: 0, ms: 3, message: 'Ad çözülemedi' },
  { service: 'java', host: '', stage: 'address', status: 0, ms: 0, message: 'Adres geçersiz' },
];

beforeEach(() => {
  bridge.reset();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

describe('troubleshooting tab', () => {
  it('is a tab of the settings screen, reachable with the arrow keys', async () => {
    const view = await mount('settings-view', { initialSettings: {} });
    const jvm = $(view, '[data-tab="performance"]');
    jvm.click();
    await view.updateComplete;
    jvm.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
    await rerender(view);
    const tab = $(view, '[data-tab="troubleshoot"]');
    expect(text(tab)).toBe('Sorun Giderme');
    expect(tab.getAttribute('aria-selected')).toBe('true');
    expect(document.activeElement).toBe(tab);
    expect($(view, '[role="tabpanel"] [data-troubleshoot]')).not.toBe(null);
    expect($$(view, '[data-ts] h2').map(text)).toEqual(['Bağlantı Testi', 'Kurulumu Onar', 'Tanılama Raporu']);
  });

  it('shows the connection test running, then the verdict and one marked row per service, kept until the next test', async () => {
    const call = pending(bridge.App.TestConnections);
    const view = await troubleshootTab();
    const button = () => $(view, '[data-test-connections]');
    button().click();
    await rerender(view);
    expect(button().getAttribute('aria-disabled')).toBe('true');
    expect(text($(view, '[data-connection-status]'))).toBe('Bağlantılar test ediliyor…');
    button().click();
    expect(bridge.App.TestConnections).toHaveBeenCalledTimes(1);
    // The rest of the tab is free meanwhile.
    expect($(view, '[data-repair]').getAttribute('aria-disabled')).toBe('false');
    expect($(view, '[data-clear-game-cache]').getAttribute('aria-disabled')).toBe('false');

    call.resolve({
      success: true,
      verdict: 'İnternet bağlantınız çalışıyor; topluluk sunucusu yanıt vermiyor.',
      rows: ROWS,
    });
    await rerender(view);
    expect(button().getAttribute('aria-disabled')).toBe('false');
    expect(text($(view, '[data-verdict]'))).toBe('⚠ İnternet bağlantınız çalışıyor; topluluk sunucusu yanıt vermiyor.');
    const rows = $$(view, '[data-connection-row]').map((r) => [...r.children].map(text));
    expect(rows).toEqual([
      ['Sunucu API', '127.0.0.1:9425', '✓ Tamam', 'Yanıt verdi (12 ms)', '12 ms'],
      ['Sunucu modları', '127.0.0.1:9', '✗ Bağlanılamadı', 'Bağlantı reddedildi', '1 ms'],
      ['Web sitesi', '127.0.0.1:9425', '✗ HTTP 503', 'Sunucu 503 yanıtı verdi', '8 ms'],
      ['Fabric', 'fabric.invalid', '✗ Ad çözülemedi', 'Ad çözülemedi', '3 ms'],
      ['Java indirme', '—', '✗ Geçersiz adres', 'Adres geçersiz', '—'],
    ]);

    // Another action, another tab and back: the result stays.
    bridge.App.ClearGameCache.mockResolvedValue({ success: true, message: '3 klasör temizlendi', cleared: 3 });
    $(view, '[data-clear-game-cache]').click();
    $(view, '[data-tab="general"]').click();
    await rerender(view);
    $(view, '[data-tab="troubleshoot"]').click();
    await rerender(view);
    expect($$(view, '[data-connection-row]')).toHaveLength(5);
    expect(text($(view, '[data-result="cache"]'))).toBe('✓ Başarılı: 3 klasör temizlendi');

    // The next test replaces it.
    bridge.App.TestConnections.mockRejectedValue(new Error('unknown operation App.TestConnections'));
    button().click();
    await rerender(view);
    expect($$(view, '[data-connection-row]')).toHaveLength(0);
    expect(text($(view, '[data-connection-status]'))).toBe(
      '✗ Başarısız: Bağlantı testi yapılamadı: unknown operation App.TestConnections',
    );
  });

  it.each([
    [['ok', 'ok'], '✓'],
    [['ok', 'timeout'], '⚠'],
    [['tls', 'timeout'], '✗'],
  ])('rows %j put %j before the verdict', async (stages, mark) => {
    bridge.App.TestConnections.mockResolvedValue({
      success: true,
      verdict: 'v',
      rows: stages.map((stage, i) => ({ service: `s${i}`, host: 'h', stage, status: 0, ms: 5, message: 'm' })),
    });
    const view = await troubleshootTab();
    $(view, '[data-test-connections]').click();
    await rerender(view);
    expect(text($(view, '[data-verdict]'))).toBe(`${mark} v`);
  });

  it("shows the repair's progress in the tab and in the frame's strip, stops it, and keeps its result", async () => {
    bridge.App.CheckRememberMeToken.mockResolvedValue({ success: true, valid: true, username: 'demo', password: 'p' });
    const call = pending(bridge.App.RepairInstallation);
    bridge.App.StopRepair.mockResolvedValue({ success: true });
    const app = await mount('velmor-app');
    $(app, '[data-nav="settings"]').click();
    await rerender(app);
    const view = $(app, 'settings-view');
    $(view, '[data-tab="troubleshoot"]').click();
    await rerender(view);

    const button = $(view, '[data-repair]');
    button.focus();
    button.click();
    await rerender(view);
    expect(bridge.App.RepairInstallation).toHaveBeenCalledWith();
    expect(document.activeElement).toBe(button);
    expect(text(button)).toBe('Durdur');
    expect(text($(view, '[data-repair-progress]'))).toBe('Onarım başlatılıyor…');
    bridge.emit('modal', {
      type: 'loading',
      title: '📦 Dosyalar Doğrulanıyor',
      message: 'Kontrol ediliyor (5/20)\nx',
      percent: 42,
    });
    await rerender(app);
    await rerender(view);
    expect(text($(view, '[data-repair-progress]'))).toBe('📦 Dosyalar Doğrulanıyor · Kontrol ediliyor (5/20) %42');
    expect($(view, '[data-repair-progress] [role="progressbar"]').getAttribute('aria-valuenow')).toBe('42');
    expect(text($(app, '[data-launch-strip="repair"]'))).toBe(
      'ONARILIYOR… %42 📦 Dosyalar Doğrulanıyor · Kontrol ediliyor (5/20)',
    );
    expect($(app, '[data-modal]')).toBe(null);

    // On the dashboard the strip stays and play is free; the strip leads back to the tab.
    $(app, '[data-nav="home"]').click();
    await rerender(app);
    expect($(app, '[data-play]').disabled).toBe(false);
    expect($(app, '[data-modal]')).toBe(null);
    $(app, '[data-launch-strip="repair"]').click();
    await rerender(app);
    const again = $(app, 'settings-view');
    await rerender(again);
    expect($(again, '[data-tab="troubleshoot"]').getAttribute('aria-selected')).toBe('true');
    expect(document.activeElement).toBe($(again, '[data-tab="troubleshoot"]'));

    $(again, '[data-stop-repair]').click();
    await rerender(again);
    expect(bridge.App.StopRepair).toHaveBeenCalledTimes(1);
    expect(text($(again, '[data-stop-repair]'))).toBe('Durduruluyor…');
    call.resolve({ success: false, message: 'Onarım durduruldu', checked: 1234, repaired: 3, bytes: 5 * 1024 * 1024 });
    await rerender(app);
    await rerender(again);
    expect($(app, '[data-launch-strip]')).toBe(null);
    expect($(again, '[data-repair-progress]')).toBe(null);
    expect(text($(again, '[data-result="repair"]'))).toBe('✗ Başarısız: Onarım durduruldu');
    expect(text($(again, '[data-repair-counts]'))).toBe('Denetlenen dosya: 1234 · Onarılan: 3 · İndirilen: 5.0 MB');
    expect(text($(again, '[data-repair]'))).toBe('Onarımı Başlat');
  });

  it.each([
    [
      { success: true, message: 'Onarım tamamlandı', checked: 20, repaired: 0, bytes: 0 },
      '✓ Başarılı: Onarım tamamlandı',
    ],
    [{ success: false, message: '⚠️ Oyun çalışırken onarım yapılamaz' }, '⚠️ Oyun çalışırken onarım yapılamaz'],
    [new Error('bağlantı koptu'), '✗ Başarısız: Onarım yapılamadı: bağlantı koptu'],
  ])('a repair answering %j says %j', async (answer, shown) => {
    if (answer instanceof Error) bridge.App.RepairInstallation.mockRejectedValue(answer);
    else bridge.App.RepairInstallation.mockResolvedValue(answer);
    const store = new FrameStore();
    const view = await troubleshootTab(store);
    $(view, '[data-repair]').click();
    await rerender(view);
    expect(text($(view, '[data-result="repair"]'))).toBe(shown);
    expect(store.repair).toBe(null);
    // The report is read again: it describes the installation the repair changed.
    expect(bridge.App.GetDiagnosticReport).toHaveBeenCalledTimes(2);
  });

  it('reinstalls Java only after the in-page confirmation, and shows its answer', async () => {
    bridge.App.ResetJava.mockResolvedValue({
      success: true,
      message: 'Java sıfırlandı. Bir sonraki oyun başlatmada yeniden indirilecek.',
    });
    const view = await troubleshootTab();
    const button = $(view, '[data-reset-java]');
    button.click();
    await rerender(view);
    expect(button.getAttribute('aria-expanded')).toBe('true');
    expect(document.activeElement).toBe($(view, '[data-java-cancel]'));
    $(view, '[data-java-confirm]').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await rerender(view);
    expect($(view, '[data-java-confirm]')).toBe(null);
    expect(document.activeElement).toBe(button);
    expect(bridge.App.ResetJava).not.toHaveBeenCalled();

    button.click();
    await rerender(view);
    $(view, '[data-java-confirm-ok]').click();
    await rerender(view);
    expect(bridge.App.ResetJava).toHaveBeenCalledTimes(1);
    expect(text($(view, '[data-result="java"]'))).toBe(
      '✓ Başarılı: Java sıfırlandı. Bir sonraki oyun başlatmada yeniden indirilecek.',
    );
  });

  it('keeps "Yeniden Kur" disabled while a repair runs, a confirmation asked before it put away', async () => {
    const call = pending(bridge.App.RepairInstallation);
    bridge.App.ResetJava.mockResolvedValue({ success: true, message: 'Java sıfırlandı.' });
    const view = await troubleshootTab();
    const button = $(view, '[data-reset-java]');
    button.click();
    await rerender(view);
    expect($(view, '[data-java-confirm]')).not.toBe(null);

    $(view, '[data-repair]').click();
    await rerender(view);
    expect(button.getAttribute('aria-disabled')).toBe('true');
    expect(button.getAttribute('aria-expanded')).toBe('false');
    expect($(view, '[data-java-confirm]')).toBe(null);
    button.click();
    await rerender(view);
    expect($(view, '[data-java-confirm]')).toBe(null);
    expect(bridge.App.ResetJava).not.toHaveBeenCalled();

    call.resolve({ success: true, message: 'Onarım tamamlandı', checked: 1, repaired: 0, bytes: 0 });
    await rerender(view);
    expect(button.getAttribute('aria-disabled')).toBe('false');
    button.click();
    await rerender(view);
    $(view, '[data-java-confirm-ok]').click();
    await rerender(view);
    expect(bridge.App.ResetJava).toHaveBeenCalledTimes(1);
  });

  it('shows a failed cache clear with its folders', async () => {
    bridge.App.ClearGameCache.mockResolvedValue({
      success: false,
      message: 'Bazı önbellekler temizlenemedi',
      errors: ['logs: izin yok'],
      cleared: 1,
    });
    const view = await troubleshootTab();
    $(view, '[data-clear-game-cache]').click();
    await rerender(view);
    expect(text($(view, '[data-result="cache"]'))).toBe('✗ Başarısız: Bazı önbellekler temizlenemedi');
    expect(text($(view, '[data-result="cache"] + ul'))).toBe('logs: izin yok');
  });

  it('shows the report as a table and copies the same text as the crash dialog', async () => {
    const report = {
      os: 'linux',
      javaFound: true,
      javaPath: '/home/ayse/.local/share/.velmorlauncher/java/bin/java',
      latestCrash: '',
    };
    bridge.App.GetDiagnosticReport.mockResolvedValue(report);
    const writes = [];
    Object.defineProperty(navigator, 'clipboard', {
      value: { writeText: async (t) => writes.push(t) },
      configurable: true,
    });
    const view = await troubleshootTab();
    expect($$(view, '[data-report-row]').map((r) => [...r.children].map(text))).toEqual([
      ['İşletim sistemi', 'linux'],
      ['Java bulundu', 'Evet'],
      ['Java yolu', '~/.local/share/.velmorlauncher/java/bin/java'],
      ['Son çökme', 'Yok'],
    ]);
    $(view, '[data-report-copy]').click();
    await rerender(view);
    expect(text($(view, '[data-report-status]'))).toBe('✓ Başarılı: Rapor panoya kopyalandı');

    // The crash dialog's "Raporu Kopyala" writes the very same text.
    bridge.App.CheckRememberMeToken.mockResolvedValue({ success: true, valid: true, username: 'demo', password: 'p' });
    const app = await mount('velmor-app');
    bridge.emit('game-crashed', null);
    bridge.emit('modal', { type: 'error', title: '❌ Oyun Çöktü', message: 'x' });
    await rerender(app);
    $(app, '[data-alert-report]').click();
    await rerender(app);
    expect(writes).toHaveLength(2);
    expect(writes[0]).toBe(writes[1]);
    expect(writes[0]).toBe(
      'os: linux\njavaFound: true\njavaPath: ~/.local/share/.velmorlauncher/java/bin/java\nlatestCrash: ',
    );
  });

  it('a refused copy says so and keeps the table', async () => {
    bridge.App.GetDiagnosticReport.mockResolvedValue({ os: 'linux' });
    Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true });
    document.execCommand = () => false;
    const view = await troubleshootTab();
    $(view, '[data-report-copy]').click();
    await rerender(view);
    expect(text($(view, '[data-report-status]'))).toBe('✗ Başarısız: Rapor kopyalanamadı: copy refused');
    expect($$(view, '[data-report-row]')).toHaveLength(1);
  });
});
