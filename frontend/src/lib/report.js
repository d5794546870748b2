// The diagnostic report as the player shares it ("key: value" lines) and as the settings
// screen shows it (a label and a value per row). Both write the home folder as "~", so neither
// a pasted report nor a screenshot carries the player's account name.

// The report as "key: value" lines, as the crash dialog and the troubleshooting tab copy it.
export function reportText(report) {
  const hide = masker(report);
  return Object.entries(report ?? {})
    .map(([k, v]) => `${k}: ${hide(v)}`)
    .join('\n');
}

const LABELS = {
  os: 'İşletim sistemi',
  arch: 'Mimari',
  numCPU: 'İşlemci çekirdeği',
  totalRAM_GB: 'Toplam bellek',
  ramAllocation: 'Oyuna ayrılan bellek',
  garbageCollector: 'Garbage Collector',
  jvmArgs: 'JVM argümanları',
  javaFound: 'Java bulundu',
  javaPath: 'Java yolu',
  javaNeedsRedownload: 'Java yeniden indirilecek',
  instanceExists: 'Oyun kurulu',
  modCount: 'Oyun klasöründeki modlar',
  userModsTotal: 'Kendi modlarınız',
  userModsEnabled: 'Açık kendi modlarınız',
  latestCrash: 'Son çökme',
};

// [label, value] per entry: the known ones in the order above (the backend sends its keys
// sorted by name), then the others under their own key.
export function reportRows(report) {
  const hide = masker(report);
  const known = Object.keys(LABELS);
  const rank = (k) => (known.includes(k) ? known.indexOf(k) : known.length);
  return Object.entries(report ?? {})
    .sort(([a], [b]) => rank(a) - rank(b))
    .map(([k, v]) => [LABELS[k] ?? k, readable(k, v, hide)]);
}

function readable(key, value, hide) {
  if (typeof value === 'boolean') return value ? 'Evet' : 'Hayır';
  if (typeof value === 'number') {
    if (key === 'totalRAM_GB') return `${value.toFixed(1)} GB`;
    if (key === 'ramAllocation') return `${value} GB`;
    return String(value);
  }
  if (value === '' || value === null || value === undefined) return key === 'latestCrash' ? 'Yok' : '—';
  return hide(value);
}

function masker(report) {
  const home = homeOf(report);
  return (v) => {
    let text = typeof v === 'string' ? v : JSON.stringify(v);
    if (home) text = text.split(home).join('~');
    return text.replace(/\/(?:home|Users)\/[^/\s]+/g, '~');
  };
}

// The data directory lies in the home folder's ".local/share"; the Java path shows where.
function homeOf(report) {
  const path = String(report?.javaPath ?? '');
  const at = path.indexOf('/.local/share/');
  return at > 0 ? path.slice(0, at) : '';
}

// The clipboard of the web view when it offers one, else the document's copy command.
export async function copyText(text) {
  if (navigator.clipboard?.writeText) {
    try {
      await navigator.clipboard.writeText(text);
      return;
    } catch {
      // An insecure origin or a refused permission: fall through to the copy command.
    }
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.append(area);
  area.select();
  const ok = document.execCommand('copy');
  area.remove();
  if (!ok) throw new Error('copy refused');
}

// What both "Raporu Kopyala" and "Kopyala" do: the report as it is now, copied as text.
// fetchReport asks the backend; the report is answered, so a screen can show what was copied.
export async function copyReport(fetchReport) {
  const report = await fetchReport();
  await copyText(reportText(report));
  return report;
}
