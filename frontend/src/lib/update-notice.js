// The self-update notice's state, kept by the root frame for the whole run.

export const UPDATE_TEXT = {
  title: 'Velmor Launcher Güncellemesi',
  restart: 'Yeniden Başlat ve Güncelle',
  restarting: 'Yeniden başlatılıyor...',
  failed: 'Hata oluştu. Lütfen manuel başlatın.',
};

export function initialNotice() {
  return { shown: false, text: '', percent: null, ready: false, restarting: false, dismissed: false, version: '' };
}

const VERSIONS = /v[\w.-]+ → v[\w.-]+/;

// "×" keeps the notice closed until the download is ready; the ready event shows it again.
export function onUpdateProgress(state, payload) {
  const p = payload ?? {};
  const becomesReady = p.ready === true && !state.ready;
  const dismissed = state.dismissed && !becomesReady;
  const next = { ...state, shown: !dismissed, dismissed };
  if (p.message) next.text = String(p.message);
  const versions = VERSIONS.exec(String(p.message ?? ''));
  if (versions && !state.version) next.version = versions[0];
  const percent = Number(p.percent);
  if (percent && !Number.isNaN(percent)) next.percent = percent;
  if (p.ready === true) next.ready = true;
  return next;
}

// The bar's width in percent: the last non-zero report, 10 before any.
export function barWidth(state) {
  const v = state.percent ?? 10;
  return Math.max(0, Math.min(100, v));
}

// The restart button is off from the press until the install's call answers, either way,
// or an error modal arrives: a double press never starts a second install, and after a
// failure the player can press again, whatever progress text came in meanwhile.
export function onRestartPressed(state) {
  return { ...state, text: UPDATE_TEXT.restarting, restarting: true };
}

// `refused`: the call itself failed, so no error modal of the install will follow.
export function onRestartAnswered(state, refused = false) {
  if (!state.restarting) return state;
  const text = refused && state.text === UPDATE_TEXT.restarting ? UPDATE_TEXT.failed : state.text;
  return { ...state, text, restarting: false };
}

export function onModal(state, payload) {
  const p = payload ?? {};
  if (p.type !== 'error' || !p.message) return state;
  if (state.text === UPDATE_TEXT.restarting) return { ...state, text: UPDATE_TEXT.failed, restarting: false };
  return state.restarting ? { ...state, restarting: false } : state;
}

// The check's answer names the new version when the progress has not yet.
export function onCheckAnswer(state, answer) {
  if (state.version || answer?.available !== true || !answer?.version) return state;
  return { ...state, version: 'v' + answer.version };
}

export function hide(state) {
  return { ...state, shown: false, dismissed: true };
}
