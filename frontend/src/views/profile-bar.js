// The profile bar of the mods screen: which named setup is loaded, loading, saving and
// deleting one, and which game modes start with it. The game reads the settings and mods at
// its start, so nothing here changes while a launch or the game runs.
import { html, nothing } from 'lit';
import { Lock, Save, Trash2, Upload, UserCog } from 'lucide';
import { App } from '../bridge.js';
import { icon } from '../lib/element.js';
import { keepTabInside, focusables, rememberFocus } from '../lib/focus.js';
import { GAME_MODES } from '../lib/game-modes.js';
import { StoreElement } from '../store/store-element.js';

export const PROFILE_TEXT = {
  none: 'Profil yok',
  locked: 'Oyun çalışırken profil değiştirilemez',
  linkLegend: 'Bu profili şu mod için kullan:',
  emptyName: 'Profil adı boş olamaz',
  missing: 'Bulunamayan modlar: ',
};

// The line under a load's answer: the profile's own mods whose files are gone.
export function missingModsLine(answer) {
  const list = Array.isArray(answer?.missingMods) ? answer.missingMods.filter((m) => typeof m === 'string') : [];
  return list.length ? PROFILE_TEXT.missing + list.join(', ') : '';
}

export class ProfileBar extends StoreElement {
  static properties = {
    profiles: { state: true },
    active: { state: true },
    picked: { state: true },
    links: { state: true },
    busy: { state: true },
    dialog: { state: true },
  };

  constructor() {
    super();
    this.profiles = [];
    this.active = '';
    // The name chosen in the list; the active profile until the player picks another.
    this.picked = '';
    this.links = {};
    this.busy = false;
    // null, or { kind: 'save' | 'overwrite' | 'delete', name, error }
    this.dialog = null;
    this.restoreFocus = null;
  }

  connectedCallback() {
    super.connectedCallback();
    this.refresh();
  }

  locked() {
    return this.store?.profilesLocked?.() === true;
  }

  async refresh() {
    try {
      const r = await App.GetProfiles();
      if (r?.success === true) {
        this.profiles = (Array.isArray(r.profiles) ? r.profiles : [])
          .map((p) => p?.name)
          .filter((n) => typeof n === 'string');
        this.active = typeof r.activeProfile === 'string' ? r.activeProfile : '';
        if (!this.profiles.includes(this.picked)) this.picked = this.active || this.profiles[0] || '';
      }
    } catch (err) {
      console.error('Failed to load profiles:', err);
    }
    try {
      const r = await App.GetModeProfiles();
      if (r?.success === true && r.modeProfiles && typeof r.modeProfiles === 'object') this.links = r.modeProfiles;
    } catch (err) {
      console.error('Failed to load mode profiles:', err);
    }
  }

  note(text, problem = '') {
    if (text) this.send('profile-note', { text, problem });
  }

  // Runs one backend step with the bar held; the answer's text goes to the screen's notice.
  async run(step) {
    if (this.busy || this.locked()) return null;
    this.busy = true;
    try {
      return await step();
    } catch (err) {
      console.error('Profile operation failed:', err);
      return null;
    } finally {
      this.busy = false;
    }
  }

  async load() {
    const name = this.picked;
    if (!name) return;
    const r = await this.run(() => App.LoadProfile(name));
    if (!r) return;
    this.note(r.message, r.success === true ? missingModsLine(r) : '');
    await this.refresh();
    if (r.success === true) this.send('profile-loaded', { name });
  }

  async save(name) {
    const r = await this.run(async () => {
      const saved = await App.SaveProfile(name);
      // What was just saved is what the player now has: it becomes the loaded profile.
      const loaded = saved?.success === true ? await App.LoadProfile(name) : null;
      return { saved, loaded };
    });
    this.closeDialog();
    if (!r) return;
    this.note(r.saved?.message);
    this.picked = name;
    await this.refresh();
    if (r.loaded?.success === true) this.send('profile-loaded', { name });
  }

  async remove(name) {
    const r = await this.run(() => App.DeleteProfile(name));
    this.closeDialog();
    if (!r) return;
    this.note(r.message);
    await this.refresh();
  }

  async link(modeId, linked) {
    const r = await this.run(() => App.SetModeProfile(modeId, linked ? '' : this.active));
    if (!r) return;
    this.note(r.message);
    await this.refresh();
  }

  openDialog(dialog) {
    if (this.locked()) return;
    if (!this.dialog) this.restoreFocus = rememberFocus(() => this.querySelector('[data-profile-save]'));
    this.dialog = dialog;
  }

  closeDialog() {
    if (!this.dialog) return;
    this.dialog = null;
    const restore = this.restoreFocus;
    this.restoreFocus = null;
    this.updateComplete.then(() => restore?.());
  }

  submitName(e) {
    e.preventDefault();
    const name = String(this.querySelector('[data-profile-name]')?.value ?? '').trim();
    if (!name) {
      this.dialog = { kind: 'save', name: '', error: PROFILE_TEXT.emptyName };
      return;
    }
    if (this.profiles.includes(name)) this.dialog = { kind: 'overwrite', name };
    else this.save(name);
  }

  updated(changed) {
    super.updated?.(changed);
    if (!changed.has('dialog') || !this.dialog) return;
    const box = this.querySelector('[data-profile-dialog]');
    if (!box || box.contains(document.activeElement)) {
      if (this.dialog.error) this.querySelector('[data-profile-name]')?.focus();
      return;
    }
    const field = this.querySelector('[data-profile-name]');
    if (field) {
      field.focus();
      field.select();
    } else {
      // A question starts on "İptal": Enter alone never overwrites or deletes.
      (focusables(box)[0] ?? box).focus();
    }
  }

  dialogKey(e) {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      if (!this.busy) this.closeDialog();
    } else if (e.key === 'Tab') {
      keepTabInside(e, e.currentTarget);
    }
  }

  dialogBox() {
    const d = this.dialog;
    const held = this.busy || this.locked();
    const frame = (title, body, actions) => html`
      <div class="dialog-backdrop fixed inset-0 z-40 grid place-items-center bg-black/60 backdrop-blur-[2px]" data-profile-backdrop>
        <div
          class="panel w-[420px] max-w-[90%] bg-raised p-6 shadow-2xl shadow-black/60"
          role=${d.kind === 'save' ? 'dialog' : 'alertdialog'}
          aria-modal="true"
          aria-labelledby="profile-dialog-title"
          aria-describedby=${d.kind === 'save' ? nothing : 'profile-dialog-text'}
          tabindex="-1"
          data-profile-dialog=${d.kind}
          @keydown=${(e) => this.dialogKey(e)}
        >
          <h2 class="text-lg font-bold" id="profile-dialog-title">${title}</h2>
          ${body}
          <div class="mt-5 flex justify-end gap-2">
            <button type="button" class="btn" data-profile-cancel ?disabled=${this.busy} @click=${() => this.closeDialog()}>
              İptal
            </button>
            ${actions(held)}
          </div>
        </div>
      </div>
    `;
    if (d.kind === 'save') {
      return html`<form @submit=${(e) => this.submitName(e)}>
        ${frame(
          'Profili kaydet',
          html`<p class="mt-1 text-sm text-muted">Şu anki ayarların ve modların bu adla saklanır.</p>
            <label class="mt-4 block text-sm font-semibold" for="profile-name">Profil adı</label>
            <input
              id="profile-name"
              class="field mt-1.5"
              maxlength="64"
              autocomplete="off"
              spellcheck="false"
              .value=${d.name}
              aria-invalid=${d.error ? 'true' : 'false'}
              aria-describedby=${d.error ? 'profile-name-error' : nothing}
              data-profile-name
            />
            ${
              d.error
                ? html`<p class="mt-1.5 text-sm text-bad" id="profile-name-error" role="alert" data-profile-name-error>${d.error}</p>`
                : nothing
            }`,
          (held) =>
            html`<button type="submit" class="btn btn-primary" data-profile-confirm ?disabled=${held}>${icon(Save, 16)} Kaydet</button>`,
        )}
      </form>`;
    }
    if (d.kind === 'overwrite') {
      return frame(
        'Profilin üzerine yazılsın mı?',
        html`<p class="mt-1 text-sm text-muted" id="profile-dialog-text">
          <b class="text-ink">${d.name}</b> adlı profil zaten var. Şu anki ayarların ve modların onun yerine
          kaydedilir.
        </p>`,
        (held) =>
          html`<button type="button" class="btn btn-primary" data-profile-confirm ?disabled=${held} @click=${() => this.save(d.name)}>
            Üzerine kaydet
          </button>`,
      );
    }
    return frame(
      'Profil silinsin mi?',
      html`<p class="mt-1 text-sm text-muted" id="profile-dialog-text">
        <b class="text-ink">${d.name}</b> profili silinir; ona bağlı oyun modları şu anki ayarlarla başlar. Modların
        dosyaları silinmez.
      </p>`,
      (held) =>
        html`<button type="button" class="btn btn-danger" data-profile-confirm ?disabled=${held} @click=${() => this.remove(d.name)}>
          ${icon(Trash2, 16)} Sil
        </button>`,
    );
  }

  linkRow(disabled) {
    if (!this.active) return nothing;
    return html`<div
      class="mt-3 flex flex-wrap items-center gap-2 border-t border-line pt-3"
      role="group"
      aria-labelledby="mode-links-label"
      data-mode-links
    >
      <span class="mr-1 text-[13px] text-muted" id="mode-links-label">${PROFILE_TEXT.linkLegend}</span>
      ${GAME_MODES.map((m) => {
        const linked = this.links[m.id] === this.active;
        const other = !linked && typeof this.links[m.id] === 'string' ? this.links[m.id] : '';
        return html`<button
          type="button"
          class="mode-chip ${linked ? 'on' : ''}"
          aria-pressed=${linked ? 'true' : 'false'}
          data-mode-link=${m.id}
          ?disabled=${disabled}
          @click=${() => this.link(m.id, linked)}
        >
          <span aria-hidden="true" class="w-3 text-center">${linked ? '✓' : '+'}</span>${m.name}${
            other ? html`<span class="font-normal text-muted" data-mode-link-other> · ${other}</span>` : nothing
          }
        </button>`;
      })}
    </div>`;
  }

  render() {
    // A step under way holds the bar without disabling it, so the focus stays where it was.
    const locked = this.locked();
    const disabled = locked;
    const hasPick = Boolean(this.picked) && this.profiles.includes(this.picked);
    return html`
      <section class="panel mx-8 mb-3 flex-none px-4 py-3" aria-labelledby="profile-bar-title" data-profile-bar>
        <div class="flex items-center gap-3">
          <span class="grid h-9 w-9 flex-none place-items-center rounded-lg bg-accent/15 text-accent">${icon(UserCog, 18)}</span>
          <div class="min-w-0 flex-1">
            <h2 class="text-xs font-bold tracking-widest text-muted" id="profile-bar-title">PROFİL</h2>
            <div
              class="truncate text-base font-bold ${this.active ? 'text-ink' : 'text-muted'}"
              title=${this.active || nothing}
              data-profile-active
            >
              ${this.active || PROFILE_TEXT.none}
            </div>
          </div>
          <label class="sr-only" for="profile-pick">Yüklenecek profil</label>
          <select
            id="profile-pick"
            class="field w-48 py-2 text-sm disabled:cursor-not-allowed disabled:opacity-55"
            data-profile-pick
            ?disabled=${disabled || this.profiles.length === 0}
            @change=${(e) => (this.picked = e.target.value)}
          >
            ${
              this.profiles.length === 0
                ? html`<option value="" selected>Kayıtlı profil yok</option>`
                : this.profiles.map((n) => html`<option value=${n} ?selected=${n === this.picked}>${n}</option>`)
            }
          </select>
          <button type="button" class="btn" data-profile-load ?disabled=${disabled || !hasPick} @click=${() => this.load()}>
            ${icon(Upload, 16)} Yükle
          </button>
          <button
            type="button"
            class="btn"
            data-profile-save
            ?disabled=${disabled}
            @click=${() => this.openDialog({ kind: 'save', name: this.active })}
          >
            ${icon(Save, 16)} Kaydet
          </button>
          <button
            type="button"
            class="btn"
            data-profile-delete
            ?disabled=${disabled || !hasPick}
            @click=${() => this.openDialog({ kind: 'delete', name: this.picked })}
          >
            ${icon(Trash2, 16)} Sil
          </button>
        </div>
        <div role="status">
          ${
            locked
              ? html`<p class="mt-2 flex items-center gap-2 text-[13px] font-semibold text-warn" data-profile-locked>
                ${icon(Lock, 14)} ${PROFILE_TEXT.locked}
              </p>`
              : nothing
          }
        </div>
        ${this.linkRow(locked)}
      </section>
      ${this.dialog ? this.dialogBox() : nothing}
    `;
  }
}
customElements.define('profile-bar', ProfileBar);
