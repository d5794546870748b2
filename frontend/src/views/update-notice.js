// The self-update notice: a bar at the top of the frame, in the layout, so it covers no
// control of any screen.
import { html, nothing } from 'lit';
import { StoreElement } from '../store/store-element.js';
import { UPDATE_TEXT, barWidth } from '../lib/update-notice.js';

export class UpdateNotice extends StoreElement {
  render() {
    const s = this.store?.notice;
    if (!s?.shown) return nothing;
    return html`
      <aside
        class="flex min-h-[52px] items-center gap-4 border-b border-line bg-surface px-4 py-2"
        aria-labelledby="update-title"
        data-update-notice
      >
        <div class="flex flex-none flex-col">
          <h2 class="text-sm font-bold text-accent" id="update-title">${UPDATE_TEXT.title}</h2>
          ${s.version ? html`<span class="text-xs tabular-nums text-muted" data-update-version>${s.version}</span>` : nothing}
        </div>
        <div class="line-clamp-2 min-w-0 flex-1 whitespace-pre-line text-[13px] leading-snug text-ink" role="status" data-update-text>
          ${s.text}
        </div>
        ${
          s.ready
            ? html`<button
              type="button"
              class="btn btn-primary flex-none py-1.5"
              data-update-restart
              ?disabled=${s.restarting === true}
              @click=${() => this.send('notice-restart')}
            >
              ${UPDATE_TEXT.restart}
            </button>`
            : html`<div
              class="h-2 w-40 flex-none overflow-hidden rounded-full bg-raised"
              role="progressbar"
              aria-labelledby="update-title"
              aria-valuemin="0"
              aria-valuemax="100"
              aria-valuenow=${barWidth(s)}
            >
              <div class="h-full rounded-full bg-accent transition-[width] duration-200 ease-out" data-update-bar style="width: ${barWidth(s)}%"></div>
            </div>`
        }
        <button
          type="button"
          class="grid h-8 w-8 flex-none place-items-center rounded-md text-lg leading-none text-muted hover:bg-raised hover:text-ink"
          aria-label="Kapat"
          data-update-close
          @click=${() => this.send('notice-close')}
        >
          <span aria-hidden="true">×</span>
        </button>
      </aside>
    `;
  }
}
customElements.define('update-notice', UpdateNotice);
