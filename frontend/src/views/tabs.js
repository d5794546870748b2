// A row of tabs as a tablist: one tab in the Tab order (the selected one), the arrow keys,
// Home and End move between them and select.
import { html, nothing } from 'lit';

// tabs: [{ id, label (template), attrs }]; prefix names the tab and panel ids.
export function tabList({ tabs, active, onSelect, prefix, dataAttr, classes }) {
  const move = (e, index) => {
    const last = tabs.length - 1;
    const to = { ArrowRight: index + 1, ArrowLeft: index - 1, Home: 0, End: last }[e.key];
    if (to === undefined) return;
    e.preventDefault();
    const next = tabs[(to + tabs.length) % tabs.length];
    onSelect(next.id);
    e.currentTarget.parentElement?.querySelector(`#${prefix}-tab-${next.id}`)?.focus();
  };
  return html`<div class="flex flex-none gap-1 border-b border-line px-8" role="tablist">
    ${tabs.map(
      (t, i) => html`<button
        type="button"
        role="tab"
        id="${prefix}-tab-${t.id}"
        aria-selected=${active === t.id ? 'true' : 'false'}
        aria-controls="${prefix}-panel"
        tabindex=${active === t.id ? '0' : '-1'}
        class="-mb-px flex items-center gap-2 border-b-2 px-4 py-2.5 text-sm font-semibold transition-colors duration-150 ${
          active === t.id ? 'border-accent text-accent' : 'border-transparent text-muted hover:text-ink'
        } ${classes ?? ''}"
        data-tab=${dataAttr === 'tab' ? t.id : nothing}
        data-mods-tab=${dataAttr === 'mods-tab' ? t.id : nothing}
        @click=${() => onSelect(t.id)}
        @keydown=${(e) => move(e, i)}
      >
        ${t.label}
      </button>`,
    )}
  </div>`;
}
