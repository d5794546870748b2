// Shared bits of the page's elements: light-DOM rendering (so the one style sheet applies),
// the navigation events, and icons from the bundled icon set.
import { LitElement, html } from 'lit';
import { unsafeSVG } from 'lit/directives/unsafe-svg.js';

export class LightElement extends LitElement {
  createRenderRoot() {
    return this;
  }

  // Navigation events bubble and cross shadow boundaries, so the frame hears them from any
  // depth.
  send(name, detail = {}) {
    this.dispatchEvent(new CustomEvent(name, { bubbles: true, composed: true, detail }));
  }
}

// A text that starts with an emoji, shown as written, with the emoji hidden from screen
// readers ("📦 Kendi Modların" is read as "Kendi Modların").
const LEADING_GLYPH = /^(\p{Extended_Pictographic}[\u{FE0F}\u{200D}\p{Extended_Pictographic}]*)(\s*)([\s\S]*)$/u;

export function glyphText(text) {
  const m = LEADING_GLYPH.exec(String(text));
  if (!m) return text;
  return html`<span aria-hidden="true">${m[1]}</span>${m[2]}${m[3]}`;
}

const escapeAttr = (v) => String(v).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');

// An icon node of the icon package as inline SVG.
export function icon(node, size = 20, extraClass = '') {
  const children = node
    .map(([tag, attrs]) => {
      const a = Object.entries(attrs)
        .map(([k, v]) => `${k}="${escapeAttr(v)}"`)
        .join(' ');
      return `<${tag} ${a}/>`;
    })
    .join('');
  return unsafeSVG(
    `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" class="${escapeAttr(extraClass)}" aria-hidden="true">${children}</svg>`,
  );
}
