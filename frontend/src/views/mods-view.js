// The mods screen: the player's own mods, the files in the game's mods folder, and the
// resource and shader packs.
import { html, nothing } from 'lit';
import { Plus, Trash2 } from 'lucide';
import { App, onFileDrop } from '../bridge.js';
import { LightElement, glyphText, icon } from '../lib/element.js';
import { tabList } from './tabs.js';
import { sizeText } from '../lib/format.js';
import {
  MODS_TEXT,
  PACKS_TEXT,
  allEnabled,
  installDropped,
  levelOf,
  modName,
  packLists,
  packName,
  problemNotice,
  problemsOf,
  toggleAll,
} from '../lib/mods.js';
import { navRail } from './nav-rail.js';
import './profile-bar.js';

const PNG_DATA = 'data:image/png;base64,';
const iconKey = (mod) => (mod ? `${mod.fileName}\n${mod.size}` : '');

// A mod's icon from its jar, asked for once its card is on screen (a long list asks only for
// what is seen); the puzzle piece until then and for a jar without one.
class ModIcon extends LightElement {
  static properties = {
    mod: { attribute: false },
    load: { attribute: false },
    src: { state: true },
  };

  constructor() {
    super();
    this.src = '';
    this.asked = '';
    this.observer = null;
  }

  connectedCallback() {
    super.connectedCallback();
    this.watch();
  }

  disconnectedCallback() {
    super.disconnectedCallback();
    this.observer?.disconnect();
    this.observer = null;
  }

  // A card reused for a changed jar (same name, new size) asks again.
  willUpdate(changed) {
    if (changed.has('mod') && this.asked && this.asked !== iconKey(this.mod)) {
      this.src = '';
      this.asked = '';
      this.watch();
    }
  }

  watch() {
    if (this.observer) return;
    if (typeof IntersectionObserver !== 'function') {
      queueMicrotask(() => this.ask());
      return;
    }
    this.observer = new IntersectionObserver((entries) => {
      if (!entries.some((e) => e.isIntersecting)) return;
      this.observer?.disconnect();
      this.observer = null;
      this.ask();
    });
    this.observer.observe(this);
  }

  async ask() {
    const key = iconKey(this.mod);
    if (!this.mod || !this.load || this.asked === key) return;
    this.asked = key;
    const url = await this.load(this.mod);
    if (this.asked === key) this.src = url;
  }

  render() {
    return this.src
      ? html`<img src=${this.src} alt="" width="40" height="40" class="h-10 w-10 rounded-md [image-rendering:pixelated]" data-mod-icon />`
      : html`<span class="text-2xl" aria-hidden="true" data-mod-icon-placeholder>🧩</span>`;
  }
}
customElements.define('mod-icon', ModIcon);

// Each problem on its own line: the mark and the level's word in the level's colour, then
// what is wrong in the player's words.
function problemList(mod) {
  const problems = problemsOf(mod);
  if (problems.length === 0) return nothing;
  return html`<ul class="mt-1 flex flex-col gap-0.5 text-xs" aria-label=${`${modName(mod)}: sorunlar`} data-problems>
    ${problems.map((p) => {
      const level = levelOf(p);
      return html`<li class="flex gap-1.5 ${level.tone}" data-problem=${p.level === 'error' ? 'error' : 'warning'}>
        <span aria-hidden="true">${level.mark}</span>
        <span><span class="font-semibold">${level.word}:</span> ${p.message}</span>
      </li>`;
    })}
  </ul>`;
}

// Name and version in the body text, the file name and size beneath in muted text.
function modTitle(mod) {
  const version = typeof mod.version === 'string' ? mod.version : '';
  return html`<div class="mod-name truncate font-semibold" title=${mod.fileName}>
      ${modName(mod)}${version ? html` <span class="font-normal text-muted" data-mod-version>${version}</span>` : nothing}
    </div>
    <div class="truncate text-xs text-muted" data-mod-file>${mod.fileName} · ${sizeText(mod.size)}</div>`;
}

export class ModsView extends LightElement {
  static properties = {
    userMods: { state: true },
    serverMods: { state: true },
    resourcePacks: { state: true },
    shaderPacks: { state: true },
    loading: { state: true },
    isDragging: { state: true },
    notification: { state: true },
    activeTab: { state: true },
    store: { attribute: false },
  };

  constructor() {
    super();
    this.userMods = [];
    this.serverMods = [];
    this.resourcePacks = [];
    this.shaderPacks = [];
    this.loading = false;
    // Reloads answer in any order; only the newest one is shown.
    this.loads = 0;
    this.loaded = false;
    this.isDragging = false;
    this.notification = '';
    this.activeTab = 'user';
    this.noteTimer = null;
    this.removeDrop = null;
    // fileName + size -> the icon's data address ('' without one), asked for once.
    this.icons = new Map();
    this.onDragEnter = () => (this.isDragging = true);
    this.onDragLeave = (e) => {
      if (!e.relatedTarget) this.isDragging = false;
    };
    this.onDrop = () => (this.isDragging = false);
    // The browser itself must not open a file dropped on the window.
    this.onDragOver = (e) => e.preventDefault();
  }

  async connectedCallback() {
    super.connectedCallback();
    document.addEventListener('dragenter', this.onDragEnter);
    document.addEventListener('dragleave', this.onDragLeave);
    document.addEventListener('dragover', this.onDragOver);
    document.addEventListener('drop', this.onDrop);
    // The hook is there before the first load ends, so files dropped meanwhile are kept.
    if (!this.removeDrop) this.removeDrop = onFileDrop((x, y, paths) => this.dropped(paths));
    await this.loadMods();
  }

  disconnectedCallback() {
    super.disconnectedCallback();
    document.removeEventListener('dragenter', this.onDragEnter);
    document.removeEventListener('dragleave', this.onDragLeave);
    document.removeEventListener('dragover', this.onDragOver);
    document.removeEventListener('drop', this.onDrop);
    this.removeDrop?.();
    this.removeDrop = null;
    clearTimeout(this.noteTimer);
  }

  // The spinner shows only until the lists first arrive; later reloads change the lists in
  // place, so the scroll position and the focus stay.
  async loadMods() {
    const load = ++this.loads;
    if (!this.loaded) this.loading = true;
    try {
      const u = await App.GetUserMods();
      if (load === this.loads && u?.success === true) this.userMods = Array.isArray(u.userMods) ? u.userMods : [];
      const s = await App.GetServerMods();
      if (load === this.loads && s?.success === true) this.serverMods = Array.isArray(s.serverMods) ? s.serverMods : [];
    } catch (err) {
      console.error('Failed to load mods:', err);
    }
    try {
      const p = await App.GetPacks();
      if (load === this.loads && p?.success === true) Object.assign(this, packLists(p));
    } catch (err) {
      console.error('Failed to load packs:', err);
    }
    if (load !== this.loads) return;
    this.loaded = true;
    this.loading = false;
  }

  // A notice that carries a problem stays longer: it is a sentence to read, not a tick.
  notify(text, problem = '') {
    clearTimeout(this.noteTimer);
    this.notification = problem ? `${text}\n${problem}` : text;
    this.noteTimer = setTimeout(() => (this.notification = ''), problem ? 8000 : 3000);
  }

  iconFor(mod) {
    const key = iconKey(mod);
    if (!this.icons.has(key)) {
      // Only a jar that declares a mod can name an icon.
      const asked = mod.modId
        ? Promise.resolve(App.GetModIcon(mod.fileName)).then(
            (r) =>
              r?.success === true && typeof r.dataUrl === 'string' && r.dataUrl.startsWith(PNG_DATA) ? r.dataUrl : '',
            () => '',
          )
        : Promise.resolve('');
      this.icons.set(key, asked);
    }
    return this.icons.get(key);
  }

  async addMod() {
    try {
      const r = await App.OpenModFilePicker();
      if (r?.success === true) {
        await this.loadMods();
        if (r.kind === 'resourcepack' || r.kind === 'shader') this.notify(`✅ ${r.message}`);
        else this.notify(MODS_TEXT.added, problemNotice([r], this.userMods));
      } else if (typeof r?.message === 'string' && r.message.startsWith('Sadece')) {
        this.notify(`⚠️ ${r.message}`);
      }
    } catch (err) {
      console.error('Failed to add mod:', err);
    }
  }

  async toggle(mod) {
    try {
      await App.ToggleUserMod(mod.fileName, !mod.enabled);
      await this.loadMods();
    } catch (err) {
      console.error('Failed to toggle mod:', err);
    }
  }

  async removeMod(mod) {
    try {
      const r = await App.RemoveUserMod(mod.fileName);
      await this.loadMods();
      if (r?.success === true) this.notify(MODS_TEXT.removed);
    } catch (err) {
      console.error('Failed to remove mod:', err);
    }
  }

  async toggleAllMods() {
    try {
      const { notice } = await toggleAll(this.userMods, (name, enabled) => App.ToggleUserMod(name, enabled));
      await this.loadMods();
      this.notify(notice);
    } catch (err) {
      console.error('Failed to toggle all mods:', err);
    }
  }

  // A pack operation's answer: a refusal or a warning is said; the lists are read again.
  async packChange(call) {
    try {
      const r = await call();
      await this.loadMods();
      if (r?.success !== true) {
        if (typeof r?.message === 'string' && r.message) this.notify(r.message);
      } else if (typeof r.warning === 'string' && r.warning) {
        this.notify(`⚠️ ${r.warning}`);
      } else if (r.removed) {
        this.notify(PACKS_TEXT.removed);
      }
    } catch (err) {
      console.error('Failed to change packs:', err);
    }
  }

  async dropped(paths) {
    this.isDragging = false;
    const { ok, notice, added } = await installDropped(paths, (p) => App.InstallModFromPath(p));
    await this.loadMods();
    if (ok > 0) this.notify(notice, problemNotice(added, this.userMods));
  }

  userTab() {
    if (this.userMods.length === 0) {
      return html`<button
        type="button"
        class="flex h-full min-h-[260px] w-full flex-col items-center justify-center gap-3 rounded-xl border-2 border-dashed transition-colors duration-150 ${
          this.isDragging ? 'border-accent bg-accent/10' : 'border-line-strong bg-surface hover:border-muted'
        }"
        data-drop-area
        @click=${() => this.addMod()}
      >
        <span class="text-6xl" aria-hidden="true">📦</span>
        <span class="text-lg font-bold">Mod Ekle veya Sürükle & Bırak</span>
        <span class="text-sm text-muted">.jar ve .zip dosyalarını buraya bırakın</span>
      </button>`;
    }
    const all = allEnabled(this.userMods);
    return html`
      <div class="mb-3 flex justify-end">
        <button type="button" class="btn text-[13px]" data-bulk @click=${() => this.toggleAllMods()}>
          ${all ? MODS_TEXT.deselectAll : MODS_TEXT.selectAll}
        </button>
      </div>
      <div class="flex flex-col gap-2 ${this.isDragging ? 'rounded-xl outline-2 outline-dashed outline-accent' : ''}">
        ${this.userMods.map(
          (m) => html`
            <div class="panel flex items-center gap-3 px-4 py-3 ${m.enabled ? '' : 'mod-off'}" data-user-mod=${m.fileName}>
              <mod-icon
                class="mod-glyph grid h-10 w-10 flex-none place-items-center self-start"
                .mod=${m}
                .load=${(mod) => this.iconFor(mod)}
              ></mod-icon>
              <div class="min-w-0 flex-1">${modTitle(m)} ${problemList(m)}</div>
              <button
                type="button"
                class="switch"
                role="switch"
                aria-checked=${m.enabled ? 'true' : 'false'}
                aria-label=${m.fileName}
                data-toggle
                @click=${() => this.toggle(m)}
              ></button>
              <button
                type="button"
                class="grid h-9 w-9 place-items-center rounded-lg text-muted transition-colors duration-150 hover:bg-bad/15 hover:text-bad"
                aria-label=${'Sil: ' + m.fileName}
                data-remove
                @click=${() => this.removeMod(m)}
              >
                ${icon(Trash2, 18)}
              </button>
            </div>
          `,
        )}
      </div>
    `;
  }

  packRow(pack, { kind, on, name, onToggle }) {
    return html`<div class="panel flex items-center gap-3 px-4 py-3 ${on ? '' : 'mod-off'}" data-pack=${pack.fileName} data-pack-kind=${kind}>
      <span class="text-2xl" aria-hidden="true">${kind === 'shader' ? '✨' : '🎨'}</span>
      <div class="min-w-0 flex-1">
        <div class="mod-name truncate font-semibold" title=${pack.fileName}>${name}</div>
        <div class="truncate text-xs text-muted" data-mod-file>${pack.fileName} · ${sizeText(pack.size)}</div>
      </div>
      <button
        type="button"
        class="switch"
        role="switch"
        aria-checked=${on ? 'true' : 'false'}
        aria-label=${pack.fileName}
        data-pack-toggle
        @click=${onToggle}
      ></button>
      <button
        type="button"
        class="grid h-9 w-9 place-items-center rounded-lg text-muted transition-colors duration-150 hover:bg-bad/15 hover:text-bad"
        aria-label=${'Sil: ' + pack.fileName}
        data-pack-remove
        @click=${() => this.packChange(async () => ({ ...(await App.RemovePack(kind, pack.fileName)), removed: true }))}
      >
        ${icon(Trash2, 18)}
      </button>
    </div>`;
  }

  packsTab() {
    if (this.resourcePacks.length === 0 && this.shaderPacks.length === 0) {
      return html`<div
        class="flex h-full min-h-[260px] flex-col items-center justify-center gap-3 rounded-xl border-2 border-dashed text-center ${
          this.isDragging ? 'border-accent bg-accent/10' : 'border-line-strong bg-surface'
        }"
        data-packs-empty
      >
        <span class="text-6xl" aria-hidden="true">🎨</span>
        <h2 class="text-lg font-bold">${PACKS_TEXT.empty}</h2>
        <span class="text-sm text-muted">${PACKS_TEXT.emptyHint}</span>
      </div>`;
    }
    const section = (title, id, rows) =>
      rows.length === 0
        ? nothing
        : html`<section class="mb-5" aria-labelledby=${id}>
            <h2 class="mb-2 text-sm font-bold uppercase tracking-wide text-muted" id=${id}>${title}</h2>
            <div class="flex flex-col gap-2">${rows}</div>
          </section>`;
    return html`
      ${section(
        PACKS_TEXT.resource,
        'packs-resource',
        this.resourcePacks.map((p) =>
          this.packRow(p, {
            kind: 'resourcepack',
            on: p.enabled === true,
            name: packName(p),
            onToggle: () => this.packChange(() => App.SetResourcePackEnabled(p.fileName, p.enabled !== true)),
          }),
        ),
      )}
      ${section(
        PACKS_TEXT.shader,
        'packs-shader',
        this.shaderPacks.map((p) =>
          this.packRow(p, {
            kind: 'shader',
            on: p.active === true,
            name: p.fileName,
            // One shader pack at a time: switching the active one off leaves none.
            onToggle: () => this.packChange(() => App.SetShaderPack(p.active === true ? '' : p.fileName)),
          }),
        ),
      )}
    `;
  }

  serverTab() {
    if (this.serverMods.length === 0) {
      return html`<div class="flex h-full min-h-[260px] flex-col items-center justify-center gap-3 text-center" data-server-empty>
        <span class="text-6xl" aria-hidden="true">🔒</span>
        <h2 class="text-lg font-bold">Henüz Sunucu Modu Yok</h2>
        <span class="text-sm text-muted">Sunucu modları otomatik olarak indirilecektir.</span>
      </div>`;
    }
    return html`<div class="flex flex-col gap-2">
      ${this.serverMods.map(
        (m) => html`
          <div class="panel flex items-center gap-3 px-4 py-3" data-server-mod=${m.fileName}>
            <span class="text-2xl" aria-hidden="true">🔐</span>
            <div class="min-w-0 flex-1">${modTitle(m)}</div>
            <span class="badge border-warn/40 text-warn">Zorunlu</span>
          </div>
        `,
      )}
    </div>`;
  }

  render() {
    const label = (text, count) =>
      html`${glyphText(text)} <span class="badge px-2 py-0 text-[11px]" data-count>${count}</span>`;
    return html`
      <div class="relative flex h-full" data-screen="mods">
        ${navRail([
          { key: 'home', tip: 'Ana Sayfa', onClick: () => this.send('back') },
          { key: 'settings', tip: 'Ayarlar', onClick: () => this.send('show-settings') },
          { key: 'mods', tip: 'Modlar', active: true, onClick: () => this.send('show-mods') },
          { key: 'exit', tip: 'Çıkış', bottom: true, onClick: () => this.send('back') },
        ])}
        <main class="flex min-w-0 flex-1 flex-col">
          <header class="flex flex-none items-center justify-between px-8 pb-3 pt-6">
            <h1 class="text-2xl font-extrabold tracking-wide">MOD YÖNETİCİSİ</h1>
            <button type="button" class="btn btn-primary" data-add-mod @click=${() => this.addMod()}>${icon(Plus, 18)} Mod Ekle</button>
          </header>
          <profile-bar
            .store=${this.store}
            @profile-loaded=${() => this.loadMods()}
            @profile-note=${(e) => this.notify(e.detail.text, e.detail.problem)}
          ></profile-bar>
          ${tabList({
            tabs: [
              { id: 'user', label: label('📦 Kendi Modların', this.userMods.length) },
              { id: 'server', label: label('🔒 Sunucu Modları', this.serverMods.length) },
              { id: 'packs', label: label(PACKS_TEXT.tab, this.resourcePacks.length + this.shaderPacks.length) },
            ],
            active: this.activeTab,
            onSelect: (id) => (this.activeTab = id),
            prefix: 'mods',
            dataAttr: 'mods-tab',
          })}
          <div
            class="scroll-thin min-h-0 flex-1 overflow-y-auto px-8 py-5"
            role="tabpanel"
            id="mods-panel"
            aria-labelledby="mods-tab-${this.activeTab}"
            tabindex="0"
          >
            ${
              this.loading
                ? html`<div class="grid h-full place-items-center">
                  <span class="spinner spinner-lg" role="img" aria-label="Yükleniyor"></span>
                </div>`
                : this.activeTab === 'user'
                  ? this.userTab()
                  : this.activeTab === 'packs'
                    ? this.packsTab()
                    : this.serverTab()
            }
          </div>
        ${
          this.notification
            ? html`<div
              class="panel absolute bottom-6 left-1/2 z-30 max-w-[80%] -translate-x-1/2 border-accent/50 bg-raised px-5 py-3 font-semibold shadow-2xl shadow-black/50"
              role="status"
              data-mods-notification
            >
              ${this.notification.split('\n').map((line) => html`<div>${line}</div>`)}
            </div>`
            : nothing
        }
        </main>
      </div>
    `;
  }
}
customElements.define('mods-view', ModsView);
