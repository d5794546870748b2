/*
 * Manages the player's own jars: a folder holds the files and a config file their on/off states,
 * both under folders_.root. The folder decides which mods exist; the config only adds a state, and
 * a jar without an entry counts as enabled. Adding a mod copies the jar in and then switches it
 * on, removing deletes the file and then its entry, and syncUserMods carries the result over to
 * the game's mods folder. Edits of the config run under modConfigMutex_ from read to write, so
 * that two of them cannot lose each other's change. The methods that answer with JSON report a
 * failure as success = false.
 */
#include "backend/mods/user_mods.h"

#include <algorithm>
#include <cerrno>
#include <map>

#include "backend/mods/mod_facts_view.h"
#include "backend/mods/packs.h"
#include "backend/play/game_instance.h"
#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "internal/env/env.h"

namespace velmor::backend {

namespace fs = std::filesystem;

void from_json(const base::Json& j, UserMod& m) {
  base::requireObject(j, "UserMod");
  base::readField(j, "fileName", m.FileName);
  base::readField(j, "enabled", m.Enabled);
  base::readField(j, "size", m.Size);
}

void from_json(const base::Json& j, ModConfig& c) {
  base::requireObject(j, "ModConfig");
  base::readField(j, "userMods", c.UserMods);
}

fs::path instanceModsDir(const env::Folders& folders) {
  return modsDirOf(gameInstanceDir(folders));
}

// Case-sensitive, and tests the very end of the name: "a.jar.disabled" does not match, which is
// how a switched-off mod drops out of the listings.
bool isModFileName(std::string_view name) {
  return name.ends_with(".jar");
}

// Turns a copy result into the text shown to the player, or nothing when the file is in place. A
// source that cannot be opened shows its cause, while a copy that breaks off shows a general text
// and puts the cause in the log. For both of these steps outcome.error must be set.
std::optional<std::string> droppedCopyFailure(const base::CopyOutcome& outcome,
                                              std::string_view what) {
  switch (outcome.step) {
    case base::CopyStep::kOpenSource:
      return "Dosya açılamadı: " + outcome.error->message();
    case base::CopyStep::kCreateDestination:
      return "Hedef dosya oluşturulamadı";
    case base::CopyStep::kCopy:
      VLOGF("Failed to copy {} file: {}", what, outcome.error->message());
      return "Dosya kopyalanamadı";
    // The file was already the one in the folder, so there is nothing to copy and nothing has
    // failed.
    case base::CopyStep::kSameFile:
    case base::CopyStep::kDone:
      break;
  }
  return std::nullopt;
}

// The first entry with the name decides. A jar put into the folder by hand has no entry and is
// therefore on until it is toggled.
bool isModEnabled(const std::vector<UserMod>& config, std::string_view fileName) {
  for (const auto& m : config) {
    if (m.FileName == fileName) return m.Enabled;
  }
  return true;
}

namespace {

// One jar as found on disk. The size stays 0 when it cannot be read; the file is still listed.
struct ModFile {
  std::string name;
  int64_t size = 0;
};

// The mod files of a folder in byte order of their names.
base::Result<std::vector<ModFile>> listModFiles(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    // A missing folder gets its own error kind, which syncUserMods takes as having nothing to
    // copy.
    return base::Error(
        "open " + folder.string() + ": " + ec.message(),
        ec == std::errc::no_such_file_or_directory ? base::kErrNotFound : base::kErrGeneric);
  }
  std::vector<ModFile> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return base::Error("read " + folder.string() + ": " + ec.message());
    std::string name = it->path().filename().string();
    std::error_code typeEc;
    if (it->is_directory(typeEc) || !isModFileName(name)) continue;
    std::error_code sizeEc;
    auto size = it->file_size(sizeEc);
    files.push_back({std::move(name), sizeEc ? 0 : static_cast<int64_t>(size)});
  }
  // A failed step can leave the iterator at its end, which finishes the loop before the test
  // inside it runs. Without this second test a partial listing would pass as complete.
  if (ec) return base::Error("read " + folder.string() + ": " + ec.message());
  // A directory listing has no fixed order, so sorting keeps the result stable. Capitals come
  // before small letters: "Z.jar" is listed ahead of "a.jar".
  std::sort(files.begin(), files.end(),
            [](const ModFile& a, const ModFile& b) { return a.name < b.name; });
  return files;
}

// The last element of a path the way the page and dialogs give it: trailing separators
// dropped; "." for an empty path.
std::string lastPathElement(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // The loop above stops at one character, so "/" and "//" both arrive here as "/" and stay
  // distinct from an empty path. "mods/a.jar/" has become "mods/a.jar" and yields "a.jar".
  if (path.empty()) return ".";
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

base::Json failure(std::string message) {
  return {{"success", false}, {"message", std::move(message)}};
}

// The index is a cache: a failure to keep it only costs a read next time.
void saveIndex(meta::ModFactsIndex& index) {
  if (base::Status st = index.save(); !st) VLOG("Failed to save the mod index:", st.error());
}

// Joins the files with their states. A config entry without a file is left out, and the size comes
// from disk, not from the config.
std::vector<UserMod> withStates(const std::vector<ModFile>& files,
                                const std::vector<UserMod>& config) {
  std::vector<UserMod> listing;
  listing.reserve(files.size());
  for (const auto& f : files) listing.push_back({f.name, isModEnabled(config, f.name), f.size});
  return listing;
}

base::Json withLabel(base::Json entry, const ModLabel& label) {
  entry["modId"] = label.modId;
  entry["name"] = label.name;
  entry["version"] = label.version;
  return entry;
}

}  // namespace

// The shell is held by reference and must outlive this object. packs_ is not set here, and the two
// methods that add files test it for null before using it.
UserMods::UserMods(env::Folders folders, ShellPort& shell)
    : folders_(std::move(folders)), shell_(shell) {}

// A config that is missing or cannot be read gives no entries, and by the rule in isModEnabled
// every jar then counts as enabled.
std::vector<UserMod> UserMods::configOrEmpty() {
  auto config = loadModConfig();
  return config ? std::move(*config) : std::vector<UserMod>{};
}

// A failure to create the folder is dropped here, so a caller that depends on it has to check for
// itself, as GetUserMods does.
fs::path UserMods::getUserModsDir() {
  fs::path dir = folders_.root / kUserModsFolderName;
  (void)base::makeDirs(dir);
  return dir;
}

// Takes no lock, which lets changeModConfig call it while it holds modConfigMutex_. Unlike the
// server's tracking list, a missing file is an error here, and callers choose what that means to
// them.
base::Result<std::vector<UserMod>> UserMods::loadModConfig() {
  auto text = base::readFile(folders_.root / kModConfigFileName);
  if (!text) return text.error();
  auto config = base::parseJsonAs<ModConfig>(*text);
  if (!config) return config.error();
  return std::move(config->UserMods);
}

// Takes no lock itself; the caller must hold modConfigMutex_.
base::Status UserMods::writeModConfig(const std::vector<UserMod>& mods) {
  return base::writeJsonFile(folders_.root / kModConfigFileName, base::OrderedJson(ModConfig{mods}),
                             -1, base::kFileMode);
}

// Replaces the whole list. The lock covers the write alone, so a list read earlier and saved
// through here overwrites changes made in between; use changeModConfig to edit entries.
base::Status UserMods::saveModConfig(const std::vector<UserMod>& mods) {
  std::lock_guard lock(modConfigMutex_);
  return writeModConfig(mods);
}

// Reads, edits and writes under one lock. The callback gets the load result with its error, so it
// decides what an unreadable config means, and returning nullopt leaves the file untouched with an
// OK status. It runs with the lock held, so it should not call saveModConfig, ToggleUserMod or
// another method that takes the same lock.
base::Status UserMods::changeModConfig(const ModConfigChange& change) {
  std::lock_guard lock(modConfigMutex_);
  std::optional<std::vector<UserMod>> changed = change(loadModConfig());
  if (!changed) return {};
  return writeModConfig(*changed);
}

base::Json UserMods::GetUserMods() {
  fs::path dir = getUserModsDir();
  if (!base::makeDirs(dir)) return failure("Failed to create user mods directory");
  auto config = configOrEmpty();
  auto files = listModFiles(dir);
  if (!files) return failure("Failed to read user mods directory");
  const std::vector<UserMod> listing = withStates(*files, config);
  // The index is loaded, filled while the reports are made, and then saved, so facts read from the
  // jars now can be reused by a later listing.
  auto index = meta::ModFactsIndex::load(folders_.root);
  auto reports = reportOwnMods(folders_, listing, index);
  saveIndex(index);
  base::Json list = base::Json::array();
  for (const UserMod& m : listing) {
    // A file gone since the listing has no report: shown by its name, with nothing found.
    auto it = reports.find(m.FileName);
    const OwnModReport report =
        it != reports.end() ? std::move(it->second) : OwnModReport{{"", m.FileName, ""}, {}};
    base::Json entry = withLabel(base::Json(m), report.label);
    entry["problems"] = problemsJson(report.problems);
    list.push_back(std::move(entry));
  }
  return {{"success", true}, {"userMods", std::move(list)}};
}

// Reports on the whole folder and picks out the one mod. When the folder cannot be listed the
// answer is an empty array, so the mod that was just added is still reported as added.
base::Json UserMods::problemsOfAdded(const std::string& fileName) {
  auto files = listModFiles(folders_.root / kUserModsFolderName);
  if (!files) return base::Json::array();
  auto index = meta::ModFactsIndex::load(folders_.root);
  auto reports = reportOwnMods(folders_, withStates(*files, configOrEmpty()), index);
  saveIndex(index);
  auto it = reports.find(fileName);
  return problemsJson(it != reports.end() ? it->second.problems : std::vector<ModIssue>{});
}

base::Json UserMods::GetModIcon(const std::string& fileName) {
  const base::Json none{{"success", false}};
  // The name is joined to the folder path below, so anything but a plain file name is refused
  // first.
  if (!base::isPlainFileName(fileName)) return none;
  const fs::path jar = folders_.root / kUserModsFolderName / fileName;
  std::error_code ec;
  // The overload with an error code gives false on a failure instead of throwing.
  if (!fs::is_regular_file(jar, ec)) return none;
  // Looked up, not saved: a save keeps only the jars looked up, and this is one of many.
  auto index = meta::ModFactsIndex::load(folders_.root);
  const meta::ModFacts facts = index.lookup(jar);
  if (!facts.zip || !facts.fabricMod || facts.metadata.iconPath.empty()) return none;
  auto png = meta::readModIcon(jar, facts.metadata.iconPath);
  if (!png) return none;
  return {{"success", true}, {"dataUrl", pngDataUrl(*png)}};
}

base::Json UserMods::GetServerMods() {
  const fs::path modsDir = instanceModsDir(folders_);
  auto files = listModFiles(modsDir);
  if (!files) return failure("Failed to read mods directory");
  const fs::path ownDir = folders_.root / kUserModsFolderName;
  auto index = meta::ModFactsIndex::load(folders_.root);
  // The index knows a jar by its file name, and a save keeps only what was looked up: the
  // own mods are looked up too, and a copy of one is read as the own file it came from, so
  // this listing and the own mods' one never push each other's jars out.
  auto own = listModFiles(ownDir);
  std::map<std::string, int64_t> ownSizes;
  // If the player's folder cannot be listed, the size map stays empty and each jar is read from
  // the game's folder.
  if (own) {
    for (const auto& f : *own) {
      (void)index.lookup(ownDir / f.name);
      ownSizes[f.name] = f.size;
    }
  }
  base::Json list = base::Json::array();
  for (const auto& f : *files) {
    auto mine = ownSizes.find(f.name);
    // A copy is recognised by name and size. With an own "a.jar" of 1000 bytes, a file of that
    // name and size in the game's folder is looked up in the player's folder; at 1200 bytes it is
    // looked up where it lies.
    const bool copy = mine != ownSizes.end() && mine->second == f.size;
    const ModLabel label = modLabel(f.name, index.lookup((copy ? ownDir : modsDir) / f.name));
    list.push_back(withLabel({{"fileName", f.name}, {"size", f.size}, {"locked", true}}, label));
  }
  saveIndex(index);
  return {{"success", true}, {"serverMods", std::move(list)}};
}

// Changes the config alone and does not check that the file exists; the game's folder follows at
// the next syncUserMods.
base::Json UserMods::ToggleUserMod(const std::string& fileName, bool enabled) {
  base::Status saved = changeModConfig([&](base::Result<std::vector<UserMod>> loaded) {
    // A config that does not load starts as an empty list, so the first toggle also creates the
    // file.
    std::vector<UserMod> config = loaded ? std::move(*loaded) : std::vector<UserMod>{};
    auto it = std::find_if(config.begin(), config.end(),
                           [&](const UserMod& m) { return m.FileName == fileName; });
    if (it != config.end()) {
      it->Enabled = enabled;
    } else {
      // The size is left at 0 because listings take it from the file on disk.
      config.push_back(UserMod{fileName, enabled, 0});
    }
    return std::optional(std::move(config));
  });
  if (!saved) {
    VLOG("Failed to save mod config:", saved.error());
    return failure("Failed to save mod config");
  }
  return {{"success", true}, {"message", "Mod toggled successfully"}};
}

base::Json UserMods::RemoveUserMod(const std::string& fileName) {
  // Joined and cleaned as text, so "/x.jar" and "x.jar/" name "x.jar" in the folder.
  const std::string dir = base::cleanPath(getUserModsDir().string());
  // The closing slash keeps a sibling folder from matching: with the folder "/d/mods", the name
  // "../mods2/x.jar" cleans to "/d/mods2/x.jar" and is refused. The root is special-cased because
  // "//" would match no cleaned path.
  const std::string prefix = dir == "/" ? dir : dir + "/";
  // An empty name cleans to the folder itself, which is shorter than the prefix, and so the folder
  // can never be the target.
  const std::string target = base::cleanPath(dir + "/" + fileName);
  // A NUL would cut the path short at the system call, past the check.
  if (fileName.find('\0') != std::string::npos || target.size() <= prefix.size() ||
      !target.starts_with(prefix)) {
    return failure("Invalid file path");
  }
  const std::string relative = target.substr(prefix.size());
  // No link on the way is followed: "linkdir/x.jar" never deletes a file elsewhere.
  if (base::Status st = base::removeBelow(dir, relative); !st) {
    VLOG("Failed to remove mod file:", st.error());
    return failure("Failed to remove mod file");
  }
  (void)changeModConfig([&](base::Result<std::vector<UserMod>> loaded) {
    // Reached only once the file is gone, so a failed removal keeps its entry. The result of the
    // write is ignored: an entry without a file does not show up in GetUserMods.
    std::vector<UserMod> config = loaded ? std::move(*loaded) : std::vector<UserMod>{};
    auto named = [&config](const std::string& name) {
      return std::find_if(config.begin(), config.end(),
                          [&](const UserMod& m) { return m.FileName == name; });
    };
    // The config may hold the name as it was passed or in its cleaned form. For "/x.jar" the first
    // search finds nothing and the second finds "x.jar".
    auto it = named(fileName);
    if (it == config.end()) it = named(relative);  // the entry of the file that was removed
    if (it != config.end()) config.erase(it);
    return std::optional(std::move(config));
  });
  return {{"success", true}, {"message", "Mod removed successfully"}};
}

base::Json UserMods::OpenModFilePicker() {
  auto chosen = shell_.openFileDialog(
      OpenFileOptions{"Mod Seç", {FileFilter{"Minecraft Mods (*.jar, *.zip)", "*.jar;*.zip"}}});
  if (!chosen) return failure("Failed to open file dialog: " + chosen.error().message());
  if (chosen->empty()) return failure("No file selected");
  // A ".zip" is handed over as a pack before the mods folder is touched.
  if (base::lowerAscii(*chosen).ends_with(".zip")) {
    return packs_ != nullptr ? packs_->addPack(*chosen)
                             : failure("Sadece .jar dosyaları yüklenebilir");
  }

  fs::path dir = folders_.root / kUserModsFolderName;
  if (!base::makeDirs(dir)) return failure("Failed to create user mods directory");
  const std::string name = lastPathElement(*chosen);
  if (chosen->find('\0') != std::string::npos) return failure("Failed to open source file");
  if (!base::isPlainFileName(name)) return failure("Failed to create destination file");

  auto outcome = base::copyFile(*chosen, dir / name);
  switch (outcome.step) {
    case base::CopyStep::kOpenSource:
      return failure("Failed to open source file");
    case base::CopyStep::kCreateDestination:
      return failure("Failed to create destination file");
    case base::CopyStep::kCopy:
      VLOG("Failed to copy mod file:", *outcome.error);
      return failure("Failed to copy file");
    // Picking a file that already lies in the folder is no failure; the mod is still switched on
    // below.
    case base::CopyStep::kSameFile:
      VLOGF("Mod already in the user mods folder: {}", name);
      break;
    case base::CopyStep::kDone:
      break;
  }
  (void)ToggleUserMod(name, true);
  // problemsOfAdded reads the config again, so it has to run after the toggle above in order to
  // see the new mod as enabled.
  return {{"success", true},
          {"message", "Mod added successfully"},
          {"fileName", name},
          {"kind", "mod"},
          {"problems", problemsOfAdded(name)}};
}

base::Json UserMods::InstallModFromPath(const std::string& path) {
  if (path.empty()) return failure("No file path provided");
  // Without a pack handler a ".zip" falls through to the next test and gets the message that only
  // ".jar" files can be added.
  if (packs_ != nullptr && base::lowerAscii(path).ends_with(".zip")) return packs_->addPack(path);
  if (!isModFileName(base::lowerAscii(path))) return failure("Sadece .jar dosyaları yüklenebilir");

  fs::path dir = folders_.root / kUserModsFolderName;
  if (!base::makeDirs(dir)) return failure("Failed to create user mods directory");
  // A NUL would end the path early at the system call and open some other file, so it is answered
  // with the text of an invalid argument instead.
  if (path.find('\0') != std::string::npos) {
    return failure("Dosya açılamadı: " + base::errnoText(EINVAL));
  }
  // The path is known to end in ".jar" by now, so this is never empty, "." or "..".
  const std::string name = lastPathElement(path);

  auto outcome = base::copyFile(path, dir / name);
  // Only a finished copy and a file that was already in place get past this point.
  if (auto failed = droppedCopyFailure(outcome, "mod")) return failure(*failed);
  if (outcome.step == base::CopyStep::kSameFile) {
    VLOGF("Mod already in the user mods folder: {}", name);
  }
  (void)ToggleUserMod(name, true);
  VLOGF("Mod installed via drag & drop: {}", name);
  return {{"success", true},
          {"message", "Mod başarıyla eklendi"},
          {"fileName", name},
          {"kind", "mod"},
          {"problems", problemsOfAdded(name)}};
}

// Works from the jars in the player's folder, so the game's copy of a mod that was removed there
// is not touched here. With its file and entry gone, that copy belongs to neither list, and the
// sweep in ServerMods switches it off.
base::Status UserMods::syncUserMods() {
  const fs::path userDir = getUserModsDir();
  const fs::path modsDir = instanceModsDir(folders_);
  auto config = configOrEmpty();
  auto files = listModFiles(userDir);
  if (!files) {
    // The folder was just created if possible, so this means it could not be made, and there is
    // nothing to copy.
    if (files.error().is(base::kErrNotFound)) return {};
    return files.error();
  }
  for (const auto& f : *files) {
    const fs::path target = modsDir / f.name;
    if (isModEnabled(config, f.name)) {
      auto outcome = base::copyFile(userDir / f.name, target);
      if (outcome.step == base::CopyStep::kOpenSource ||
          outcome.step == base::CopyStep::kCreateDestination) {
        // One jar that cannot be copied does not hold up the others, and the method still returns
        // success.
        continue;  // skipped silently
      }
      if (outcome.step == base::CopyStep::kCopy) {
        VLOGF("Failed to sync user mod {}: {}", f.name, *outcome.error);
        continue;
      }
      VLOGF("Synced user mod: {}", f.name);
    } else {
      // Switching a mod off keeps the player's own file and deletes only the copy in the game's
      // folder, so it can be switched on again later.
      std::error_code ec;
      fs::remove(target, ec);  // a missing copy is fine
      VLOGF("Removed disabled user mod: {}", f.name);
    }
  }
  return {};
}

}  // namespace velmor::backend
