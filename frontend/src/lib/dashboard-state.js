// The dashboard's live state: the status list, the modal, the busy flag and the game flags,
// with the timers that belong to them. The element renders it and calls `changed` hooks.
import { timeOfDay } from './format.js';

export const STATUS_LIMIT = 5;
export const STATUS_LIFETIME_MS = 8000;
export const MODAL_AUTO_CLOSE_MS = 3000;

export const TEXT = {
  updateBusy: 'Güncelleme devam ediyor, lütfen bekleyin...',
  alreadyRunning: '⚠️ Oyun zaten çalışıyor',
  gameClosed: 'Oyun kapandı',
};

export class DashboardState {
  constructor({ onChange = () => {}, now = () => Date.now() } = {}) {
    this.onChange = onChange;
    this.now = now;
    this.statuses = [];
    this.modal = { open: false, type: 'loading', title: '', message: '' };
    this.updateInProgress = false;
    this.gameRunning = false;
    this.gamePid = null;
    this.timers = new Set();
    this.modalTimer = null;
    this.lastId = 0;
  }

  later(ms, fn) {
    const t = setTimeout(() => {
      this.timers.delete(t);
      fn();
    }, ms);
    this.timers.add(t);
    return t;
  }

  // Ends every timer; the dashboard's state does not outlive it.
  dispose() {
    for (const t of this.timers) clearTimeout(t);
    this.timers.clear();
  }

  addStatus(message, type) {
    // Ids are creation times in milliseconds; two messages in one millisecond stay apart.
    let id = this.now();
    if (id <= this.lastId) id = this.lastId + 1;
    this.lastId = id;
    const entry = {
      id,
      message: String(message ?? ''),
      type: type || 'info',
      time: timeOfDay(new Date()),
    };
    this.statuses = [...this.statuses, entry].slice(-STATUS_LIMIT);
    this.later(STATUS_LIFETIME_MS, () => {
      if (!this.statuses.some((s) => s.id === id)) return;
      this.statuses = this.statuses.filter((s) => s.id !== id);
      this.onChange();
    });
    this.onChange();
  }

  showModal(payload) {
    const p = payload ?? {};
    const type = p.type || 'info';
    this.modal = { open: true, type, title: p.title ?? '', message: p.message ?? '' };
    if (type === 'loading') {
      this.updateInProgress = true;
    } else if (type === 'success' || type === 'error') {
      if (!String(p.message ?? '').includes('yeniden başlatılıyor')) this.updateInProgress = false;
    }
    // A newer modal owns the box: an earlier one's close timer must not close it.
    if (this.modalTimer) {
      clearTimeout(this.modalTimer);
      this.timers.delete(this.modalTimer);
      this.modalTimer = null;
    }
    if (p.autoClose !== false && type !== 'loading') {
      this.modalTimer = this.later(MODAL_AUTO_CLOSE_MS, () => {
        this.modalTimer = null;
        this.closeModal();
      });
    }
    this.onChange();
  }

  closeModal() {
    if (!this.modal.open) return;
    this.modal = { ...this.modal, open: false };
    this.onChange();
  }

  gameStarted(payload) {
    this.gameRunning = true;
    this.gamePid = payload?.pid ?? null;
    this.addStatus('🎮 Oyun başlatıldı (PID: ' + payload?.pid + ')', 'success');
  }

  gameExited() {
    this.gameRunning = false;
    this.gamePid = null;
    this.addStatus(TEXT.gameClosed, 'info');
  }

  gameCrashed() {
    this.gameRunning = false;
    this.gamePid = null;
    this.onChange();
  }

  // The two guards in front of every play action; true when the launch may go ahead.
  mayPlay() {
    if (this.updateInProgress) {
      this.addStatus(TEXT.updateBusy, 'warning');
      return false;
    }
    if (this.gameRunning) {
      this.addStatus(TEXT.alreadyRunning, 'warning');
      return false;
    }
    return true;
  }
}
