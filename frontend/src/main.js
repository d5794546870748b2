import './styles.css';
import './views/velmor-toasts.js';
import './views/velmor-app.js';

// No browser behaviours inside the launcher window: no context menu, no dragging out.
document.addEventListener('contextmenu', (e) => e.preventDefault());
document.addEventListener('dragstart', (e) => e.preventDefault());
