// The root frame: the saved-sign-in check at start, the switch between screens, and the
// self-update notice over every screen.
import { html } from 'lit';
import { App, on } from '../bridge.js';
import { LightElement } from '../lib/element.js';
import { setAddresses } from '../lib/addresses.js';
import * as notice from '../lib/update-notice.js';
import './login-view.js';
import './dashboard-view.js';
import './settings-view.js';
import './mods-view.js';
import './update-notice.js';

export class VelmorApp extends LightElement {
  static properties = {
    view: { state: true },
    user: { state: true },
    checking: { state: true },
    basicSettings: { state: true },
    notice: { state: true },
  };

  constructor() {
    super();
    this.view = 'loading';
    this.user = null;
    this.checking = true;
    this.basicSettings = { ramAllocation: 4, maxRam: 8 };
    this.notice = notice.initialNotice();
    this.started = false;
  }

  connectedCallback() {
    super.connectedCallback();
    this.addEventListener('login-success', (e) => this.onLoginSuccess(e.detail));
    this.addEventListener('logout', () => this.onLogout());
    this.addEventListener('show-settings', () => (this.view = 'settings'));
    this.addEventListener('show-mods', () => (this.view = 'mods'));
    this.addEventListener('back', () => (this.view = 'dashboard'));
  }

  firstUpdated() {
    if (this.started) return;
    this.started = true;
    this.start();
  }

  async start() {
    on('update-progress', (p) => (this.notice = notice.onUpdateProgress(this.notice, p)));
    App.CheckForUpdates().then(
      (r) => {
        if (r && r.success === false && r.message !== 'Update check already in progress') {
          console.error('Update check failed:', r.message);
        }
      },
      (err) => console.error('Update check failed:', err),
    );

    on('modal', (p) => {
      if (p?.type === 'error' && p?.message) window.alert('HATA: ' + p.message);
      this.notice = notice.onModal(this.notice, p);
    });

    try {
      setAddresses(await App.GetPageAddresses());
    } catch (err) {
      console.error('Failed to load addresses:', err);
    }

    try {
      const settings = await App.GetSettings();
      if (settings && typeof settings === 'object') this.basicSettings = settings;
    } catch (err) {
      console.error('Failed to load settings:', err);
    }

    try {
      const r = await App.CheckRememberMeToken();
      if (r?.success === true && r?.valid === true && r?.username) {
        this.user = { username: r.username, password: r.password ?? '', rank: r.rank ?? '', credit: r.credit };
        this.view = 'dashboard';
      } else {
        this.view = 'login';
      }
    } catch (err) {
      console.error('Saved sign-in check failed:', err);
      this.view = 'login';
    }
    this.checking = false;
  }

  onLoginSuccess(d) {
    this.user = { username: d.username, password: d.password, rank: d.rank ?? '', credit: d.credit };
    this.view = 'dashboard';
    if (d.rememberMe) App.SaveRememberMeToken(d.token, d.username).catch(() => {});
  }

  async onLogout() {
    try {
      await App.ClearRememberMeToken();
    } catch {
      // The player leaves either way.
    }
    this.user = null;
    this.view = 'login';
  }

  screen() {
    switch (this.view) {
      case 'login':
        return html`<login-view></login-view>`;
      case 'dashboard':
        return html`<dashboard-view .user=${this.user}></dashboard-view>`;
      case 'settings':
        return html`<settings-view .initialSettings=${this.basicSettings}></settings-view>`;
      case 'mods':
        return html`<mods-view></mods-view>`;
      default:
        return html`<div class="grid h-full place-items-center text-xl text-muted">404 - Sayfa Bulunamadı</div>`;
    }
  }

  render() {
    return html`
      <div class="page-bg relative h-screen w-screen overflow-hidden">
        ${this.checking
          ? html`<div class="grid h-full place-items-center" data-screen="checking">
              <div class="flex flex-col items-center gap-4 text-muted">
                <span class="spinner spinner-lg"></span>
                <span>Kayıtlı oturum kontrol ediliyor...</span>
              </div>
            </div>`
          : this.screen()}
        <update-notice
          .state=${this.notice}
          @notice-close=${() => (this.notice = notice.hide(this.notice))}
          @notice-restart=${() => {
            if (this.notice.restarting) return;
            App.ApplyReadyUpdate().catch((err) => console.error('Update install failed:', err));
            this.notice = notice.onRestartPressed(this.notice);
          }}
        ></update-notice>
      </div>
    `;
  }
}
customElements.define('velmor-app', VelmorApp);
