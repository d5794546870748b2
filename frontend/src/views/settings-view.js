// The settings screen: launch settings, cape and skin upload, staff keys, maintenance and
// troubleshooting.
import { html, nothing } from 'lit';
import { App, openExternal } from '../bridge.js';
import { FolderOpen } from 'lucide';
import { LightElement, glyphText, icon } from '../lib/element.js';
import { tabList } from './tabs.js';
import { navRail } from './nav-rail.js';
import { FrameStore } from '../store/frame-store.js';
import './troubleshoot-panel.js';

export const SETTINGS_DEFAULTS = {
  ramAllocation: 4,
  maxRam: 16,
  garbageCollector: 'G1GC',
  chunkDistance: 12,
  vsync: true,
  fullscreen: false,
  jvmArgs: '',
  closeOnGameStart: false,
  windowWidth: 1280,
  windowHeight: 720,
  theme: 'dark',
};

export const TABS = [
  ['velmor-pelerin', 'VelmorPelerin'],
  ['velmor-skin', 'VelmorSkin'],
  ['velmor-optimize', 'VelmorOptimize'],
  ['general', 'Genel'],
  ['performance', 'JVM'],
  ['troubleshoot', 'Sorun Giderme'],
];

const WINDOW_SIZES = [
  ['854x480', '854x480 (Küçük)'],
  ['1280x720', '1280x720 (HD)'],
  ['1600x900', '1600x900'],
  ['1920x1080', '1920x1080 (Full HD)'],
  ['2560x1440', '2560x1440 (2K)'],
];

const COLLECTORS = [
  ['G1GC', 'G1GC (Dengeli)'],
  ['ZGC', 'ZGC (Düşük Gecikme)'],
  ['Shenandoah', 'Shenandoah (Düşük Pause)'],
];

// A stored collector the list does not know is offered as itself, so the choice shows
// what is stored (and saving keeps it) instead of silently reading as the first entry.
export function collectorChoices(current) {
  if (COLLECTORS.some(([v]) => v === current)) return COLLECTORS;
  return [[current ?? '', current ?? ''], ...COLLECTORS];
}

// Outside skin editors the skin tab links to.
const SKIN_EDITORS = [
  ['🎨 MinecraftSkins Editor', 'https://www.minecraftskins.com/skin-editor/'],
  ['🌍 Planet Minecraft Editor', 'https://www.planetminecraft.com/skin-editor/'],
];

export class SettingsView extends LightElement {
  static properties = {
    // What the frame hands over; read once, as the start of the values being edited (the
    // frame sets it again on each of its renders).
    initialSettings: { attribute: false },
    // The frame's store: a repair and its progress outlive this screen.
    store: { attribute: false },
    settings: { state: true },
    activeTab: { state: true },
    loading: { state: true },
    saveMessage: { state: true },
    loaded: { state: true },
    keys: { state: true },
    keysStatus: { state: true },
    showStaffKeys: { state: true },
  };

  constructor() {
    super();
    this.initialSettings = null;
    this.settings = null;
    this.activeTab = 'velmor-pelerin';
    this.loading = false;
    this.saveMessage = '';
    this.keys = { mod: '', op: '', guide: '' };
    this.keysStatus = { modKeySet: false, opKeySet: false, rehberKeySet: false };
    this.showStaffKeys = false;
    this.clearTimer = null;
    // KAYDET waits for the stored record, so the page never saves values it did not load.
    this.loaded = false;
    this.store = null;
    this.troubleshoot = null;
  }

  connectedCallback() {
    super.connectedCallback();
    if (!this.settings) this.settings = { ...(this.initialSettings ?? SETTINGS_DEFAULTS) };
    this.load();
  }

  disconnectedCallback() {
    super.disconnectedCallback();
    clearTimeout(this.clearTimer);
  }

  async load() {
    this.loading = true;
    try {
      const ext = await App.GetExtendedSettings();
      if (!ext || typeof ext !== 'object' || Array.isArray(ext)) throw new Error('geçersiz yanıt');
      this.settings = { ...this.settings, ...ext };
      this.loaded = true;
    } catch (err) {
      console.error('Failed to load data:', err);
      // Saving now would store the frame's small record over the file: KAYDET stays off.
      if (!this.loaded) this.say('❌ Ayarlar yüklenemedi: ' + (err?.message ?? String(err)));
    }
    try {
      const keys = await App.GetKeys();
      if (keys && typeof keys === 'object') {
        this.keysStatus = {
          modKeySet: keys.modKeySet === true,
          opKeySet: keys.opKeySet === true,
          rehberKeySet: keys.rehberKeySet === true,
        };
      }
    } catch (err) {
      console.error('Failed to load data:', err);
    }
    this.loading = false;
  }

  // The feedback line is shared by every action; a later message replaces an earlier one
  // and its clear timer.
  say(text, clearAfterMs = 0) {
    clearTimeout(this.clearTimer);
    this.clearTimer = null;
    this.saveMessage = text;
    if (clearAfterMs > 0) {
      this.clearTimer = setTimeout(() => {
        this.saveMessage = '';
        this.clearTimer = null;
      }, clearAfterMs);
    }
  }

  set(key, value) {
    this.settings = { ...this.settings, [key]: value };
  }

  async save() {
    if (!this.loaded) return;
    this.loading = true;
    try {
      const r = await App.SaveExtendedSettings(this.settings);
      if (r?.success === true) this.say('✅ Ayarlar kaydedildi!', 2000);
    } catch (err) {
      console.error('Failed to save settings:', err);
      this.say('❌ Kaydetme başarısız!');
    }
    this.loading = false;
  }

  async clearCache() {
    this.loading = true;
    try {
      const r = await App.ClearCache();
      this.say(r?.success ? '🧹 ' + (r.message ?? '') : '❌ Temizleme başarısız: ' + (r?.message ?? ''), 3000);
    } catch (err) {
      console.error('Failed to clear cache:', err);
      this.say('❌ Önbellek temizlenemedi!', 3000);
    }
    this.loading = false;
  }

  async setKeys() {
    this.loading = true;
    try {
      const r = await App.SetKeys(this.keys.mod, this.keys.op, this.keys.guide);
      if (r?.success) {
        this.say('✅ ' + (r.message ?? ''), 3000);
        this.keys = { mod: '', op: '', guide: '' };
        await this.load();
      } else {
        this.say('❌ ' + (r?.message ?? ''), 3000);
      }
    } catch (err) {
      console.error('Failed to set keys:', err);
      this.say('❌ Anahtar kaydı başarısız!', 3000);
    }
    this.loading = false;
  }

  async upload(kind) {
    this.loading = true;
    const fallback = kind === 'cape' ? 'Pelerin başarıyla yüklendi!' : 'Skin başarıyla yüklendi!';
    try {
      const r = kind === 'cape' ? await App.UploadCape() : await App.UploadSkin();
      if (r?.success === true) this.say('✅ ' + (r.message || fallback), 4000);
      else if (r?.message !== 'Dosya seçilmedi') this.say('❌ ' + (r?.message ?? ''), 4000);
    } catch (err) {
      this.say('❌ İşlem hatası: ' + (err?.message ?? String(err)), 4000);
    }
    this.loading = false;
  }

  // Selects a tab from outside (the repair strip) and puts the focus on it.
  async showTab(id) {
    this.activeTab = id;
    await this.updateComplete;
    this.querySelector(`#settings-tab-${id}`)?.focus();
  }

  // One panel for the screen's life, so a result stays while another tab is open.
  tabTroubleshoot() {
    this.troubleshoot ??= document.createElement('troubleshoot-panel');
    this.troubleshoot.store = this.store ?? (this.ownStore ??= new FrameStore());
    return this.troubleshoot;
  }

  openFolder(op) {
    App[op]().catch((err) => console.error('Failed to open folder:', err));
  }

  // --- pieces

  row(title, hint, control) {
    return html`
      <div class="flex items-center justify-between gap-6 border-b border-line/60 py-2.5 last:border-0">
        <div class="min-w-0">
          <div class="font-semibold">${title}</div>
          ${hint ? html`<div class="mt-0.5 text-xs text-muted">${hint}</div>` : nothing}
        </div>
        <div class="flex flex-none items-center gap-3">${control}</div>
      </div>
    `;
  }

  // level: 2 on a tab without a title of its own, so the headings go down one step at a time.
  section(title, body, level = 3) {
    const cls = 'mb-1 flex items-center gap-2 text-[13px] font-bold tracking-wide text-accent';
    return html`
      <section class="panel mb-3 px-5 py-3">
        ${title ? (level === 2 ? html`<h2 class=${cls}>${glyphText(title)}</h2>` : html`<h3 class=${cls}>${glyphText(title)}</h3>`) : nothing}
        ${body}
      </section>
    `;
  }

  toggle(key, label) {
    const on = this.settings[key] === true;
    return html`<button
      type="button"
      class="switch"
      role="switch"
      aria-checked=${on ? 'true' : 'false'}
      aria-label=${label}
      data-setting=${key}
      @click=${() => this.set(key, !on)}
    ></button>`;
  }

  ramRow() {
    const max = Number(this.settings.maxRam) || 2;
    const value = Number(this.settings.ramAllocation) || 2;
    return this.row(
      'RAM Tahsisi',
      'Minecraft için ayrılacak bellek miktarı',
      html`<input
          type="range"
          min="2"
          max=${max}
          step="1"
          class="w-48"
          aria-label="RAM Tahsisi"
          data-setting="ramAllocation"
          .value=${String(value)}
          @input=${(e) => this.set('ramAllocation', parseInt(e.target.value, 10))}
        /><span class="w-14 text-right font-bold tabular-nums text-accent" data-ram-value>${value} GB</span>`,
    );
  }

  gcRow() {
    return this.row(
      'Garbage Collector',
      'Java bellek yönetim algoritması',
      html`<select
        class="field w-56 py-2 text-sm"
        aria-label="Garbage Collector"
        data-setting="garbageCollector"
        @change=${(e) => this.set('garbageCollector', e.target.value)}
      >
        ${collectorChoices(this.settings.garbageCollector).map(
          ([v, label]) => html`<option value=${v} ?selected=${this.settings.garbageCollector === v}>${label}</option>`,
        )}
      </select>`,
    );
  }

  tabGeneral() {
    const size = `${this.settings.windowWidth}x${this.settings.windowHeight}`;
    const known = WINDOW_SIZES.some(([v]) => v === size);
    const keyMark = (b) => (b ? '✅' : '❌');
    return html`
      ${this.section(
        'RAM Ayarları',
        html`${this.ramRow()}
        ${this.row(
          'Pencere Boyutu',
          'Oyun başladığında açılacak pencere boyutu',
          html`<select
            class="field w-56 py-2 text-sm"
            aria-label="Pencere Boyutu"
            data-setting="windowSize"
            @change=${(e) => {
              const [w, h] = e.target.value.split('x');
              this.settings = { ...this.settings, windowWidth: Number(w), windowHeight: Number(h) };
            }}
          >
            ${known ? nothing : html`<option value="" selected disabled hidden></option>`}
            ${WINDOW_SIZES.map(([v, label]) => html`<option value=${v} ?selected=${v === size}>${label}</option>`)}
          </select>`,
        )}`,
        2,
      )}
      ${this.section(
        'Launcher Ayarları',
        this.row(
          "Oyun başladığında launcher'ı kapat",
          'Aktifse, oyun başladıktan sonra launcher otomatik kapanır',
          this.toggle('closeOnGameStart', "Oyun başladığında launcher'ı kapat"),
        ),
        2,
      )}
      ${this.section(
        'Hızlı Erişim',
        html`<div class="grid grid-cols-4 gap-2 py-1.5">
          ${[
            ['Oyun Klasörü', 'OpenGameFolder'],
            ['Modlar', 'OpenModsFolder'],
            ['Oyun Logları', 'OpenLogsFolder'],
            ['Launcher Logları', 'OpenLauncherLogsFolder'],
          ].map(
            ([label, op]) =>
              html`<button type="button" class="btn text-[13px]" data-open=${op} @click=${() => this.openFolder(op)}>${icon(FolderOpen, 16)} ${label}</button>`,
          )}
        </div>`,
        2,
      )}
      ${this.section(
        'Bakım',
        this.row(
          'Önbelleği Temizle',
          'Geçici dosyaları ve önbellek verilerini siler',
          html`<button type="button" class="btn" data-clear-cache @click=${() => this.clearCache()}>Temizle</button>`,
        ),
        2,
      )}
      <section class="panel mb-3 px-5 py-3">
        <button
          type="button"
          class="flex w-full items-center gap-2 text-left text-[13px] font-bold tracking-wide text-accent"
          aria-expanded=${this.showStaffKeys ? 'true' : 'false'}
          data-staff-toggle
          @click=${async (e) => {
            this.showStaffKeys = !this.showStaffKeys;
            const section = e.currentTarget.closest('section');
            await this.updateComplete;
            const calm = window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
            if (this.showStaffKeys) section?.scrollIntoView?.({ block: 'nearest', behavior: calm ? 'auto' : 'smooth' });
          }}
        >
          <span class="w-4 text-muted" aria-hidden="true">${this.showStaffKeys ? '▼' : '▶'}</span>Personel Ayarları
        </button>
        ${
          this.showStaffKeys
            ? html`<div class="py-3">
              <div class="font-semibold">Yetkili Anahtarları</div>
              <div class="mt-0.5 text-xs text-muted">Sunucu yetkili girişi için gerekli anahtarlar</div>
              <div class="mt-2 text-sm" data-keys-status>
                ${
                  'Durum: OP: ' +
                  keyMark(this.keysStatus.opKeySet) +
                  ' | MOD: ' +
                  keyMark(this.keysStatus.modKeySet) +
                  ' | REHBER: ' +
                  keyMark(this.keysStatus.rehberKeySet)
                }
              </div>
              <div class="mt-3 grid grid-cols-3 gap-2">
                ${[
                  ['op', 'OP Key'],
                  ['mod', 'Mod Key'],
                  ['guide', 'Rehber Key'],
                ].map(
                  ([k, ph]) => html`<input
                    type="password"
                    class="field py-2 text-sm"
                    autocomplete="off"
                    placeholder=${ph}
                    aria-label=${ph}
                    data-key=${k}
                    .value=${this.keys[k]}
                    @input=${(e) => (this.keys = { ...this.keys, [k]: e.target.value })}
                  />`,
                )}
              </div>
              <button type="button" class="btn btn-primary mt-3" data-set-keys @click=${() => this.setKeys()}>Anahtarları Güncelle</button>
            </div>`
            : nothing
        }
      </section>
    `;
  }

  tabOptimize() {
    const chunks = Number(this.settings.chunkDistance) || 12;
    return html`
      <h2 class="mb-1 text-xl font-bold">${glyphText('⚡ VelmorOptimize')}</h2>
      <p class="mb-4 text-sm text-muted">Minecraft performansınızı artırmak için optimize ayarları</p>
      ${this.section(
        '',
        html`${this.ramRow()} ${this.gcRow()}
        ${this.row('VSync', 'Dikey senkronizasyon (Screen tearing önler)', this.toggle('vsync', 'VSync'))}
        ${this.row(
          'Chunk Mesafesi',
          'Görüş mesafesi (Yüksek değer = Daha fazla RAM)',
          html`<input
              type="range"
              min="4"
              max="32"
              class="w-48"
              aria-label="Chunk Mesafesi"
              data-setting="chunkDistance"
              .value=${String(chunks)}
              @input=${(e) => this.set('chunkDistance', parseInt(e.target.value, 10))}
            /><span class="w-24 whitespace-nowrap text-right font-bold tabular-nums text-accent">${chunks} chunks</span>`,
        )}`,
      )}
      ${this.section(
        '💡 Optimize Öneri',
        html`<ul class="flex flex-col gap-1.5 py-2 text-sm">
          <li><b>🎮 Oyun Performansı için:</b> 4-6 GB RAM, G1GC, 12-16 chunks</li>
          <li><b>🖥️ Yüksek FPS için:</b> 6-8 GB RAM, ZGC, VSync kapalı</li>
          <li><b>🌍 Render mesafesi için:</b> 8+ GB RAM, 24+ chunks</li>
        </ul>`,
      )}
    `;
  }

  tabJvm() {
    return html`
      <h2 class="mb-4 text-xl font-bold">JVM Ayarları</h2>
      ${this.section('', this.gcRow())}
      ${this.section(
        'Gelişmiş JVM Argümanları',
        html`<p class="mb-2 text-xs text-muted" id="jvm-args-hint">Özel Java VM argümanları (varsayılan Tavren flags)</p>
          <textarea
            aria-label="Gelişmiş JVM Argümanları"
            aria-describedby="jvm-args-hint"
            class="field mb-2 h-28 resize-none font-mono text-sm"
            placeholder="-XX:+UseG1GC -XX:MaxGCPauseMillis=50 ..."
            data-setting="jvmArgs"
            .value=${this.settings.jvmArgs ?? ''}
            @input=${(e) => this.set('jvmArgs', e.target.value)}
          ></textarea>`,
      )}
    `;
  }

  uploadBox(glyph, heading, lines, label, kind) {
    return html`
      <div class="panel mb-4 flex items-center gap-5 border-dashed bg-raised/60 p-5">
        <div class="grid h-20 w-20 flex-none place-items-center rounded-xl bg-surface text-5xl" aria-hidden="true">${glyph}</div>
        <div class="min-w-0 flex-1">
          <h3 class="text-lg font-bold">${heading}</h3>
          ${lines}
        </div>
        <button type="button" class="btn btn-primary flex-none" ?disabled=${this.loading} data-upload=${kind} @click=${() => this.upload(kind)}>
          ${this.loading ? 'Yükleniyor...' : label}
        </button>
      </div>
    `;
  }

  tabCape() {
    return html`
      <h2 class="mb-1 text-xl font-bold">${glyphText('🎨 Pelerin Yönetimi')}</h2>
      <p class="mb-4 text-sm text-muted">Özel pelerininizi buradan yükleyebilirsiniz. (Max 20MB)</p>
      ${this.uploadBox(
        '👕',
        'Pelerin Yükle',
        html`<p class="text-sm text-muted">Bilgisayarınızdan bir PNG dosyası seçin.</p>
          <p class="text-sm text-muted">64x32 (Standart) veya HD (Kare/Dikdörtgen) desteklenir.</p>`,
        '📤 Dosya Seç ve Yükle',
        'cape',
      )}
      <div class="grid grid-cols-2 gap-4">
        ${this.section(
          'ℹ️ Bilgilendirme',
          html`<ul class="flex flex-col gap-1.5 py-2 text-sm">
            <li><b>✨ Standart Çözünürlük:</b> 64x32 piksel</li>
            <li><b>🌟 HD:</b> 64x64 ve katları (Örn: 512x256, 1024x1024 - Oran 2:1 veya 1:1)</li>
            <li><b>📦 Dosya Formatı:</b> PNG, şeffaflık destekli</li>
          </ul>`,
        )}
        ${this.section(
          '🎭 Preset Pelerinler',
          html`<p class="mb-3 text-xs text-muted">Hazır pelerinler (Oyun içinde 'Pelerin Menüsü'nden seçebilirsiniz)</p>
            <div class="mb-2 grid grid-cols-2 gap-3">
              ${[
                ['minecraft', 'MINECRAFT'],
                ['velmor', 'VELMOR'],
              ].map(
                ([
                  id,
                  title,
                ]) => html`<div class="flex flex-col items-center gap-2 rounded-lg border border-line bg-raised p-3" data-preset=${id}>
                  <div class="h-8 w-16 rounded border border-dashed border-line bg-surface"></div>
                  <div class="text-xs font-bold">${title}</div>
                  <div class="text-xs font-semibold text-ok">✓ Bedava</div>
                </div>`,
              )}
            </div>`,
        )}
      </div>
    `;
  }

  tabSkin() {
    return html`
      <h2 class="mb-1 text-xl font-bold">${glyphText('🎨 Skin Yönetimi')}</h2>
      <p class="mb-4 text-sm text-muted">Özel skin'inizi buradan yükleyebilirsiniz. (Max 20MB)</p>
      ${this.uploadBox(
        '👤',
        'Skin Yükle',
        html`<p class="text-sm text-muted">Bilgisayarınızdan bir PNG dosyası seçin.</p>
          <p class="text-sm text-muted">HD skinler için <span class="font-bold text-accent">VelVIP</span> gerekir.</p>`,
        '📤 Skin Yükle',
        'skin',
      )}
      ${this.section(
        'ℹ️ Skin Bilgileri',
        html`<ul class="flex flex-col gap-1.5 py-2 text-sm">
          <li><b>📐 Standart:</b> 64x64 veya 64x32 piksel (Herkes için ücretsiz)</li>
          <li><b>✨ HD Boyutları:</b> Kare (128-2048) veya 2:1 oran (1024x512 vb.) (VelVIP)</li>
          <li><b>📦 Format:</b> PNG, şeffaflık destekli</li>
          <li><b>👕 Model:</b> Slim (ince kol) veya Classic (kalın kol) - skin dosyasına göre otomatik</li>
        </ul>`,
      )}
      ${this.section(
        '🔍 Skin Şablonu',
        html`<p class="mb-3 text-sm text-muted">Skin oluşturmak için bu araçları kullanabilirsiniz:</p>
          <div class="mb-2 flex gap-3">
            ${SKIN_EDITORS.map(([label, url]) => html`<button type="button" class="btn" @click=${() => openExternal(url)}>${label}</button>`)}
          </div>`,
      )}
    `;
  }

  content() {
    switch (this.activeTab) {
      case 'velmor-pelerin':
        return this.tabCape();
      case 'velmor-skin':
        return this.tabSkin();
      case 'velmor-optimize':
        return this.tabOptimize();
      case 'general':
        return this.tabGeneral();
      case 'performance':
        return this.tabJvm();
      case 'troubleshoot':
        return this.tabTroubleshoot();
      default:
        return nothing;
    }
  }

  render() {
    return html`
      <div class="flex h-full" data-screen="settings">
        ${navRail([
          { key: 'home', tip: 'Ana Sayfa', onClick: () => this.send('back') },
          { key: 'settings', tip: 'Ayarlar', active: true, onClick: () => this.send('show-settings') },
          { key: 'mods', tip: 'Modlar', onClick: () => this.send('show-mods') },
          { key: 'exit', tip: 'Çıkış', bottom: true, onClick: () => this.send('back') },
        ])}
        <main class="flex min-w-0 flex-1 flex-col">
          <header class="flex flex-none items-center justify-between px-8 pb-3 pt-6">
            <h1 class="text-2xl font-extrabold tracking-wide">AYARLAR</h1>
            ${this.loading ? html`<span class="spinner text-accent" role="img" aria-label="Yükleniyor"></span>` : nothing}
          </header>
          ${tabList({
            tabs: TABS.map(([id, label]) => ({ id, label })),
            active: this.activeTab,
            onSelect: (id) => (this.activeTab = id),
            prefix: 'settings',
            dataAttr: 'tab',
          })}
          <div
            class="scroll-thin min-h-0 flex-1 overflow-y-auto px-8 py-5"
            role="tabpanel"
            id="settings-panel"
            aria-labelledby="settings-tab-${this.activeTab}"
            tabindex="0"
          >
            ${this.content()}
          </div>
          <footer class="flex flex-none items-center gap-4 border-t border-line bg-[#0b0f15]/70 px-8 py-3">
            <button type="button" class="btn btn-primary min-w-[140px]" data-save ?disabled=${!this.loaded} @click=${() => this.save()}>KAYDET</button>
            <span class="text-sm" role="status" data-save-message>${this.saveMessage}</span>
          </footer>
        </main>
      </div>
    `;
  }
}
customElements.define('settings-view', SettingsView);
