/*
 * Sorts a dropped zip into resource pack or shader pack by its entry names, copies it into the
 * matching folder of the game instance, and lists, switches and removes the packs there. Packs
 * holds no list of its own: each call reads the folders and the two settings files again, so
 * changes made by the game or by hand show up. The calls that change a switch or remove a pack
 * first ask whether the game runs, then accept only a name found in a fresh listing of the folder,
 * and only then touch the settings. The helpers above the class read and rewrite one option of
 * "options.txt" and two keys of "iris.properties", and keep what else those files hold.
 */
#include "backend/mods/packs.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "backend/mods/user_mods.h"
#include "backend/play/game_instance.h"
#include "backend/settings/settings.h"
#include "base/archive.h"
#include "base/file_error.h"
#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "internal/meta/fabric/mod_facts.h"
#include "internal/meta/fabric/mod_facts_index.h"

namespace velmor::backend {

namespace fs = std::filesystem;

namespace {

// Large resource packs hold tens of thousands of textures; far more is no pack.
constexpr size_t kMaxPackEntries = 200000;
// Bounds how much of pack.mcmeta is read from the archive, since its declared size comes from the
// zip.
constexpr size_t kMaxMcmetaBytes = 64 * 1024;
// Used twice: componentText stops collecting once it is past this size, and resourcePackName clips
// the finished name to it. It counts bytes, so a name in non-Latin letters gets fewer characters.
constexpr size_t kMaxPackNameBytes = 200;

constexpr std::string_view kResourcePacksOption = "resourcePacks";
// The game puts this before packs that come from the resourcepacks folder; its built-in packs have
// other names. Listing and switching must go through packOption, or the comparison with the
// option's entries fails.
constexpr std::string_view kPackPrefix = "file/";
constexpr const char* kGameRunningMessage = "⚠️ Oyun çalışırken paketler değiştirilemez";
constexpr const char* kInvalidFileMessage = "Geçersiz dosya";
constexpr const char* kOnlyJarsMessage = "Sadece .jar dosyaları yüklenebilir";
constexpr const char* kIrisMissingWarning =
    "Gölgelendiriciler için Iris gerekli: Mod Bul sekmesinden Iris'i kurun.";

// The common shape of a refused call: "success" false and a text the user can read. Details that
// help only a maintainer go to the log instead.
base::Json failure(std::string message) {
  return {{"success", false}, {"message", std::move(message)}};
}

struct PackFile {
  std::string name;
  int64_t size = 0;
};

// The ".zip" files of a folder (no links, no folders) in byte order of their names; a
// missing folder is empty.
std::vector<PackFile> listPackFiles(const fs::path& folder) {
  std::vector<PackFile> files;
  std::error_code ec;
  // The error_code forms are used throughout, so a missing or unreadable folder gives a short or
  // empty list instead of an exception.
  fs::directory_iterator it(folder, ec);
  if (ec) return files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    std::error_code typeEc;
    // is_regular_file follows links, so a link to a regular file passes the first test; the second
    // one is needed to drop it.
    if (!it->is_regular_file(typeEc) || it->is_symlink(typeEc)) continue;
    if (!base::lowerAscii(name).ends_with(".zip")) continue;
    std::error_code sizeEc;
    auto size = it->file_size(sizeEc);
    // A file whose size can't be read is still listed, with size 0, so it can be switched or
    // removed.
    files.push_back({std::move(name), sizeEc ? 0 : static_cast<int64_t>(size)});
  }
  // Directory order is unspecified, so sorting keeps the list steady between calls. Byte order
  // puts "B.zip" before "a.zip".
  std::sort(files.begin(), files.end(),
            [](const PackFile& a, const PackFile& b) { return a.name < b.name; });
  return files;
}

// The gate for names from outside. They are compared with bare file names of the folder, so a name
// with a path separator or ".." matches nothing. The comparison is exact, including case.
bool listed(const std::vector<PackFile>& files, const std::string& name) {
  return std::any_of(files.begin(), files.end(), [&](const PackFile& f) { return f.name == name; });
}

// Minecraft's "§" formatting codes (the sign and the character after it) dropped.
std::string withoutFormatting(std::string_view text) {
  constexpr std::string_view kSection = "\xC2\xA7";
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text.substr(i).starts_with(kSection)) {
      // The sign is two bytes in UTF-8, and the character after it may be longer than one.
      // Continuation bytes (10xxxxxx) are skipped with it so that no half character is left. "§aMy
      // §lPack" becomes "My Pack"; a sign at the very end is simply dropped.
      i += kSection.size();
      if (i < text.size()) {
        // Skip one UTF-8 character.
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
      }
      continue;
    }
    out += text[i++];
  }
  return out;
}

// The plain text of a text component: a string, {"text", "extra"} or a list of them.
void componentText(const base::Json& c, std::string& out, int depth = 0) {
  // Both limits guard against a hostile or broken description: depth bounds the recursion, size
  // bounds the output. The size is tested only on entry, so one long string can still overshoot it
  // and the caller has to clip. Numbers, booleans and null add nothing.
  if (depth > 8 || out.size() > kMaxPackNameBytes) return;
  if (c.is_string()) {
    out += c.get<std::string>();
  } else if (c.is_array()) {
    for (const auto& part : c) componentText(part, out, depth + 1);
  } else if (c.is_object()) {
    if (auto t = c.find("text"); t != c.end()) componentText(*t, out, depth + 1);
    if (auto e = c.find("extra"); e != c.end()) componentText(*e, out, depth + 1);
  }
}

// Builds the entry the game's list uses, "file/a.zip" for "a.zip".
std::string packOption(std::string_view fileName) {
  return std::string(kPackPrefix) + std::string(fileName);
}

fs::path optionsFileOf(const env::Folders& folders) {
  return gameInstanceDir(folders) / "options.txt";
}

// The game's resource pack list; a missing option is an empty list, one that is no JSON
// list of strings an error (it is then left as it is).
base::Result<std::vector<std::string>> readPackOption(const fs::path& options) {
  // There are two layers here: an error means the option could not be read, an empty optional
  // means it is not set. Only the second may count as an empty list, because callers write back
  // what they get and would otherwise wipe the user's packs.
  auto value = readMinecraftOption(options, std::string(kResourcePacksOption));
  if (!value) return value.error();
  if (!value->has_value()) return std::vector<std::string>{};
  auto json = base::parseJson(**value);
  if (!json || !json->is_array()) return base::Error("resourcePacks is not a list");
  std::vector<std::string> packs;
  for (const auto& item : *json) {
    // One odd element fails the whole read. Skipping it would lose it at the next write.
    if (!item.is_string()) return base::Error("resourcePacks holds a value that is not a name");
    packs.push_back(item.get<std::string>());
  }
  return packs;
}

// Replaces the whole list, so the caller passes the complete list it read, with its change
// applied. The folder is made first, since the instance may not exist yet.
base::Status writePackOption(const fs::path& options, const std::vector<std::string>& packs) {
  if (base::Status st = base::makeDirs(options.parent_path()); !st) return st;
  // An indent of -1 keeps the JSON on one line, as options.txt holds one option per line. The
  // replace handler matters for file names that are not valid UTF-8: the default handler would
  // throw on them.
  const std::string text =
      base::Json(packs).dump(-1, ' ', false, base::Json::error_handler_t::replace);
  return changeMinecraftOption(options, std::string(kResourcePacksOption), text);
}

// --- "config/iris.properties": Java properties, read and written the way Iris stores them

// The key of a properties line, or nothing for a blank line, a comment or a continuation.
std::optional<std::string> propertyKey(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\f')) ++i;
  if (i == line.size() || line[i] == '#' || line[i] == '!') return std::nullopt;
  std::string key;
  for (; i < line.size(); ++i) {
    char ch = line[i];
    // An escaped character belongs to the key even if it is a separator: `a\=b=c` has the key
    // "a=b".
    if (ch == '\\' && i + 1 < line.size()) {
      key += line[++i];
      continue;
    }
    if (ch == '=' || ch == ':' || ch == ' ' || ch == '\t' || ch == '\f' || ch == '\r') break;
    key += ch;
  }
  return key;
}

// The value of a line whose key is known: separators skipped, escapes resolved (\uXXXX
// to UTF-8).
std::string propertyValue(std::string_view line) {
  // Finds the end of the key again by the same walk as propertyKey, stepping over escaped
  // characters. A backslash at the end of the line can push i past the size, so the loops after it
  // test with "<".
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\f')) ++i;
  for (; i < line.size(); ++i) {
    if (line[i] == '\\') {
      ++i;
      continue;
    }
    if (line[i] == '=' || line[i] == ':' || line[i] == ' ' || line[i] == '\t') break;
  }
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  // At most one '=' or ':' separates key and value, with blanks allowed on both sides. A second
  // one is part of the value: "k = = x" gives "= x".
  if (i < line.size() && (line[i] == '=' || line[i] == ':')) ++i;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  std::string out;
  std::u16string units;
  auto flushUnits = [&] {
    for (size_t k = 0; k < units.size(); ++k) {
      uint32_t cp = units[k];
      if (cp >= 0xD800 && cp < 0xDC00 && k + 1 < units.size() && units[k + 1] >= 0xDC00 &&
          units[k + 1] < 0xE000) {
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
        // ++k consumes the second half.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++k] - 0xDC00);
      }
      if (cp < 0x80) {
        out += static_cast<char>(cp);
      } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      }
    }
    units.clear();
  };
  for (; i < line.size(); ++i) {
    char ch = line[i];
    // splitLines cuts at '\n' only, so a file with CRLF ends leaves a '\r' here. Kept, it would
    // make "false\r" differ from "false" and a pack name differ from its file.
    if (ch == '\r' && i + 1 == line.size()) break;
    if (ch == '\\' && i + 1 < line.size()) {
      char next = line[++i];
      // i stands on the 'u', so the four digits are at i + 1 to i + 4 and the last of them must
      // still be inside the line.
      if (next == 'u' && i + 4 < line.size()) {
        uint32_t unit = 0;
        bool ok = true;
        for (size_t k = 1; k <= 4; ++k) {
          char h = line[i + k];
          unit <<= 4;
          if (h >= '0' && h <= '9') {
            unit |= static_cast<uint32_t>(h - '0');
          } else if (h >= 'a' && h <= 'f') {
            unit |= static_cast<uint32_t>(h - 'a' + 10);
          } else if (h >= 'A' && h <= 'F') {
            unit |= static_cast<uint32_t>(h - 'A' + 10);
          } else {
            ok = false;
          }
        }
        if (ok) {
          units += static_cast<char16_t>(unit);
          i += 4;
          continue;
        }
      }
      flushUnits();
      // Undoes the escapes that escapePropertyValue writes for '\\', '=', ':', '#', '!' and a
      // leading blank: the character after the backslash stands for itself.
      out += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
      continue;
    }
    flushUnits();
    out += ch;
  }
  flushUnits();
  return out;
}

// A value as Properties.store writes it: ISO 8859-1 text, so everything outside printable
// ASCII as \uXXXX, and the characters that mean something escaped.
std::string escapePropertyValue(std::string_view value) {
  std::string out;
  auto unit = [&out](uint32_t u) { out += fmt::format("\\u{:04X}", u); };
  for (size_t i = 0; i < value.size();) {
    auto b = static_cast<unsigned char>(value[i]);
    uint32_t cp = b;
    size_t len = 1;
    if (b >= 0xF0 && i + 3 < value.size()) {
      cp = ((b & 0x07u) << 18) | ((value[i + 1] & 0x3Fu) << 12) | ((value[i + 2] & 0x3Fu) << 6) |
           (value[i + 3] & 0x3Fu);
      len = 4;
    } else if (b >= 0xE0 && i + 2 < value.size()) {
      cp = ((b & 0x0Fu) << 12) | ((value[i + 1] & 0x3Fu) << 6) | (value[i + 2] & 0x3Fu);
      len = 3;
    } else if (b >= 0xC0 && i + 1 < value.size()) {
      cp = ((b & 0x1Fu) << 6) | (value[i + 1] & 0x3Fu);
      len = 2;
    }
    i += len;
    if (cp == '\\' || cp == '=' || cp == ':' || cp == '#' || cp == '!' ||
        (cp == ' ' && out.empty())) {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp >= 0x20 && cp < 0x7F) {
      out += static_cast<char>(cp);
    } else if (cp >= 0x10000) {
      // Splits a code point above U+FFFF into the pair that propertyValue joins: 0x1F600 - 0x10000
      // = 0xF600, which gives D800 + 3D and DC00 + 200.
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

// A final '\n' adds no empty last line, while blank lines in between are kept: "a\n\nb\n" gives
// "a", "" and "b". writeIris relies on this, since it ends each line with '\n' itself and would
// otherwise grow the file at each save.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

struct IrisChoice {
  std::string shaderPack;
  bool enabled = true;  // Iris's default when the key is missing
};

// The last value of each key counts, as Properties.load keeps it.
base::Result<IrisChoice> readIris(const fs::path& file) {
  IrisChoice choice;
  auto text = base::readFile(file);
  if (!text) {
    // No file means Iris has not stored anything yet, which is the default choice. Other errors
    // are passed on so that callers can tell "not set" from "not known".
    if (text.error().is(base::kErrNotFound)) return choice;
    return text.error();
  }
  for (const std::string& line : splitLines(*text)) {
    auto key = propertyKey(line);
    // key is an optional; for a comment or blank line it is empty and equals neither name.
    if (key == "shaderPack") choice.shaderPack = propertyValue(line);
    // Only the exact text "false" switches shaders off; other values leave them on.
    if (key == "enableShaders") choice.enabled = propertyValue(line) != "false";
  }
  return choice;
}

// Sets both keys: the first line of each replaced, later ones of the same key dropped (they
// would win when read), the rest kept; missing keys appended.
base::Status writeIris(const fs::path& file, const std::string& shaderPack, bool enabled) {
  std::string text;
  if (auto read = base::readFile(file); read) {
    text = std::move(*read);
  } else if (!read.error().is(base::kErrNotFound)) {
    return read.error();
  }
  const std::vector<std::pair<std::string, std::string>> wanted = {
      {"shaderPack", "shaderPack=" + escapePropertyValue(shaderPack)},
      {"enableShaders", std::string("enableShaders=") + (enabled ? "true" : "false")},
  };
  std::vector<bool> written(wanted.size(), false);
  std::string out;
  // With "c.zip" and true, the lines "shaderPack=a.zip", "#x", "shaderPack=b.zip" become
  // "shaderPack=c.zip", "#x", and "enableShaders=true" is appended after the loop.
  for (const std::string& line : splitLines(text)) {
    auto key = propertyKey(line);
    bool dropped = false;
    std::string replaced = line;
    for (size_t k = 0; k < wanted.size(); ++k) {
      if (key != wanted[k].first) continue;
      if (written[k]) {
        dropped = true;
      } else {
        replaced = wanted[k].second;
        written[k] = true;
      }
    }
    if (!dropped) out += replaced + "\n";
  }
  for (size_t k = 0; k < wanted.size(); ++k) {
    if (!written[k]) out += wanted[k].second + "\n";
  }
  if (base::Status st = base::makeDirs(file.parent_path()); !st) return st;
  return base::writeFile(file, out, base::kFileMode);
}

// Looks for the id "iris" or an alias of it in a mod and in the jars nested in it. A jar that is
// no Fabric mod ends its branch, and so does a depth above 4, which bounds the recursion.
bool declaresIris(const meta::ModFacts& facts, int depth = 0) {
  if (!facts.fabricMod || depth > 4) return false;
  const auto& m = facts.metadata;
  if (m.id == "iris" ||
      std::find(m.provides.begin(), m.provides.end(), "iris") != m.provides.end()) {
    return true;
  }
  return std::any_of(
      facts.nested.begin(), facts.nested.end(),
      [depth](const meta::NestedModJar& n) { return declaresIris(n.facts, depth + 1); });
}

// The names of the mod files in a folder, unsorted, since the caller only asks whether any of them
// fits. An unreadable folder counts as empty.
std::vector<std::string> jarNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code typeEc;
    std::string name = it->path().filename().string();
    if (it->is_regular_file(typeEc) && isModFileName(name)) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

base::Result<PackKind> packKindOf(const fs::path& zip) {
  bool fabricMod = false, mcmeta = false, shaders = false;
  size_t entries = 0;
  base::Status st = base::visitZipEntries(zip, [&](std::string_view name, bool regular) {
    // Returning false ends the visit. The count is then one above the limit, which is how the
    // check below tells a stop here from a normal end; without it an oversized archive would be
    // judged by its first entries.
    if (++entries > kMaxPackEntries) return false;
    if (name == "fabric.mod.json") {
      fabricMod = true;
      // One fabric.mod.json settles the answer, so the remaining entries need no look.
      return false;
    }
    if (name == "pack.mcmeta" && regular) mcmeta = true;
    if (name.starts_with("shaders/")) shaders = true;
    return true;
  });
  if (!st) return st.error();
  if (entries > kMaxPackEntries) return base::Error("too many entries in " + zip.string());
  if (fabricMod) return PackKind::kNeither;
  // Shaders are tested before pack.mcmeta because a shader pack may carry both.
  if (shaders) return PackKind::kShader;
  if (mcmeta) return PackKind::kResource;
  return PackKind::kNeither;
}

// Each missing or malformed step on the way to the description ends in the fallback, so a damaged
// pack still shows up in the list under a usable name.
std::string resourcePackName(const fs::path& zip, const std::string& fallback) {
  auto mcmeta = base::readZipEntry(zip, "pack.mcmeta", kMaxMcmetaBytes);
  if (!mcmeta || !mcmeta->has_value()) return fallback;
  auto json = base::parseJson(**mcmeta);
  if (!json || !json->is_object()) return fallback;
  auto pack = json->find("pack");
  if (pack == json->end() || !pack->is_object()) return fallback;
  auto description = pack->find("description");
  if (description == pack->end()) return fallback;
  std::string text;
  componentText(*description, text);
  // The codes go first, then the outer blanks: "§7 Foo" leaves " Foo", whose blank appears only
  // once the code is gone. A description made of codes alone ends up empty and takes the fallback.
  text = std::string(base::trimSpace(withoutFormatting(text)));
  // One line for the list.
  std::replace(text.begin(), text.end(), '\n', ' ');
  if (text.empty()) return fallback;
  if (text.size() > kMaxPackNameBytes) text = base::clipText(text, kMaxPackNameBytes);
  return text;
}

// An empty gameRunning is allowed and counts as "not running"; the methods test the function
// before they call it.
Packs::Packs(env::Folders folders, std::function<bool()> gameRunning)
    : folders_(std::move(folders)), gameRunning_(std::move(gameRunning)) {}

fs::path Packs::resourcePacksDir() const {
  return gameInstanceDir(folders_) / kResourcePacksFolderName;
}

fs::path Packs::shaderPacksDir() const {
  return gameInstanceDir(folders_) / kShaderPacksFolderName;
}

base::Json Packs::addPack(const std::string& path) {
  // A NUL would end the path early in the system calls, so a different file than the one named
  // would be opened.
  if (path.find('\0') != std::string::npos) {
    return failure("Dosya açılamadı: " + base::errnoText(EINVAL));
  }
  // A FIFO or a device is refused before the archive reader would wait on it.
  if (auto in = base::InputFile::openRegular(path); !in) {
    return failure("Dosya açılamadı: " + in.error().message());
  }
  auto kind = packKindOf(path);
  // An unreadable archive and a zip that is no pack get the same answer; the cause of the first is
  // kept in the log only.
  if (!kind) VLOGF("Not a pack: {}", kind.error());
  if (!kind || *kind == PackKind::kNeither) return failure(kOnlyJarsMessage);

  const bool resource = *kind == PackKind::kResource;
  const fs::path dir = resource ? resourcePacksDir() : shaderPacksDir();
  if (!base::makeDirs(dir)) return failure("Hedef dosya oluşturulamadı");
  const std::string name = fs::path(path).filename().string();
  // Only the last part of the path is used as the target name, and it must be a plain file name,
  // since it is joined to the pack folder. Paths such as "/" or "x/.." have no such last part.
  if (!base::isPlainFileName(name)) return failure("Hedef dosya oluşturulamadı");
  if (auto failed = droppedCopyFailure(base::copyFile(path, dir / name), "pack")) {
    return failure(*failed);
  }
  // Only the file is copied; neither settings file is changed, so switching the pack on is a
  // separate call.
  VLOGF("Pack added: {}", name);
  return {{"success", true},
          {"message", resource ? "Kaynak paketi eklendi" : "Gölgelendirici paketi eklendi"},
          {"fileName", name},
          {"kind", resource ? "resourcepack" : "shader"}};
}

base::Json Packs::GetPacks() {
  std::vector<std::string> enabled;
  // The listing goes on when a settings file can't be read: the packs are then shown as switched
  // off.
  if (auto option = readPackOption(optionsFileOf(folders_)); option) enabled = std::move(*option);
  IrisChoice iris;
  if (auto read = readIris(gameInstanceDir(folders_) / kIrisPropertiesPath); read) iris = *read;

  base::Json resource = base::Json::array();
  for (const PackFile& f : listPackFiles(resourcePacksDir())) {
    const bool on = std::find(enabled.begin(), enabled.end(), packOption(f.name)) != enabled.end();
    resource.push_back({{"fileName", f.name},
                        {"name", resourcePackName(resourcePacksDir() / f.name, f.name)},
                        {"size", f.size},
                        {"enabled", on}});
  }
  base::Json shader = base::Json::array();
  for (const PackFile& f : listPackFiles(shaderPacksDir())) {
    shader.push_back({{"fileName", f.name},
                      {"size", f.size},
                      {"active", iris.enabled && iris.shaderPack == f.name}});
  }
  return {{"success", true},
          {"resourcePacks", std::move(resource)},
          {"shaderPacks", std::move(shader)}};
}

base::Json Packs::SetResourcePackEnabled(const std::string& fileName, bool enabled) {
  if (gameRunning_ && gameRunning_()) return failure(kGameRunningMessage);
  if (!listed(listPackFiles(resourcePacksDir()), fileName)) return failure(kInvalidFileMessage);
  const fs::path options = optionsFileOf(folders_);
  auto packs = readPackOption(options);
  if (!packs) {
    VLOGF("Failed to read the resource pack option: {}", packs.error());
    return failure("Oyun ayarları okunamadı");
  }
  const std::string entry = packOption(fileName);
  // Erasing first makes the call repeatable without duplicates. It also moves a pack that was
  // already on to the top: enabling "a.zip" in ["vanilla", "file/a.zip", "file/b.zip"] gives
  // ["vanilla", "file/b.zip", "file/a.zip"].
  std::erase(*packs, entry);
  // The game draws the last pack of the list on top of the others.
  if (enabled) packs->push_back(entry);
  if (base::Status st = writePackOption(options, *packs); !st) {
    VLOG(st.error().message());
    return failure("Oyun ayarları kaydedilemedi");
  }
  return {{"success", true},
          {"message", enabled ? "Kaynak paketi açıldı" : "Kaynak paketi kapatıldı"}};
}

// Checks two folders by different rules: the user's own jars count only when the mod config has
// them enabled, the jars in the instance's mods folder count by being there.
bool Packs::irisPresent() {
  // Looked up, not saved: the mod listings keep the index for their folders.
  auto index = meta::ModFactsIndex::load(folders_.root);
  const fs::path ownDir = folders_.root / kUserModsFolderName;
  std::vector<UserMod> config;
  if (auto text = base::readFile(folders_.root / kModConfigFileName); text) {
    if (auto parsed = base::parseJsonAs<ModConfig>(*text); parsed) config = parsed->UserMods;
  }
  for (const std::string& name : jarNames(ownDir)) {
    if (isModEnabled(config, name) && declaresIris(index.lookup(ownDir / name))) return true;
  }
  const fs::path modsDir = instanceModsDir(folders_);
  for (const std::string& name : jarNames(modsDir)) {
    if (declaresIris(index.lookup(modsDir / name))) return true;
  }
  return false;
}

base::Json Packs::SetShaderPack(const std::string& fileName) {
  if (gameRunning_ && gameRunning_()) return failure(kGameRunningMessage);
  if (!fileName.empty() && !listed(listPackFiles(shaderPacksDir()), fileName)) {
    return failure(kInvalidFileMessage);
  }
  const fs::path file = gameInstanceDir(folders_) / kIrisPropertiesPath;
  // An empty name clears the pack and writes enableShaders=false in one go; a real name switches
  // shaders on as well, even if they were off before.
  if (base::Status st = writeIris(file, fileName, !fileName.empty()); !st) {
    VLOGF("Failed to write iris.properties: {}", st.error());
    return failure("Gölgelendirici ayarı kaydedilemedi");
  }
  base::Json answer = {
      {"success", true},
      {"message", fileName.empty() ? "Gölgelendiriciler kapatıldı" : "Gölgelendirici seçildi"}};
  // Checked after saving, because a missing Iris does not undo the choice: the call succeeds and
  // the setting waits until Iris is installed.
  if (!fileName.empty() && !irisPresent()) answer["warning"] = kIrisMissingWarning;
  return answer;
}

base::Json Packs::RemovePack(const std::string& kind, const std::string& fileName) {
  const bool resource = kind == "resourcepack";
  if (!resource && kind != "shader") return failure("Geçersiz paket türü");
  if (gameRunning_ && gameRunning_()) return failure(kGameRunningMessage);
  const fs::path dir = resource ? resourcePacksDir() : shaderPacksDir();
  if (!listed(listPackFiles(dir), fileName)) return failure(kInvalidFileMessage);

  // The setting first: a pack that stays switched on after a failure is worse than one that
  // stays on disk.
  if (resource) {
    const fs::path options = optionsFileOf(folders_);
    auto packs = readPackOption(options);
    // Writes only if the pack was in the list. An option that can't be read does not block the
    // removal; it is left alone.
    if (packs && std::erase(*packs, packOption(fileName)) > 0) {
      if (base::Status st = writePackOption(options, *packs); !st) {
        VLOG(st.error().message());
        return failure("Oyun ayarları kaydedilemedi");
      }
    }
  } else {
    const fs::path file = gameInstanceDir(folders_) / kIrisPropertiesPath;
    auto iris = readIris(file);
    // The name is compared whether or not shaders are on, so a switched-off choice of this pack is
    // cleared too. Another chosen pack stays untouched.
    if (iris && iris->shaderPack == fileName) {
      if (base::Status st = writeIris(file, "", false); !st) {
        VLOGF("Failed to write iris.properties: {}", st.error());
        return failure("Gölgelendirici ayarı kaydedilemedi");
      }
    }
  }
  // If this fails, the setting has already been saved: the pack is off but still listed, and the
  // call can be repeated.
  if (base::Status st = base::removeBelow(dir, fileName); !st) {
    VLOGF("Failed to remove pack: {}", st.error());
    return failure("Paket silinemedi");
  }
  return {{"success", true}, {"message", "Paket silindi"}};
}

}  // namespace velmor::backend
