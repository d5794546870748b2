// The root frame: the saved-sign-in check at start, the switch between screens, and what
// stays across screens: the game and launch state, the modal, the update notice and the
// page's own alert (the frame's store).
import { html, nothing } from 'lit';
import { App, on } from '../bridge.js';
import { LightElement } from '../lib/element.js';
import { keepTabInside, rememberFocus, focusables } from '../lib/focus.js';
import { FrameStore } from '../store/frame-store.js';
import { copyReport } from '../lib/report.js';
import { modalDialog, alertDialog, modCheckDialog } from './frame-dialogs.js';
import { addresses, setAddresses } from '../lib/addresses.js';
import './login-view.js';
import './dashboard-view.js';
import './settings-view.js';
import './mods-view.js';
import './update-notice.js';
import './launch-strip.js';

export class VelmorApp extends LightElement {
  static properties = {
    view: { state: true },
    user: { state: true },
    checking: { state: true },
    basicSettings: { state: true },
    copied: { state: true },
    fixing: { state: true },
  };

  constructor() {
    super();
    this.view = 'loading';
    this.user = null;
    this.checking = true;
    this.basicSettings = { ramAllocation: 4, maxRam: 8 };
    this.store = new FrameStore();
    // The alert whose report was copied, for the button's tick.
    this.copied = null;
    this.started = false;
    this.topDialog = null;
    this.restoreFocus = null;
    this.onKey = (e) => this.key(e);
  }

  connectedCallback() {
    super.connectedCallback();
    this.offStore = this.store.subscribe(() => this.requestUpdate());
    document.addEventListener('keydown', this.onKey);
    this.addEventListener('login-success', (e) => this.onLoginSuccess(e.detail));
    this.addEventListener('logout', () => this.onLogout());
    this.addEventListener('show-settings', () => (this.view = 'settings'));
    this.addEventListener('show-mods', () => (this.view = 'mods'));
    this.addEventListener('back', () => (this.view = 'dashboard'));
    this.addEventListener('show-troubleshoot', () => this.showTroubleshoot());
  }

  disconnectedCallback() {
    super.disconnectedCallback();
    this.offStore?.();
    this.offEvents?.();
    document.removeEventListener('keydown', this.onKey);
  }

  firstUpdated() {
    if (this.started) return;
    this.started = true;
    this.start();
  }

  async start() {
    // Every backend event the page shows is heard here, before the update check starts, so
    // nothing it causes is missed.
    this.offEvents = this.store.attach(on);
    App.CheckForUpdates().then(
      (r) => {
        if (r && r.success === false && r.message !== 'Update check already in progress') {
          console.error('Update check failed:', r.message);
        }
        this.store.updateChecked(r);
      },
      (err) => console.error('Update check failed:', err),
    );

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

  // Escape closes the topmost thing that may close: the alert, a modal that is not loading,
  // then the update notice. Tab stays inside an open dialog.
  key(e) {
    const top =
      this.querySelector('[data-alert]') ?? this.querySelector('[data-modcheck]') ?? this.querySelector('[data-modal]');
    if (top && e.key === 'Tab') {
      keepTabInside(e, top);
      return;
    }
    if (e.key !== 'Escape') return;
    if (this.store.alert) this.store.dismissAlert();
    else if (this.store.modCheck && !this.fixing) this.store.dismissModCheck();
    else if (this.modalShown()) this.store.escapeModal();
    else if (this.store.notice.shown) this.store.closeNotice();
  }

  modalShown() {
    return this.view === 'dashboard' && !this.checking && this.store.modal.open;
  }

  updated(changed) {
    super.updated?.(changed);
    const top = this.store.alert ? 'alert' : this.store.modCheck ? 'modcheck' : this.modalShown() ? 'modal' : null;
    if (top === this.topDialog) return;
    if (top && !this.topDialog) {
      this.restoreFocus = rememberFocus(
        () => this.querySelector('[data-play]:not([disabled])') ?? this.querySelector('main'),
      );
    }
    this.topDialog = top;
    if (top) {
      const box = this.querySelector(`[data-${top}]`);
      if (box) (focusables(box)[0] ?? box).focus();
    } else {
      const restore = this.restoreFocus;
      this.restoreFocus = null;
      restore?.();
    }
  }

  async copyReport() {
    try {
      await copyReport(() => App.GetDiagnosticReport());
      this.copied = this.store.alert;
    } catch (err) {
      console.error('Failed to copy the report:', err);
    }
  }

  // The repair strip leads to the tab that started the repair and can stop it.
  async showTroubleshoot() {
    this.view = 'settings';
    await this.updateComplete;
    this.querySelector('settings-view')?.showTab('troubleshoot');
  }

  // The mod check's way out: the own mods that stopped the start are switched off, then the
  // same launch is asked for again (never a profile or other settings).
  fixModsAndPlay() {
    return this.switchOffAndPlay(this.store.modCheckCulprits());
  }

  // Switches the own mods off, puts the dialog away and asks for the last launch again.
  async switchOffAndPlay(files) {
    const store = this.store;
    const last = store.lastLaunch ?? {
      username: this.user?.username ?? '',
      password: this.user?.password ?? '',
      playId: '',
    };
    this.fixing = true;
    try {
      for (const fileName of files) {
        const r = await App.ToggleUserMod(fileName, false);
        if (!r?.success) console.error('Failed to toggle mod:', r?.message);
      }
    } catch (err) {
      console.error('Failed to toggle mod:', err);
    } finally {
      this.fixing = false;
    }
    store.dismissModCheck();
    store.dismissAlert();
    if (!store.mayPlay()) return;
    store.launchRequested(last);
    App.LaunchMc(
      last.username,
      ['--quickPlayMultiplayer', addresses.GameServerAddress],
      last.password,
      last.playId,
    ).catch((err) => {
      console.error('Launch call failed:', err);
      store.launchFailed();
    });
  }

  safeMode() {
    const last = this.store.lastLaunch ?? {
      username: this.user?.username ?? '',
      password: this.user?.password ?? '',
      playId: '',
    };
    this.store.dismissAlert();
    this.store.launchRequested(last);
    App.LaunchMcSafeMode(last.username, last.password, last.playId).catch((err) => {
      console.error('Launch call failed:', err);
      this.store.launchFailed();
    });
  }

  screen() {
    switch (this.view) {
      case 'login':
        return html`<login-view></login-view>`;
      case 'dashboard':
        return html`<dashboard-view .user=${this.user} .store=${this.store}></dashboard-view>`;
      case 'settings':
        return html`<settings-view .initialSettings=${this.basicSettings} .store=${this.store}></settings-view>`;
      case 'mods':
        return html`<mods-view .store=${this.store}></mods-view>`;
      default:
        return html`<main class="grid h-full place-items-center text-xl text-muted"><h1>404 - Sayfa Bulunamadı</h1></main>`;
    }
  }

  render() {
    const s = this.store;
    const alert = s.alert;
    const modal = this.modalShown();
    return html`
      <div class="page-bg relative h-screen w-screen overflow-hidden">
        <div class="flex h-full flex-col" ?inert=${Boolean(alert) || Boolean(s.modCheck) || modal}>
          <update-notice
            .store=${s}
            @notice-close=${() => s.closeNotice()}
            @notice-restart=${() => {
              if (!s.restartPressed()) return;
              App.ApplyReadyUpdate().then(
                () => s.restartAnswered(false),
                (err) => {
                  console.error('Update install failed:', err);
                  s.restartAnswered(true);
                },
              );
            }}
          ></update-notice>
          <div class="relative min-h-0 flex-1">
            ${
              this.checking
                ? html`<main class="grid h-full place-items-center" data-screen="checking">
                  <div class="flex flex-col items-center gap-4 text-muted">
                    <span class="spinner spinner-lg" aria-hidden="true"></span>
                    <h1>Kayıtlı oturum kontrol ediliyor...</h1>
                  </div>
                </main>`
                : this.screen()
            }
          </div>
          ${
            !this.checking && ['settings', 'mods', 'dashboard'].includes(this.view)
              ? html`<launch-strip
                  .store=${s}
                  .repairOnly=${this.view === 'dashboard'}
                  @show-dashboard=${() => (this.view = 'dashboard')}
                ></launch-strip>`
              : nothing
          }
        </div>
        ${modal ? modalDialog(s.modal, { onBackdrop: () => s.backdropClicked(), onClose: () => s.closeModal() }) : nothing}
        ${
          s.modCheck && !alert
            ? modCheckDialog(s.modCheck, {
                onFix: () => this.fixModsAndPlay(),
                onCancel: () => s.dismissModCheck(),
                busy: Boolean(this.fixing),
              })
            : nothing
        }
        ${
          alert
            ? alertDialog(alert, {
                onDismiss: () => s.dismissAlert(),
                onLogs: () => App.OpenLogsFolder().catch((err) => console.error('Failed to open folder:', err)),
                onReport: () => this.copyReport(),
                onSafeMode: () => this.safeMode(),
                onSuspectOff: (fileName) => this.switchOffAndPlay([fileName]),
                copied: Boolean(alert) && this.copied === alert,
              })
            : nothing
        }
      </div>
    `;
  }
}
customElements.define('velmor-app', VelmorApp);
