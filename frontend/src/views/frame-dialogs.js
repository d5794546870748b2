// The frame's two dialogs: the dashboard's modal (the backend's "modal" events) and the
// page's own alert, which stays until the player dismisses it.
import { html, nothing } from 'lit';

const MODAL_ICON = { success: '✓', error: '✗', warning: '⚠' };
const MODAL_COLOR = { success: 'text-ok', error: 'text-bad', warning: 'text-warn' };

export function modalDialog(m, { onBackdrop, onClose }) {
  const progress = m.type === 'loading' ? (m.percent ?? null) : null;
  return html`
    <div
      class="dialog-backdrop absolute inset-0 z-40 grid place-items-center bg-black/60 backdrop-blur-[2px]"
      data-modal-backdrop
      @click=${(e) => {
        if (e.target === e.currentTarget) onBackdrop();
      }}
    >
      <div
        class="panel w-[420px] max-w-[90%] bg-raised p-6 shadow-2xl shadow-black/60"
        role="dialog"
        aria-modal="true"
        aria-labelledby="modal-title"
        aria-describedby="modal-message"
        tabindex="-1"
        data-dialog
        data-modal=${m.type}
      >
        <div class="flex items-start gap-4">
          <div class="grid h-10 w-10 flex-none place-items-center text-2xl font-bold ${MODAL_COLOR[m.type] ?? 'text-note'}" aria-hidden="true">
            ${m.type === 'loading' ? html`<span class="spinner spinner-lg"></span>` : (MODAL_ICON[m.type] ?? 'ℹ')}
          </div>
          <div class="min-w-0 flex-1">
            <h2 class="text-lg font-bold" id="modal-title" data-modal-title>${m.title}</h2>
            <div class="mt-1 whitespace-pre-line break-words text-sm text-muted" id="modal-message" data-modal-message>${m.message}</div>
          </div>
        </div>
        ${
          progress !== null
            ? html`<div
              class="mt-5 h-2 overflow-hidden rounded-full bg-surface"
              role="progressbar"
              aria-labelledby="modal-title"
              aria-valuemin="0"
              aria-valuemax="100"
              aria-valuenow=${progress}
            >
              <div class="h-full rounded-full bg-accent transition-[width] duration-200 ease-out" style="width: ${progress}%" data-modal-progress></div>
            </div>`
            : nothing
        }
        ${
          m.type !== 'loading'
            ? html`<div class="mt-5 flex justify-end">
              <button type="button" class="btn ${m.type === 'error' ? 'btn-primary' : ''}" @click=${onClose}>Tamam</button>
            </div>`
            : nothing
        }
      </div>
    </div>
  `;
}

const LEVEL = {
  error: { mark: '⛔', words: 'Hata', color: 'text-bad' },
  warning: { mark: '⚠️', words: 'Uyarı', color: 'text-warn' },
};

// The own mods that keep the game from starting, each problem with its level, and the way out.
export function modCheckDialog(check, { onFix, onCancel, busy }) {
  return html`
    <div class="dialog-backdrop absolute inset-0 z-50 grid place-items-center bg-black/70" data-modcheck-backdrop>
      <div
        class="panel w-[560px] max-w-[92%] border-warn/60 bg-raised p-6 shadow-2xl shadow-black/60"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="modcheck-title"
        aria-describedby="modcheck-lead"
        tabindex="-1"
        data-dialog
        data-modcheck
      >
        <h2 class="text-lg font-bold" id="modcheck-title">Bazı modlarınız oyunu başlatmıyor</h2>
        <p class="mt-1 text-sm text-muted" id="modcheck-lead">Oyun başlamadan önce modlarınız kontrol edildi; şunlar düzeltilmeli:</p>
        <ul class="mt-4 max-h-[45vh] space-y-3 overflow-y-auto pr-1" data-modcheck-list>
          ${check.problems.map(
            (p) => html`<li class="flex gap-3 text-sm" data-modcheck-problem=${p.level}>
              <span class="flex-none ${LEVEL[p.level].color}" aria-hidden="true">${LEVEL[p.level].mark}</span>
              <div class="min-w-0 flex-1">
                <div class="font-bold text-ink"><span class="sr-only">${LEVEL[p.level].words}: </span>${p.name}</div>
                <div class="break-words text-muted">${p.message}</div>
              </div>
            </li>`,
          )}
        </ul>
        <div class="mt-5 flex flex-wrap justify-end gap-2">
          <button type="button" class="btn" data-modcheck-cancel ?disabled=${busy} @click=${onCancel}>İptal</button>
          <button type="button" class="btn btn-primary" data-modcheck-fix ?disabled=${busy} @click=${onFix}>Sorunlu modları kapat ve başlat</button>
        </div>
      </div>
    </div>
  `;
}

// The crash's suspects: an own mod can be switched off for the next start, a server mod only
// reported.
function suspectList(suspects, onSuspectOff) {
  return html`<section class="mt-4 rounded-lg bg-surface p-3" aria-labelledby="suspects-title" data-suspects>
    <h3 class="text-sm font-bold text-ink" id="suspects-title">Şüpheli modlar</h3>
    <ul class="mt-2 space-y-2">
      ${suspects.map(
        (s) => html`<li class="flex items-start gap-3 text-sm" data-suspect>
          <div class="min-w-0 flex-1">
            <div class="font-bold text-ink">${s.name}</div>
            <div class="break-words text-muted">${s.reason}</div>
          </div>
          ${
            s.ownMod
              ? html`<button type="button" class="btn flex-none" data-suspect-off @click=${() => onSuspectOff(s.fileName)}>
                  Kapat ve yeniden başlat<span class="sr-only">: ${s.name}</span>
                </button>`
              : html`<span class="flex-none text-xs text-warn" data-suspect-server>Sunucu modu — yetkililere bildirin</span>`
          }
        </li>`,
      )}
    </ul>
  </section>`;
}

export function alertDialog(a, { onDismiss, onLogs, onReport, onSafeMode, onSuspectOff, copied }) {
  return html`
    <div class="dialog-backdrop absolute inset-0 z-50 grid place-items-center bg-black/70" data-alert-backdrop>
      <div
        class="panel w-[480px] max-w-[92%] border-bad/60 bg-raised p-6 shadow-2xl shadow-black/60"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby=${a.title ? 'alert-title' : 'alert-message'}
        aria-describedby=${a.title ? 'alert-message' : nothing}
        tabindex="-1"
        data-dialog
        data-alert
      >
        <div class="flex items-start gap-4">
          <div class="grid h-10 w-10 flex-none place-items-center text-2xl font-bold text-bad" aria-hidden="true">✗</div>
          <div class="min-w-0 flex-1">
            ${a.title ? html`<h2 class="text-lg font-bold" id="alert-title" data-alert-title>${a.title}</h2>` : nothing}
            <div class="mt-1 max-h-[40vh] overflow-y-auto whitespace-pre-line break-words text-sm text-ink" id="alert-message" data-alert-message>${a.message}</div>
          </div>
        </div>
        ${a.crash && a.suspects?.length ? suspectList(a.suspects, onSuspectOff) : nothing}
        <div class="mt-5 flex flex-wrap justify-end gap-2">
          ${
            a.crash
              ? html`<button type="button" class="btn" data-alert-logs @click=${onLogs}>Logları Aç</button>
                <button type="button" class="btn" data-alert-report @click=${onReport}>
                  ${copied ? html`<span class="text-ok" aria-hidden="true">✓</span>` : nothing}Raporu Kopyala
                </button>
                <button type="button" class="btn" data-alert-safe @click=${onSafeMode}>Güvenli Modda Başlat</button>`
              : nothing
          }
          <button type="button" class="btn btn-primary" data-alert-ok @click=${onDismiss}>Tamam</button>
        </div>
      </div>
    </div>
  `;
}
