// Keyboard focus for dialogs: a dialog takes the focus when it opens, keeps Tab inside, and
// gives the focus back to where it was when it closes.

const FOCUSABLE =
  'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function focusables(root) {
  return [...root.querySelectorAll(FOCUSABLE)].filter((el) => !el.closest('[inert]'));
}

// Tab and Shift+Tab go round the dialog's own controls; with none, the focus stays on the box.
export function keepTabInside(event, root) {
  if (event.key !== 'Tab') return;
  const items = focusables(root);
  const active = document.activeElement;
  if (items.length === 0) {
    event.preventDefault();
    root.focus();
    return;
  }
  const first = items[0];
  const last = items[items.length - 1];
  if (event.shiftKey && (active === first || !root.contains(active))) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (active === last || !root.contains(active))) {
    event.preventDefault();
    first.focus();
  }
}

// Remembers the focused element and returns a function that focuses it again (or the
// fallback when it has left the page meanwhile).
export function rememberFocus(fallback = () => null) {
  const before = document.activeElement;
  return () => {
    const target =
      before && before !== document.body && before.isConnected && !before.closest('[inert]') ? before : fallback();
    target?.focus?.();
  };
}
