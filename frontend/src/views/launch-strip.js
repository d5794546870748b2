// A slim strip at the foot of the settings and mods screens while a launch or a repair runs:
// its step and bar; a click leads to where it is followed (the dashboard for a launch, the
// troubleshooting tab for a repair). With `repairOnly` (the dashboard, which shows a launch
// itself) it shows a repair alone.
import { html, nothing } from 'lit';
import { StoreElement } from '../store/store-element.js';

export class LaunchStrip extends StoreElement {
  static properties = { repairOnly: { type: Boolean } };

  render() {
    const store = this.store;
    const work = store?.launch ?? store?.repair;
    if (!work || (this.repairOnly && store.launch)) return nothing;
    const repair = !store.launch;
    const label = store.progressLabel();
    const step = [work.title, work.message.split('\n')[0]].filter(Boolean).join(' · ');
    return html`
      <footer class="flex-none border-t border-line bg-surface">
        <button
          type="button"
          class="flex w-full items-center gap-4 px-5 py-2 text-left hover:bg-raised"
          data-launch-strip=${repair ? 'repair' : 'launch'}
          @click=${() => this.send(repair ? 'show-troubleshoot' : 'show-dashboard')}
        >
          <span class="spinner flex-none text-accent" aria-hidden="true"></span>
          <span class="flex-none text-[13px] font-bold text-accent">${label}</span>
          <span class="min-w-0 flex-1 truncate text-[13px] text-ink" data-launch-step>${step}</span>
          <span class="h-1.5 w-40 flex-none overflow-hidden rounded-full bg-raised" aria-hidden="true">
            <span class="block h-full rounded-full bg-accent" style="width: ${work.percent ?? 10}%"></span>
          </span>
        </button>
      </footer>
    `;
  }
}
customElements.define('launch-strip', LaunchStrip);
