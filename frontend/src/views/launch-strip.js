// A slim strip at the foot of the settings and mods screens while a launch runs: its step
// and bar; a click leads back to the dashboard.
import { html, nothing } from 'lit';
import { StoreElement } from '../store/store-element.js';

export class LaunchStrip extends StoreElement {
  render() {
    const launch = this.store?.launch;
    if (!launch) return nothing;
    const label = this.store.playButton().text;
    const step = [launch.title, launch.message.split('\n')[0]].filter(Boolean).join(' · ');
    return html`
      <footer class="flex-none border-t border-line bg-surface">
        <button
          type="button"
          class="flex w-full items-center gap-4 px-5 py-2 text-left hover:bg-raised"
          data-launch-strip
          @click=${() => this.send('show-dashboard')}
        >
          <span class="spinner flex-none text-accent" aria-hidden="true"></span>
          <span class="flex-none text-[13px] font-bold text-accent">${label}</span>
          <span class="min-w-0 flex-1 truncate text-[13px] text-ink" data-launch-step>${step}</span>
          <span class="h-1.5 w-40 flex-none overflow-hidden rounded-full bg-raised" aria-hidden="true">
            <span class="block h-full rounded-full bg-accent" style="width: ${launch.percent ?? 10}%"></span>
          </span>
        </button>
      </footer>
    `;
  }
}
customElements.define('launch-strip', LaunchStrip);
