// An element that renders from the frame's store: it re-renders on every change of the store
// it was given, and lets go of it when it leaves the page.
import { LightElement } from '../lib/element.js';

export class StoreElement extends LightElement {
  static properties = { store: { attribute: false } };

  connectedCallback() {
    super.connectedCallback();
    this.listen();
  }

  disconnectedCallback() {
    super.disconnectedCallback();
    this.off?.();
    this.off = null;
    this.heard = null;
  }

  willUpdate(changed) {
    super.willUpdate(changed);
    if (changed.has('store')) this.listen();
  }

  listen() {
    if (!this.isConnected || (this.off && this.heard === this.store)) return;
    this.off?.();
    this.heard = this.store;
    this.off = this.store?.subscribe(() => this.requestUpdate()) ?? null;
  }
}
