// The home screen: user bar, play button, news, game-mode cards, status list and modal.
import { html, nothing } from 'lit';
import { Play } from 'lucide';
import { App, Auth, on, openExternal } from '../bridge.js';
import { LightElement, icon } from '../lib/element.js';
import { addresses, PUBLIC_AVATAR_BASE } from '../lib/addresses.js';
import { DashboardState } from '../lib/dashboard-state.js';
import { newsLink, progressOf } from '../lib/format.js';
import { rankClass, rankDisplay } from '../lib/ranks.js';
import { GAME_MODES } from '../lib/game-modes.js';
import { navRail } from './nav-rail.js';
import logoUrl from '../../assets/logo.png';

const STATUS_ICON = { success: '✓', error: '✗', warning: '!' };
const STATUS_COLOR = {
  success: 'text-ok border-ok/40',
  error: 'text-bad border-bad/40',
  warning: 'text-warn border-warn/40',
  info: 'text-note border-note/40',
};
const MODAL_ICON = { success: '✓', error: '✗', warning: '⚠' };
const MODAL_COLOR = { success: 'text-ok', error: 'text-bad', warning: 'text-warn' };

export class DashboardView extends LightElement {
  static properties = {
    user: { attribute: false },
    nav: { state: true },
    stats: { state: true },
    news: { state: true },
    tick: { state: true },
  };

  constructor() {
    super();
    this.user = null;
    this.nav = 'home';
    this.stats = { totalRegistered: 0, onlinePlayers: 0 };
    this.news = [];
    this.tick = 0;
    this.state = new DashboardState({ onChange: () => this.tick++ });
    this.unsubscribe = [];
    this.onKey = (e) => {
      if (e.key === 'Escape' && this.state.modal.open) this.state.closeModal();
    };
  }

  connectedCallback() {
    super.connectedCallback();
    this.load();
    this.unsubscribe = [
      on('modal', (p) => this.state.showModal(p)),
      on('status', (p) => this.state.addStatus(p?.message, p?.type)),
      on('game-started', (p) => this.state.gameStarted(p)),
      on('game-exited', () => this.state.gameExited()),
      on('game-crashed', () => this.state.gameCrashed()),
    ];
    document.addEventListener('keydown', this.onKey);
  }

  disconnectedCallback() {
    super.disconnectedCallback();
    for (const off of this.unsubscribe) off();
    this.unsubscribe = [];
    document.removeEventListener('keydown', this.onKey);
    this.state.dispose();
  }

  async load() {
    Auth.GetStats().then(
      (r) => {
        if (r?.success === true) {
          this.stats = { totalRegistered: r.totalRegistered ?? 0, onlinePlayers: r.onlinePlayers ?? 0 };
        }
      },
      (err) => console.error('Failed to load stats:', err),
    );
    Auth.GetNews().then(
      (r) => (this.news = Array.isArray(r) ? r : []),
      (err) => {
        console.error('Failed to load news:', err);
        this.news = [];
      },
    );
  }

  play(playId) {
    if (!this.state.mayPlay()) return;
    const u = this.user ?? {};
    App.LaunchMc(u.username ?? '', ['--quickPlayMultiplayer', addresses.GameServerAddress], u.password ?? '', playId).catch(
      (err) => console.error('Launch call failed:', err),
    );
  }

  navigate(item) {
    this.nav = item;
    if (item === 'settings') this.send('show-settings');
    else if (item === 'mods') this.send('show-mods');
  }

  userBar() {
    const u = this.user ?? {};
    const name = u.username || '';
    const headName = name || 'MHF_Steve';
    const credit = u.credit ?? '0';
    return html`
      <header class="flex h-[68px] flex-none items-center gap-3 border-b border-line px-6">
        <img
          class="h-10 w-10 rounded-lg border border-line bg-raised [image-rendering:pixelated]"
          alt=""
          data-head
          src=${addresses.ServerApiBaseUrl + '/skins/head/' + encodeURIComponent(headName)}
          @error=${(e) => {
            const img = e.target;
            if (img.dataset.fallback) return;
            img.dataset.fallback = '1';
            img.src = PUBLIC_AVATAR_BASE + '/avatar/' + encodeURIComponent(headName) + '/80';
          }}
          draggable="false"
        />
        <div class="flex min-w-0 flex-col">
          <span class="truncate text-base font-bold" data-player-name>${name || 'KULLANICI'}</span>
          <div class="mt-0.5 flex items-center gap-1.5">
            <span class="badge uppercase ${rankClass(u.rank)}" data-rank>${rankDisplay(u.rank)}</span>
            <span class="badge text-warn" data-credit>${'💰' + credit + ' TL'}</span>
          </div>
        </div>
        <div class="flex-1"></div>
        <div class="flex items-center gap-2">
          <span class="badge h-8 px-3 text-[13px]" data-online
            >🎮 <b class="text-ink">${this.stats.onlinePlayers}</b><span class="font-medium text-muted">Online</span></span
          >
          <span class="badge h-8 px-3 text-[13px]" data-registered
            >👥 <b class="text-ink">${this.stats.totalRegistered}</b><span class="font-medium text-muted">Kayıtlı</span></span
          >
        </div>
      </header>
    `;
  }

  hero() {
    return html`
      <section class="flex min-h-0 flex-1 flex-col items-center justify-center gap-6 py-6">
        <div class="flex items-center gap-4">
          <img src=${logoUrl} alt="" class="h-20 w-20 drop-shadow-[0_8px_24px_rgba(255,122,26,0.35)]" draggable="false" />
          <h1 class="text-6xl font-extrabold tracking-wide">
            <span class="text-white">VELMOR</span><span class="text-accent">MC</span>
          </h1>
        </div>
        <button
          type="button"
          class="btn btn-primary h-[72px] w-[360px] rounded-xl text-[32px] font-extrabold tracking-wide shadow-[0_12px_40px_-12px_rgba(255,122,26,0.7)] hover:scale-[1.02]"
          data-play
          @click=${() => this.play('')}
        >
          ${icon(Play, 28, 'fill-current')} HEMEN OYNA
        </button>
      </section>
    `;
  }

  newsSection() {
    return html`
      <section class="flex h-[262px] flex-none flex-col px-6 pb-5">
        <h2 class="mb-3 flex items-center gap-2 text-[13px] font-bold tracking-widest text-muted">
          <span>📰</span><span>HABERLER</span>
        </h2>
        ${this.news.length === 0
          ? html`<div class="panel grid flex-1 place-items-center text-muted" data-news-empty>Henüz haber bulunmuyor</div>`
          : html`<div class="scroll-thin grid min-h-0 flex-1 auto-rows-min grid-cols-3 gap-4 overflow-y-auto pr-1">
              ${this.news.map(
                (item) => html`
                  <button
                    type="button"
                    class="news-card panel flex flex-col overflow-hidden text-left"
                    data-news
                    @click=${() => openExternal(newsLink(addresses.WebSiteBaseUrl, item))}
                  >
                    ${item.imageUrl
                      ? html`<img src=${item.imageUrl} alt=${item.title ?? ''} class="h-[104px] w-full object-cover" draggable="false" />`
                      : html`<div class="h-[104px] w-full bg-raised"></div>`}
                    <div class="flex flex-col gap-1 p-3">
                      <span class="line-clamp-2 text-sm font-semibold leading-snug">${item.title}</span>
                      <span class="text-xs text-muted">${item.createdAt}</span>
                    </div>
                  </button>
                `,
              )}
            </div>`}
      </section>
    `;
  }

  modesColumn() {
    return html`
      <aside class="flex w-[236px] flex-none flex-col gap-3 border-l border-line bg-[#0b0f15]/70 p-4">
        <h2 class="text-[13px] font-bold tracking-widest text-muted">HIZLI GİRİŞ</h2>
        <div class="flex min-h-0 flex-1 flex-col gap-3">
          ${GAME_MODES.map(
            (m) => html`
              <button
                type="button"
                class="mode-card relative min-h-0 flex-1 overflow-hidden rounded-[10px] border border-line bg-cover bg-center"
                style="background-image: url('${m.banner}')"
                data-mode=${m.id}
                @click=${() => this.play(m.id)}
              >
                <img src=${m.logo} alt=${m.name} class="absolute inset-0 m-auto h-[70%] max-w-[92%] object-contain" draggable="false" />
              </button>
            `,
          )}
        </div>
      </aside>
    `;
  }

  statusList() {
    const list = this.state.statuses;
    if (list.length === 0) return nothing;
    return html`
      <div class="pointer-events-none absolute bottom-4 left-[80px] z-20 flex w-[340px] flex-col gap-2" data-status-list>
        ${list.map(
          (s) => html`
            <div
              class="panel flex items-start gap-2 border bg-raised/95 px-3 py-2 shadow-lg shadow-black/40 ${STATUS_COLOR[s.type] ?? STATUS_COLOR.info}"
              data-status=${s.type}
            >
              <span class="w-4 flex-none text-center font-bold">${STATUS_ICON[s.type] ?? 'ℹ'}</span>
              <span class="min-w-0 flex-1 break-words text-[13px] text-ink" data-status-text>${s.message}</span>
              <span class="flex-none text-[11px] tabular-nums text-muted">${s.time}</span>
            </div>
          `,
        )}
      </div>
    `;
  }

  modal() {
    const m = this.state.modal;
    if (!m.open) return nothing;
    const progress = m.type === 'loading' ? progressOf(m.message) : null;
    return html`
      <div
        class="absolute inset-0 z-40 grid place-items-center bg-black/60 backdrop-blur-[2px]"
        data-modal-backdrop
        @click=${(e) => {
          if (e.target === e.currentTarget) this.state.closeModal();
        }}
      >
        <div class="panel w-[420px] max-w-[90%] bg-raised p-6 shadow-2xl shadow-black/60" role="dialog" aria-modal="true" data-modal=${m.type}>
          <div class="flex items-start gap-4">
            <div class="grid h-10 w-10 flex-none place-items-center text-2xl font-bold ${MODAL_COLOR[m.type] ?? 'text-note'}">
              ${m.type === 'loading' ? html`<span class="spinner spinner-lg"></span>` : (MODAL_ICON[m.type] ?? 'ℹ')}
            </div>
            <div class="min-w-0 flex-1">
              <div class="text-lg font-bold" data-modal-title>${m.title}</div>
              <div class="mt-1 whitespace-pre-line break-words text-sm text-muted" data-modal-message>${m.message}</div>
            </div>
          </div>
          ${progress !== null
            ? html`<div class="mt-5 h-2 overflow-hidden rounded-full bg-surface">
                <div class="h-full rounded-full bg-accent transition-[width] duration-200 ease-out" style="width: ${progress}%" data-modal-progress></div>
              </div>`
            : nothing}
          ${m.type !== 'loading'
            ? html`<div class="mt-5 flex justify-end">
                <button type="button" class="btn ${m.type === 'error' ? 'btn-primary' : ''}" @click=${() => this.state.closeModal()}>
                  Tamam
                </button>
              </div>`
            : nothing}
        </div>
      </div>
    `;
  }

  render() {
    return html`
      <div class="relative flex h-full" data-screen="dashboard">
        ${navRail([
          { key: 'home', tip: 'Ana Sayfa', active: this.nav === 'home', onClick: () => this.navigate('home') },
          { key: 'settings', tip: 'Ayarlar', active: this.nav === 'settings', onClick: () => this.navigate('settings') },
          { key: 'mods', tip: 'Mod Yöneticisi', active: this.nav === 'mods', onClick: () => this.navigate('mods') },
          { key: 'logout', icon: 'exit', tip: 'Çıkış Yap', bottom: true, onClick: () => this.send('logout') },
        ])}
        <main class="flex min-w-0 flex-1 flex-col">${this.userBar()} ${this.hero()} ${this.newsSection()}</main>
        ${this.modesColumn()} ${this.statusList()} ${this.modal()}
      </div>
    `;
  }
}
customElements.define('dashboard-view', DashboardView);
