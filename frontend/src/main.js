import './styles.css';
import './views/velmor-toasts.js';
import './views/velmor-app.js';

// No browser behaviours inside the launcher window: no context menu, no dragging out.
document.addEventListener('contextmenu', (e) => e.preventDefault());
document.addEventListener('dragstart', (e) => e.preventDefault());
// A file dropped on the window must never replace the page; the mods screen takes drops
// through the window's own file-drop hook.
document.addEventListener('dragover', (e) => e.preventDefault());
document.addEventListener('drop', (e) => e.preventDefault());
