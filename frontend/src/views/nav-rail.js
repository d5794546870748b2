// The narrow navigation column on the left of the dashboard, settings and mods screens.
import { html } from 'lit';
import { House, Settings, Puzzle, LogOut } from 'lucide';
import { icon } from '../lib/element.js';
import logoUrl from '../../assets/logo.png';

const ICONS = { home: House, settings: Settings, mods: Puzzle, exit: LogOut };

// items: [{ key, tip, active, onClick, bottom }]
export function navRail(items) {
  const button = (it) => html`
    <button
      type="button"
      class="rail-btn ${it.active ? 'active' : ''}"
      data-nav=${it.key}
      aria-label=${it.tip}
      aria-current=${it.active ? 'page' : 'false'}
      @click=${it.onClick}
    >
      ${icon(ICONS[it.icon ?? it.key], 20)}
      <span class="tip">${it.tip}</span>
    </button>
  `;
  return html`
    <nav class="flex w-16 flex-none flex-col items-center gap-2 border-r border-line bg-[#0b0f15] py-4">
      <img src=${logoUrl} alt="" class="mb-4 h-9 w-9" draggable="false" />
      ${items.filter((it) => !it.bottom).map(button)}
      <div class="flex-1"></div>
      ${items.filter((it) => it.bottom).map(button)}
    </nav>
  `;
}
