// What the page shows about the game, a launch, the update and the backend's messages. It
// lives with the root frame, so a screen switch never forgets a launch or a running game;
// the screens render from it and call its actions.
import { timeOfDay, loadingPercent } from '../lib/format.js';
import * as notice from '../lib/update-notice.js';

export const STATUS_LIMIT = 5;
export const STATUS_LIFETIME_MS = 8000;
export const MODAL_AUTO_CLOSE_MS = 3000;
// A second click of a double click must not land on the backdrop of the modal it opened.
export const BACKDROP_GRACE_MS = 400;

export const TEXT = {
  updateBusy: 'Güncelleme devam ediyor, lütfen bekleyin...',
  alreadyRunning: '⚠️ Oyun zaten çalışıyor',
  repairBusy: '⚠️ Onarım sürüyor, bitince tekrar deneyin',
  repairing: 'ONARILIYOR…',
  gameClosed: 'Oyun kapandı',
  play: 'HEMEN OYNA',
  launching: 'BAŞLATILIYOR…',
  inGame: 'OYUNDA',
};

const REPAIR_MODALS = new Set(['loading', 'success', 'error']);

export class FrameStore {
  constructor({ now = () => Date.now() } = {}) {
    this.now = now;
    this.listeners = new Set();
    this.statuses = [];
    this.modal = { open: false, type: 'loading', title: '', message: '', percent: null, openedAt: 0 };
    this.updateInProgress = false;
    this.game = { running: false, pid: null };
    // The launch in progress: its last step (title, message, percent), or null.
    this.launch = null;
    this.lastLaunch = null;
    // The repair in progress: its last step (title, message, percent), or null; and how the
    // last one ended (its answer, or { error } when the call failed) until the next one.
    this.repair = null;
    this.repairAnswer = null;
    // The page's own alert: "HATA: " + message, until the player dismisses it.
    this.alert = null;
    this.crashPending = false;
    // Own mods that keep the game from starting, as the backend listed them ("mod-check"):
    // { problems: [{fileName, modId, name, level, message}] }, until the player answers.
    this.modCheck = null;
    // The mods the last crash's evidence points at ("crash-suspects"), strongest first.
    this.suspects = [];
    this.notice = notice.initialNotice();
    this.timers = new Set();
    this.modalTimer = null;
    this.lastId = 0;
  }

  subscribe(fn) {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  changed() {
    for (const fn of [...this.listeners]) fn();
  }

  // Subscribes to the backend's events through `on` (the bridge's); returns the unsubscribe.
  attach(on) {
    const offs = [
      on('update-progress', (p) => this.updateProgress(p)),
      on('modal', (p) => this.showModal(p)),
      on('status', (p) => this.addStatus(p?.message, p?.type)),
      on('game-started', (p) => this.gameStarted(p)),
      on('game-exited', () => this.gameExited()),
      on('game-crashed', () => this.gameCrashed()),
      on('mod-check', (p) => this.modCheckArrived(p)),
      on('crash-suspects', (p) => this.suspectsArrived(p)),
    ];
    return () => offs.forEach((off) => off());
  }

  later(ms, fn) {
    const t = setTimeout(() => {
      this.timers.delete(t);
      fn();
    }, ms);
    this.timers.add(t);
    return t;
  }

  dispose() {
    for (const t of this.timers) clearTimeout(t);
    this.timers.clear();
  }

  addStatus(message, type) {
    // Ids are creation times in milliseconds; two messages in one millisecond stay apart.
    let id = this.now();
    if (id <= this.lastId) id = this.lastId + 1;
    this.lastId = id;
    const entry = { id, message: String(message ?? ''), type: type || 'info', time: timeOfDay(new Date()) };
    this.statuses = [...this.statuses, entry].slice(-STATUS_LIMIT);
    // The backend refused a launch the page believed it had started: nothing is starting.
    const refused = entry.message === TEXT.alreadyRunning || entry.message === TEXT.repairBusy;
    if (refused && this.launch?.pending) this.launch = null;
    this.later(STATUS_LIFETIME_MS, () => {
      if (!this.statuses.some((s) => s.id === id)) return;
      this.statuses = this.statuses.filter((s) => s.id !== id);
      this.changed();
    });
    this.changed();
  }

  showModal(payload) {
    const p = payload ?? {};
    const type = p.type || 'info';
    const message = String(p.message ?? '');
    const percent = type === 'loading' ? loadingPercent(p) : null;
    // A repair sends a launch's steps and a last modal; the steps show in its own bar, its
    // end in its answer, and the dashboard stays free.
    if (REPAIR_MODALS.has(type) && this.repairOwnsProgress()) {
      if (type === 'loading') this.repair = { title: p.title ?? '', message, percent };
      this.changed();
      return;
    }
    this.modal = { open: true, type, title: p.title ?? '', message, percent, openedAt: this.now() };
    if (type === 'loading') {
      this.updateInProgress = true;
      this.launch = { title: this.modal.title, message, percent, pending: false };
    } else if (type === 'success' || type === 'error') {
      if (!message.includes('yeniden başlatılıyor')) this.updateInProgress = false;
    }
    if (type === 'error') this.launch = null;
    if (type === 'error' && message) {
      this.alert = {
        title: this.modal.title,
        message: 'HATA: ' + message,
        crash: this.crashPending,
        suspects: this.crashPending ? this.suspects : [],
      };
      this.crashPending = false;
    }
    this.notice = notice.onModal(this.notice, p);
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
    this.changed();
  }

  closeModal() {
    if (!this.modal.open) return;
    this.modal = { ...this.modal, open: false };
    this.changed();
  }

  // A click beside the box; the first moments after it opened belong to the click that
  // opened it.
  backdropClicked() {
    if (this.now() - this.modal.openedAt < BACKDROP_GRACE_MS) return;
    this.closeModal();
  }

  // Escape: a loading modal stays, as a click inside it would.
  escapeModal() {
    if (this.modal.open && this.modal.type !== 'loading') this.closeModal();
  }

  dismissAlert() {
    if (!this.alert) return;
    this.alert = null;
    this.changed();
  }

  gameStarted(payload) {
    this.game = { running: true, pid: payload?.pid ?? null };
    this.launch = null;
    this.crashPending = false;
    this.addStatus('🎮 Oyun başlatıldı (PID: ' + payload?.pid + ')', 'success');
  }

  gameExited() {
    this.game = { running: false, pid: null };
    this.launch = null;
    this.addStatus(TEXT.gameClosed, 'info');
  }

  gameCrashed() {
    this.game = { running: false, pid: null };
    this.launch = null;
    // The crash's explanation follows as an error modal; its dialog offers the crash actions
    // and the suspects, which arrive in between.
    this.crashPending = true;
    this.suspects = [];
    this.changed();
  }

  // The launch ended before the game's start because of own mods: the loading modal goes and
  // the page shows the problems with the way out.
  modCheckArrived(payload) {
    const problems = Array.isArray(payload?.problems) ? payload.problems : [];
    this.launch = null;
    this.updateInProgress = false;
    this.modal = { ...this.modal, open: false };
    this.modCheck = {
      problems: problems.map((p) => ({
        fileName: String(p?.fileName ?? ''),
        name: String(p?.name || p?.fileName || ''),
        level: p?.level === 'error' ? 'error' : 'warning',
        message: String(p?.message ?? ''),
      })),
    };
    this.changed();
  }

  suspectsArrived(payload) {
    const list = Array.isArray(payload?.suspects) ? payload.suspects : [];
    this.suspects = list.map((s) => ({
      fileName: String(s?.fileName ?? ''),
      name: String(s?.name || s?.fileName || s?.modId || ''),
      ownMod: s?.ownMod === true,
      reason: String(s?.reason ?? ''),
    }));
    if (this.alert?.crash) this.alert = { ...this.alert, suspects: this.suspects };
    this.changed();
  }

  // The own mods whose errors stopped the start, each once.
  modCheckCulprits() {
    const files = (this.modCheck?.problems ?? []).filter((p) => p.level === 'error').map((p) => p.fileName);
    return [...new Set(files)].filter(Boolean);
  }

  dismissModCheck() {
    if (!this.modCheck) return;
    this.modCheck = null;
    this.changed();
  }

  // The two guards in front of every play action; true when the launch may go ahead.
  mayPlay() {
    if (this.updateInProgress) {
      this.addStatus(TEXT.updateBusy, 'warning');
      return false;
    }
    if (this.game.running) {
      this.addStatus(TEXT.alreadyRunning, 'warning');
      return false;
    }
    return true;
  }

  // The page asked for a launch (after the guards); it counts as starting until the backend
  // says otherwise.
  launchRequested({ username, password, playId }) {
    this.lastLaunch = { username, password, playId };
    this.launch = { title: '', message: '', percent: null, pending: true };
    this.changed();
  }

  launchFailed() {
    this.launch = null;
    this.changed();
  }

  // The game reads the settings and mods at its start: no profile changes them while a launch
  // (or anything else behind a loading modal), a repair or the game runs.
  profilesLocked() {
    return this.game.running || Boolean(this.launch) || this.repair !== null || this.updateInProgress;
  }

  repairStarted() {
    this.repair = { title: '', message: '', percent: null };
    this.repairAnswer = null;
    this.changed();
  }

  // The tab shows the answer; the status list tells a player who went elsewhere meanwhile.
  repairEnded(answer) {
    this.repair = null;
    this.repairAnswer = answer;
    if (answer?.error !== undefined) this.addStatus('Onarım yapılamadı: ' + answer.error, 'error');
    else if (answer?.message) this.addStatus(answer.message, answer.success === true ? 'success' : 'warning');
    else this.changed();
  }

  // A launch that has shown a step keeps its modals (the backend refuses the repair); a
  // press of play not yet refused does not take the repair's.
  repairOwnsProgress() {
    return this.repair !== null && !this.game.running && !(this.launch && !this.launch.pending);
  }

  // The strip's label for the work in progress: a launch's or a repair's, with its figure.
  progressLabel() {
    if (this.launch) return this.playButton().text;
    if (!this.repair) return '';
    const pct = this.repair.percent;
    return pct === null ? TEXT.repairing : `${TEXT.repairing} %${pct}`;
  }

  playButton() {
    if (this.game.running) return { text: TEXT.inGame, disabled: true };
    if (this.launch) {
      const pct = this.launch.percent;
      return { text: pct === null ? TEXT.launching : `${TEXT.launching} %${pct}`, disabled: false };
    }
    return { text: TEXT.play, disabled: false };
  }

  updateProgress(payload) {
    this.notice = notice.onUpdateProgress(this.notice, payload);
    this.changed();
  }

  updateChecked(answer) {
    this.notice = notice.onCheckAnswer(this.notice, answer);
    this.changed();
  }

  closeNotice() {
    this.notice = notice.hide(this.notice);
    this.changed();
  }

  restartPressed() {
    if (this.notice.restarting) return false;
    this.notice = notice.onRestartPressed(this.notice);
    this.changed();
    return true;
  }

  restartAnswered(refused) {
    this.notice = notice.onRestartAnswered(this.notice, refused);
    this.changed();
  }
}
