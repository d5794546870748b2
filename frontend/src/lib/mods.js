// The mods screen's bulk switch and file-drop handling, apart from the element.

export const MODS_TEXT = {
  added: '✅ Mod eklendi!',
  removed: '🗑️ Mod kaldırıldı',
  allOn: '✅ Tüm modlar etkinleştirildi!',
  allOff: '⛔ Tüm modlar devre dışı bırakıldı!',
  selectAll: '✅ Hepsini Seç',
  deselectAll: '⛔ Hepsinin Seçimini Kaldır',
};

export function allEnabled(mods) {
  return mods.length > 0 && mods.every((m) => m.enabled);
}

// Switches every mod to one state, one call after another. Target: on, unless all are on.
// A call that fails outright stops the loop (and is thrown to the caller); a refusal does not.
export async function toggleAll(mods, toggle) {
  const target = !allEnabled(mods);
  for (const mod of mods) {
    if (Boolean(mod.enabled) === target) continue;
    await toggle(mod.fileName, target);
  }
  return { target, notice: target ? MODS_TEXT.allOn : MODS_TEXT.allOff };
}

// How a problem's level is shown: a mark for the eye and a word, so colour is never the only
// sign. Anything else is shown as a warning.
export const PROBLEM_LEVELS = {
  error: { mark: '⛔', word: 'Uyumsuz', tone: 'text-bad' },
  warning: { mark: '⚠️', word: 'Uyarı', tone: 'text-warn' },
};

export function levelOf(problem) {
  return PROBLEM_LEVELS[problem?.level] ?? PROBLEM_LEVELS.warning;
}

// The problems of a listing entry or an add result; anything malformed is left out.
export function problemsOf(entry) {
  const list = Array.isArray(entry?.problems) ? entry.problems : [];
  return list.filter((p) => p && typeof p.message === 'string' && p.message !== '');
}

// The name a mod is shown by: the one its jar declares, else its file name.
export function modName(mod) {
  return typeof mod?.name === 'string' && mod.name !== '' ? mod.name : String(mod?.fileName ?? '');
}

// The first problem among the mods just added, as "⚠️ <name>: <problem>"; "" when they have
// none. `listed` is the reloaded own-mods list, which knows the declared names.
export function problemNotice(added, listed) {
  for (const result of added) {
    const [first] = problemsOf(result);
    if (!first) continue;
    const mod = listed.find((m) => m.fileName === result.fileName) ?? result;
    return `${levelOf(first).mark} ${modName(mod)}: ${first.message}`;
  }
  return '';
}

// Installs dropped files in the order given; only ".jar" paths are tried. `added` holds the
// answers of the installs that succeeded.
export async function installDropped(paths, install) {
  let ok = 0;
  let failed = 0;
  const added = [];
  for (const path of paths) {
    if (!String(path).toLowerCase().endsWith('.jar')) {
      failed++;
      continue;
    }
    try {
      const result = await install(path);
      if (result?.success === true) {
        ok++;
        added.push(result);
      } else failed++;
    } catch {
      failed++;
    }
  }
  return { ok, failed, added, notice: ok > 0 ? `✅ ${ok} mod eklendi!` : '' };
}
