// The small self-update notice in the top right corner.
import { html, nothing } from 'lit';
import { LightElement } from '../lib/element.js';
import { UPDATE_TEXT, barWidth } from '../lib/update-notice.js';

export class UpdateNotice extends LightElement {
  static properties = { state: { attribute: false } };

  render() {
    const s = this.state;
    if (!s?.shown) return nothing;
    return html`
      <div
        class="panel fixed right-4 top-4 z-50 w-80 p-4 shadow-2xl shadow-black/50"
        role="status"
        data-update-notice
      >
        <div class="mb-2 flex items-center justify-between gap-2">
          <span class="text-sm font-bold text-accent">${UPDATE_TEXT.title}</span>
          <button
            type="button"
            class="grid h-7 w-7 place-items-center rounded-md text-lg leading-none text-muted hover:bg-raised hover:text-ink"
            aria-label="Kapat"
            @click=${() => this.send('notice-close')}
          >
            ×
          </button>
        </div>
        <div class="mb-3 text-sm text-ink" data-update-text>${s.text}</div>
        ${s.ready
          ? html`<button
              type="button"
              class="btn btn-primary w-full"
              data-update-restart
              ?disabled=${s.restarting === true}
              @click=${() => this.send('notice-restart')}
            >
              ${UPDATE_TEXT.restart}
            </button>`
          : html`<div class="h-2 overflow-hidden rounded-full bg-raised">
              <div
                class="h-full rounded-full bg-accent transition-[width] duration-200 ease-out"
                data-update-bar
                style="width: ${barWidth(s)}%"
              ></div>
            </div>`}
      </div>
    `;
  }
}
customElements.define('update-notice', UpdateNotice);
