// The notification container: short notifications for "toast" events.
import { Notyf } from 'notyf';
import { on } from '../bridge.js';

const escapeHtml = (s) =>
  String(s ?? '').replace(
    /[&<>"']/g,
    (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c],
  );

export class VelmorToasts extends HTMLElement {
  connectedCallback() {
    this.notyf ??= new Notyf({
      duration: 2000,
      dismissible: false,
      position: { x: 'right', y: 'bottom' },
      types: [
        // Darker than the page's signal colours, so the white text reads (4.5:1 and more).
        { type: 'success', background: '#1e8449', icon: false },
        { type: 'error', background: '#c0392b', icon: false },
      ],
    });
    this.off = on('toast', (p) => {
      if (p?.kind !== 'success' && p?.kind !== 'error') return;
      // The library writes the message as markup; it must stay plain text.
      this.notyf.open({ type: p.kind, message: escapeHtml(p.message) });
    });
  }

  disconnectedCallback() {
    this.off?.();
  }
}
customElements.define('velmor-toasts', VelmorToasts);
