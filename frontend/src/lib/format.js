// Small text helpers shared by the screens.

export function sizeText(bytes) {
  const n = Number(bytes) || 0;
  if (n <= 0) return '0 B';
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}

// Two-digit hours, minutes and seconds, as a Turkish clock shows them (14:03:27).
export function timeOfDay(date) {
  const two = (v) => String(v).padStart(2, '0');
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}

// Where a news card leads on the web site.
export function newsLink(webSiteBaseUrl, item) {
  if (item?.slug) return `${webSiteBaseUrl}/blog/posts/${item.slug}/`;
  const id = Number(item?.id ?? 0);
  if (id !== 0 && !Number.isNaN(id)) return `${webSiteBaseUrl}/haber-detay/${item.id}`;
  return `${webSiteBaseUrl}/haberler`;
}

// The share of a long step that a loading message reports: "(3/12)" or "% 42"; null when
// the message carries none.
export function progressOf(message) {
  const text = String(message ?? '');
  const count = /\((\d+)\/(\d+)\)/.exec(text);
  if (count && Number(count[2]) > 0) {
    return Math.min(100, Math.round((Number(count[1]) / Number(count[2])) * 100));
  }
  const percent = /%\s?(\d{1,3})\b|\b(\d{1,3})\s?%/.exec(text);
  if (percent) return Math.min(100, Number(percent[1] ?? percent[2]));
  return null;
}

// A loading modal's figure: a launch sends its one figure as "percent"; other loading
// modals tell it in their text, if at all.
export function loadingPercent(payload) {
  const value = payload?.percent;
  if (typeof value === 'number' && Number.isFinite(value)) {
    return Math.max(0, Math.min(100, Math.round(value)));
  }
  return progressOf(payload?.message);
}
