// The sign-in screen.
import { html, nothing } from 'lit';
import { LogIn, MessageCircle, UserPlus } from 'lucide';
import { Auth, openExternal } from '../bridge.js';
import { LightElement, icon } from '../lib/element.js';
import { addresses } from '../lib/addresses.js';
import logoUrl from '../../assets/logo.png';

export const LOGIN_TEXT = {
  empty: 'Lütfen kullanıcı adı ve şifre giriniz.',
  refused: 'Giriş başarısız. Lütfen tekrar deneyin.',
  failed: 'Giriş sırasında bir hata oluştu. Lütfen tekrar deneyin.',
};

export class LoginView extends LightElement {
  static properties = {
    username: { state: true },
    password: { state: true },
    rememberMe: { state: true },
    busy: { state: true },
    error: { state: true },
  };

  constructor() {
    super();
    this.username = '';
    this.password = '';
    this.rememberMe = false;
    this.busy = false;
    this.error = '';
  }

  // The keyboard starts in the name field.
  firstUpdated() {
    this.querySelector('[name=username]')?.focus();
  }

  async submit(e) {
    e?.preventDefault();
    if (this.busy) return;
    if (!this.username || !this.password) {
      this.error = LOGIN_TEXT.empty;
      return;
    }
    this.busy = true;
    this.error = '';
    const username = this.username;
    const password = this.password;
    console.log('Login attempt:', username, '***');
    try {
      const r = await Auth.Login(username, password);
      if (r?.success === true) {
        this.send('login-success', {
          username,
          password,
          token: r.token ?? '',
          rank: r.rank ?? '',
          credit: r.credit,
          rememberMe: this.rememberMe,
        });
        this.username = '';
        this.password = '';
      } else {
        this.error = r?.message || LOGIN_TEXT.refused;
      }
    } catch (err) {
      console.error('Login failed:', err);
      this.error = LOGIN_TEXT.failed;
    }
    this.busy = false;
    // After a refusal the player retypes the password: the focus goes back there (the
    // field was disabled while busy, which took the focus away).
    if (this.error && this.error !== LOGIN_TEXT.empty) {
      await this.updateComplete;
      this.querySelector('[name=password]')?.focus();
    }
  }

  render() {
    return html`
      <main class="scroll-thin relative grid h-full place-items-center overflow-y-auto py-4" data-screen="login">
        <form
          class="panel relative z-10 flex w-[380px] flex-col gap-4 bg-surface/90 p-8 shadow-2xl shadow-black/60 backdrop-blur"
          @submit=${this.submit}
          novalidate
        >
          <div class="mb-2 flex flex-col items-center gap-3">
            <img src=${logoUrl} alt="" class="h-20 w-20 drop-shadow-[0_8px_24px_rgba(255,122,26,0.35)]" draggable="false" />
            <h1 class="text-4xl font-extrabold tracking-wide">
              <span class="text-white">VELMOR</span><span class="text-accent">MC</span>
            </h1>
          </div>
          ${
            this.error
              ? html`<div
                class="rounded-lg border border-bad/50 bg-bad/10 px-3 py-2 text-sm text-[#ffb4b4]"
                role="alert"
                data-login-error
              >
                ${this.error}
              </div>`
              : nothing
          }
          <input
            class="field"
            name="username"
            autocomplete="username"
            placeholder="Kullanıcı Adı"
            aria-label="Kullanıcı Adı"
            .value=${this.username}
            ?disabled=${this.busy}
            @input=${(e) => {
              this.username = e.target.value;
              this.error = '';
            }}
          />
          <input
            class="field"
            name="password"
            type="password"
            autocomplete="current-password"
            placeholder="Şifre"
            aria-label="Şifre"
            .value=${this.password}
            ?disabled=${this.busy}
            @input=${(e) => {
              this.password = e.target.value;
              this.error = '';
            }}
          />
          <button type="submit" class="btn btn-primary h-12 text-base" ?disabled=${this.busy} data-login-submit>
            ${
              this.busy
                ? html`<span class="spinner" aria-hidden="true"></span><span>Giriş Yapılıyor...</span>`
                : html`${icon(LogIn, 18)}<span>GİRİŞ YAP</span>`
            }
          </button>
          <label class="flex items-center gap-2 text-sm text-muted" for="remember">
            <input
              id="remember"
              type="checkbox"
              class="h-4 w-4 accent-[#ff7a1a]"
              .checked=${this.rememberMe}
              @change=${(e) => (this.rememberMe = e.target.checked)}
            />
            Beni Hatırla
          </label>
          <div class="mt-1 flex items-center justify-center gap-2 border-t border-line pt-4 text-sm text-muted">
            <span>Hesabınız yok mu?</span>
            <button
              type="button"
              class="inline-flex items-center gap-1 font-semibold text-accent hover:text-accent-hover"
              @click=${() => openExternal(addresses.WebSiteBaseUrl + '/register')}
            >
              ${icon(UserPlus, 16)} Hesap Oluşturun
            </button>
          </div>
          <button
            type="button"
            class="btn w-full border-[#5865f2]/50 bg-[#5865f2]/15 hover:!bg-[#5865f2]/25"
            data-discord
            @click=${() => openExternal(addresses.DiscordInviteUrl)}
          >
            ${icon(MessageCircle, 18)} Discord
          </button>
        </form>
      </main>
    `;
  }
}
customElements.define('login-view', LoginView);
