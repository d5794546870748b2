// The home screen: user bar, play button, news, game-mode cards and the status list. The
// game, the launch and the modal belong to the frame's store, which outlives the screen.
import { html, nothing } from 'lit';
import { Play, UserCog } from 'lucide';
import { App, Auth, openExternal } from '../bridge.js';
import { icon } from '../lib/element.js';
import { StoreElement } from '../store/store-element.js';
import { addresses, PUBLIC_AVATAR_BASE } from '../lib/addresses.js';
import { newsLink } from '../lib/format.js';
import { rankClass, rankDisplay } from '../lib/ranks.js';
import { GAME_MODES } from '../lib/game-modes.js';
import { navRail } from './nav-rail.js';
import { missingModsLine } from './profile-bar.js';
import logoUrl from '../../assets/logo.png';

const STATUS_ICON = { success: '✓', error: '✗', warning: '!' };
const STATUS_COLOR = {
  success: 'text-ok border-ok/40',
  error: 'text-bad border-bad/40',
  warning: 'text-warn border-warn/40',
  info: 'text-note border-note/40',
};

export class DashboardView extends StoreElement {
  static properties = {
    user: { attribute: false },
    nav: { state: true },
    stats: { state: true },
    news: { state: true },
    modeProfiles: { state: true },
  };

  constructor() {
    super();
    this.user = null;
    this.nav = 'home';
    this.stats = { totalRegistered: 0, onlinePlayers: 0 };
    this.news = [];
    // play id -> the name of the profile the mode starts with
    this.modeProfiles = {};
  }

  connectedCallback() {
    super.connectedCallback();
    this.load();
  }

  // The main action is where the keyboard starts on this screen.
  firstUpdated() {
    if (!document.activeElement || document.activeElement === document.body) this.querySelector('[data-play]')?.focus();
  }

  async load() {
    App.GetModeProfiles().then(
      (r) => {
        if (r?.success === true && r.modeProfiles && typeof r.modeProfiles === 'object')
          this.modeProfiles = r.modeProfiles;
      },
      (err) => console.error('Failed to load mode profiles:', err),
    );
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

  // A game mode with a profile starts with it: the profile is loaded first, and a profile
  // that cannot be loaded starts nothing. HEMEN OYNA (no play id) keeps the current setup.
  async play(playId) {
    const store = this.store;
    if (this.loadingProfile || !store.mayPlay()) return;
    const u = this.user ?? {};
    const profile = playId ? this.modeProfiles[playId] : '';
    store.launchRequested({ username: u.username ?? '', password: u.password ?? '', playId });
    if (typeof profile === 'string' && profile) {
      this.loadingProfile = true;
      let r;
      try {
        r = await App.LoadProfile(profile);
      } catch (err) {
        console.error('Profile load failed:', err);
        r = { success: false, message: `Profiller yüklenemedi: ${err?.message ?? err}` };
      } finally {
        this.loadingProfile = false;
      }
      if (r?.success !== true) {
        store.launchFailed();
        store.addStatus(String(r?.message || 'Profil yüklenemedi'), 'error');
        return;
      }
      const missing = missingModsLine(r);
      if (missing) store.addStatus(missing, 'warning');
    }
    App.LaunchMc(
      u.username ?? '',
      ['--quickPlayMultiplayer', addresses.GameServerAddress],
      u.password ?? '',
      playId,
    ).catch((err) => {
      console.error('Launch call failed:', err);
      store.launchFailed();
    });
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
            <span class="badge text-warn" data-credit><span><span aria-hidden="true">💰</span>${credit + ' TL'}</span></span>
          </div>
        </div>
        <div class="flex-1"></div>
        <div class="flex items-center gap-2">
          <span class="badge h-8 px-3 text-[13px]" data-online
             ><span aria-hidden="true">🎮</span> <b class="text-ink">${this.stats.onlinePlayers}</b><span class="font-medium text-muted">Online</span></span
          >
          <span class="badge h-8 px-3 text-[13px]" data-registered
             ><span aria-hidden="true">👥</span> <b class="text-ink">${this.stats.totalRegistered}</b><span class="font-medium text-muted">Kayıtlı</span></span
          >
        </div>
      </header>
    `;
  }

  hero() {
    // "BAŞLATILIYOR… %42" fits the button on one line only a size smaller.
    const play = this.store.playButton();
    return html`
      <section class="flex min-h-[236px] flex-1 flex-col items-center justify-center gap-6 py-6">
        <div class="flex items-center gap-4">
          <img src=${logoUrl} alt="" class="h-20 w-20 drop-shadow-[0_8px_24px_rgba(255,122,26,0.35)]" draggable="false" />
          <h1 class="text-6xl font-extrabold tracking-wide">
            <span class="text-white">VELMOR</span><span class="text-accent">MC</span>
          </h1>
        </div>
        <button
          type="button"
          class="btn btn-primary h-[72px] w-[360px] whitespace-nowrap rounded-xl ${
            play.text.length > 12 ? 'text-[24px]' : 'text-[32px]'
          } font-extrabold tracking-wide shadow-[0_12px_40px_-12px_rgba(255,122,26,0.7)] hover:scale-[1.02]"
          data-play
          ?disabled=${play.disabled}
          @click=${() => this.play('')}
        >
          ${play.disabled ? nothing : icon(Play, 28, 'fill-current')} ${play.text}
        </button>
      </section>
    `;
  }

  newsSection() {
    return html`
      <section class="flex h-[262px] flex-none flex-col px-6 pb-5" aria-labelledby="news-title">
        <h2 class="mb-3 flex items-center gap-2 text-[13px] font-bold tracking-widest text-muted" id="news-title">
          <span aria-hidden="true">📰</span><span>HABERLER</span>
        </h2>
        ${
          this.news.length === 0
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
                    ${
                      item.imageUrl
                        ? html`<img src=${item.imageUrl} alt=${item.title ?? ''} class="h-[104px] w-full object-cover" draggable="false" />`
                        : html`<div class="h-[104px] w-full bg-raised"></div>`
                    }
                    <div class="flex flex-col gap-1 p-3">
                      <span class="line-clamp-2 text-sm font-semibold leading-snug">${item.title}</span>
                      <span class="text-xs text-muted">${item.createdAt}</span>
                    </div>
                  </button>
                `,
              )}
            </div>`
        }
      </section>
    `;
  }

  modesColumn() {
    const running = this.store.game.running;
    return html`
      <aside class="flex w-[236px] flex-none flex-col gap-3 overflow-y-auto border-l border-line bg-[#0b0f15]/70 p-4" aria-labelledby="modes-title">
        <h2 class="text-[13px] font-bold tracking-widest text-muted" id="modes-title">HIZLI GİRİŞ</h2>
        <div class="flex min-h-0 flex-1 flex-col gap-3">
          ${GAME_MODES.map(
            (m) => html`
              <button
                type="button"
                class="mode-card relative min-h-[64px] flex-1 overflow-hidden rounded-[10px] border border-line bg-cover bg-center"
                style="background-image: url('${m.banner}')"
                data-mode=${m.id}
                ?disabled=${running}
                @click=${() => this.play(m.id)}
              >
                <img src=${m.logo} alt=${m.name} class="absolute inset-0 m-auto h-[70%] max-w-[92%] object-contain" draggable="false" />
                ${this.profileTag(m.id)}
              </button>
            `,
          )}
        </div>
      </aside>
    `;
  }

  // The profile a mode starts with, on its card; read with the card's name.
  profileTag(playId) {
    const name = this.modeProfiles[playId];
    if (typeof name !== 'string' || !name) return nothing;
    return html`<span
      class="absolute bottom-1.5 right-1.5 flex max-w-[calc(100%-12px)] items-center gap-1 rounded-full border border-white/15 bg-black/80 px-2 py-0.5 text-[11px] font-semibold text-ink"
      data-mode-profile
      ><span class="sr-only">Profil: </span>${icon(UserCog, 12, 'flex-none text-accent')}<span class="truncate">${name}</span></span
    >`;
  }

  // Always present (empty when there is nothing), so screen readers hear each new entry.
  statusList() {
    const list = this.store.statuses;
    return html`
      <div class="pointer-events-none absolute bottom-4 left-[80px] z-20 flex w-[340px] flex-col gap-2" aria-live="polite" data-status-list>
        ${list.map(
          (s) => html`
            <div
              class="panel flex items-start gap-2 border bg-raised px-3 py-2 shadow-lg shadow-black/40 ${STATUS_COLOR[s.type] ?? STATUS_COLOR.info}"
              data-status=${s.type}
            >
              <span class="w-4 flex-none text-center font-bold" aria-hidden="true">${STATUS_ICON[s.type] ?? 'ℹ'}</span>
              <span class="min-w-0 flex-1 break-words text-[13px] text-ink" data-status-text>${s.message}</span>
              <span class="flex-none text-[11px] tabular-nums text-muted">${s.time}</span>
            </div>
          `,
        )}
      </div>
    `;
  }

  render() {
    return html`
      <div class="relative flex h-full" data-screen="dashboard">
        ${navRail([
          { key: 'home', tip: 'Ana Sayfa', active: this.nav === 'home', onClick: () => this.navigate('home') },
          {
            key: 'settings',
            tip: 'Ayarlar',
            active: this.nav === 'settings',
            onClick: () => this.navigate('settings'),
          },
          { key: 'mods', tip: 'Mod Yöneticisi', active: this.nav === 'mods', onClick: () => this.navigate('mods') },
          { key: 'logout', icon: 'exit', tip: 'Çıkış Yap', bottom: true, onClick: () => this.send('logout') },
        ])}
        <main class="scroll-thin flex min-w-0 flex-1 flex-col overflow-y-auto">
          ${this.userBar()} ${this.hero()} ${this.newsSection()} ${this.statusList()}
        </main>
        ${this.modesColumn()}
      </div>
    `;
  }
}
customElements.define('dashboard-view', DashboardView);
