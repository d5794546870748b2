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

// Installs dropped files in the order given; only ".jar" paths are tried.
export async function installDropped(paths, install) {
  let ok = 0;
  let failed = 0;
  for (const path of paths) {
    if (!String(path).toLowerCase().endsWith('.jar')) {
      failed++;
      continue;
    }
    try {
      const result = await install(path);
      if (result?.success === true) ok++;
      else failed++;
    } catch {
      failed++;
    }
  }
  return { ok, failed, notice: ok > 0 ? `✅ ${ok} mod eklendi!` : '' };
}
