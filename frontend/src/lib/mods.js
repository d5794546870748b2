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

// Files a drop hands to the backend: mods, and packs (the backend tells which kind a ".zip" is).
export function droppable(path) {
  const name = String(path).toLowerCase();
  return name.endsWith('.jar') || name.endsWith('.zip');
}

// Installs dropped files in the order given; only ".jar" and ".zip" paths are tried. `added`
// holds the answers of the installs that succeeded.
export async function installDropped(paths, install) {
  let ok = 0;
  let failed = 0;
  const added = [];
  for (const path of paths) {
    if (!droppable(path)) {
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
  const packs = added.filter((r) => r?.kind === 'resourcepack' || r?.kind === 'shader').length;
  let notice = '';
  if (ok > 0)
    notice =
      packs === 0 ? `✅ ${ok} mod eklendi!` : packs === ok ? `✅ ${ok} paket eklendi!` : `✅ ${ok} dosya eklendi!`;
  return { ok, failed, added, notice };
}

export const PACKS_TEXT = {
  tab: '🎨 Paketler',
  resource: 'Kaynak Paketleri',
  shader: 'Gölgelendiriciler',
  empty: 'Henüz paket yok',
  emptyHint: 'Kaynak ve gölgelendirici paketlerini (.zip) buraya bırakın',
  removed: '🗑️ Paket kaldırıldı',
};

// The answer of GetPacks as two clean lists; anything malformed is left out.
export function packLists(answer) {
  const list = (v) =>
    Array.isArray(v) ? v.filter((p) => p && typeof p.fileName === 'string' && p.fileName !== '') : [];
  return { resourcePacks: list(answer?.resourcePacks), shaderPacks: list(answer?.shaderPacks) };
}

// A resource pack is shown by the name its pack.mcmeta gives, else its file name.
export function packName(pack) {
  return typeof pack?.name === 'string' && pack.name !== '' ? pack.name : String(pack?.fileName ?? '');
}
