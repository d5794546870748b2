/*
 * Loads and saves the launcher's JSON preference records and edits single lines of the game's
 * options file. A read goes from file text to a decoded record, and then the RAM bound is worked
 * out afresh from this machine's memory and the allocation is capped to it. The defaults are built
 * before the file is opened, so an error can travel together with a usable record. Saving answers
 * a small JSON object with a success flag and a message, while the underlying reason goes to the
 * log. The options functions share one line splitter and leave the lines they do not touch as they
 * were.
 */
#include "backend/settings/settings.h"

#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "base/os.h"

namespace velmor::backend {

void from_json(const base::Json& j, Settings& s) {
  base::requireObject(j, "Settings");
  base::readField(j, "ramAllocation", s.RamAllocation);
  base::readField(j, "maxRam", s.MaxRam);
}

// The key names must stay equal to those in the header's to_json: a missing key is no error, so a
// renamed one would quietly load as the field's empty value.
void from_json(const base::Json& j, ExtendedSettings& s) {
  base::requireObject(j, "ExtendedSettings");
  base::readField(j, "ramAllocation", s.RamAllocation);
  base::readField(j, "maxRam", s.MaxRam);
  base::readField(j, "garbageCollector", s.GarbageCollector);
  base::readField(j, "chunkDistance", s.ChunkDistance);
  base::readField(j, "vsync", s.VSync);
  base::readField(j, "fullscreen", s.Fullscreen);
  base::readField(j, "jvmArgs", s.JvmArgs);
  base::readField(j, "closeOnGameStart", s.CloseOnGameStart);
  base::readField(j, "windowWidth", s.WindowWidth);
  base::readField(j, "windowHeight", s.WindowHeight);
  base::readField(j, "theme", s.Theme);
}

int64_t deriveMaxRam(uint64_t totalBytes) {
  double gib = static_cast<double>(totalBytes);
  // Each factor is 1/1024, a power of two, so the scaling itself adds no rounding. For 15.5 GiB
  // the result is 15.5 * 0.75 = 11.625, truncated to 11.
  gib *= 0.0009765625;
  gib *= 0.0009765625;
  gib *= 0.0009765625;
  auto maxRam = static_cast<int64_t>(gib * 0.75);
  // A 2 GiB machine gives 1.5, truncated to 1, and is raised to 2 here.
  return maxRam < 2 ? 2 : maxRam;
}

ExtendedSettings defaultExtendedSettings(int64_t maxRam) {
  ExtendedSettings s;
  // With a bound of 3 the allocation is 3, so the defaults already satisfy the cap that the Get
  // operations apply to stored records.
  s.RamAllocation = maxRam < 4 ? maxRam : 4;
  s.MaxRam = maxRam;
  s.GarbageCollector = "G1GC";
  s.ChunkDistance = 12;
  s.VSync = true;
  s.Fullscreen = false;
  s.JvmArgs = std::string(kDefaultJvmArgs);
  s.CloseOnGameStart = false;
  s.WindowWidth = 1280;
  s.WindowHeight = 720;
  s.Theme = "dark";
  return s;
}

namespace {

// The stored record, or the error of reading or decoding; a missing file is nullopt with
// no error.
template <class T>
base::Result<std::optional<T>> readSettingsFile(const std::filesystem::path& path) {
  auto text = base::readFile(path);
  if (!text) {
    if (text.error().is(base::kErrNotFound)) return std::optional<T>();
    return text.error();
  }
  // Decoded into an all-empty record: a key missing from the file reads as zero.
  auto record = base::parseJsonAs<T>(*text);
  if (!record) return record.error();
  return std::optional<T>(std::move(*record));
}

template <class T>
base::Json writeSettingsFile(const std::filesystem::path& path, const T& settings) {
  std::string text;
  try {
    // The ordered JSON type keeps keys in the order to_json adds them. Conversion finishes before
    // the file is opened for writing, so a throw leaves the stored settings untouched.
    text = base::toJsonText(base::OrderedJson(settings));
  } catch (const base::OrderedJson::exception&) {
    return {{"success", false}, {"message", "Failed to marshal settings data"}};
  }
  if (auto st = base::writeFile(path, text, base::kFileMode); !st) {
    VLOG("Failed to save settings:", st.error());
    return {{"success", false}, {"message", "Failed to save settings"}};
  }
  return {{"success", true}, {"message", "Settings saved successfully"}};
}

// The corrected word does not contain the misspelled one, so a repaired string no longer matches
// and is not repaired again on the next read.
constexpr std::string_view kJvmTypo = "DisablcitGC";
constexpr std::string_view kJvmTypoFix = "DisableExplicitGC";

}  // namespace

SettingsStore::SettingsStore(std::filesystem::path dataDir) : dataDir_(std::move(dataDir)) {}

void SettingsStore::setMemoryProbe(std::function<uint64_t()> probe) {
  memoryProbe_ = std::move(probe);
}

int64_t SettingsStore::maxRam() const {
  // The probe is asked on every call and nothing is cached, so a newly set probe takes effect at
  // the next read.
  return deriveMaxRam(memoryProbe_ ? memoryProbe_() : base::totalPhysicalMemory());
}

base::WithError<Settings> SettingsStore::GetSettings() {
  const int64_t maxRam = this->maxRam();
  // Built ahead of the read because both early returns below hand it out.
  Settings defaults{maxRam < 4 ? maxRam : 4, maxRam};
  auto stored = readSettingsFile<Settings>(dataDir_ / kSettingsFileName);
  if (!stored) return {defaults, stored.error()};
  if (!stored->has_value()) return {defaults, std::nullopt};
  Settings s = **stored;
  // The stored bound is ignored. A file holding an allocation of 12, read on an 8 GiB machine,
  // comes back with MaxRam 6 and RamAllocation 6; the file itself is not rewritten.
  s.MaxRam = maxRam;
  if (s.RamAllocation > maxRam) s.RamAllocation = maxRam;
  return {s, std::nullopt};
}

base::Json SettingsStore::SaveSettings(Settings settings) {
  return writeSettingsFile(dataDir_ / kSettingsFileName, settings);
}

base::WithError<ExtendedSettings> SettingsStore::GetExtendedSettings() {
  const int64_t maxRam = this->maxRam();
  ExtendedSettings defaults = defaultExtendedSettings(maxRam);
  auto stored = readSettingsFile<ExtendedSettings>(dataDir_ / kExtendedSettingsFileName);
  if (!stored) return {defaults, stored.error()};
  if (!stored->has_value()) return {defaults, std::nullopt};

  ExtendedSettings s = **stored;
  s.MaxRam = maxRam;
  // No lower bound: a stored 0 or negative value comes back as it is.
  if (s.RamAllocation > maxRam) s.RamAllocation = maxRam;
  if (s.JvmArgs.empty()) s.JvmArgs = std::string(kDefaultJvmArgs);  // not written back
  // This repair is the one case where reading also writes. The record saved is the adjusted one,
  // so the fresh MaxRam and the capped allocation reach the file too.
  if (s.JvmArgs.find(kJvmTypo) != std::string::npos) {
    VLOG("Correcting typo in JVM arguments: DisablcitGC -> DisableExplicitGC");
    // Each replacement makes the string longer, so the search resumes just past the inserted word
    // and not at the old match's end.
    for (size_t pos = s.JvmArgs.find(kJvmTypo); pos != std::string::npos;
         pos = s.JvmArgs.find(kJvmTypo, pos + kJvmTypoFix.size())) {
      s.JvmArgs.replace(pos, kJvmTypo.size(), kJvmTypoFix);
    }
    (void)SaveExtendedSettings(s);
  }
  return {s, std::nullopt};
}

base::Json SettingsStore::SaveExtendedSettings(ExtendedSettings settings) {
  return writeSettingsFile(dataDir_ / kExtendedSettingsFileName, settings);
}

namespace {

// Split at every "\n": a final newline yields a last, empty line; "\r" stays in its line.
std::vector<std::string> optionLines(const std::string& content) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t nl = content.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(content.substr(start));
      break;
    }
    lines.push_back(content.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

}  // namespace

void setMinecraftOption(const std::filesystem::path& path, const std::string& key,
                        const std::string& value) {
  if (base::Status st = changeMinecraftOption(path, key, value); !st) {
    VLOG(st.error().message());
  }
}

base::Status changeMinecraftOption(const std::filesystem::path& path, const std::string& key,
                                   const std::string& value) {
  const std::string line = key + ":" + value;
  auto content = base::readFile(path);
  if (!content) {
    if (content.error().is(base::kErrNotFound)) {
      (void)base::writeFile(path, line + "\n", base::kFileMode);  // a failure is ignored
      return {};
    }
    return base::Error(fmt::format("Failed to read options.txt: {}", content.error()));
  }

  std::vector<std::string> lines = optionLines(*content);
  // The colon belongs to the prefix, so the key "fov" does not match a line such as
  // "fovEffectScale:1".
  const std::string prefix = key + ":";
  bool replaced = false;
  for (auto& l : lines) {
    if (l.starts_with(prefix)) {
      l = line;
      replaced = true;
      break;
    }
  }
  if (!replaced) lines.push_back(line);

  // Newlines go between lines only, which exactly undoes optionLines: a final newline was split
  // into a last empty line and comes back here.
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  if (auto st = base::writeFile(path, out, base::kFileMode); !st) {
    return base::Error(fmt::format("Failed to write options.txt: {}", st.error()));
  }
  return {};
}

base::Result<std::optional<std::string>> readMinecraftOption(const std::filesystem::path& path,
                                                             const std::string& key) {
  auto content = base::readFile(path);
  if (!content) {
    if (content.error().is(base::kErrNotFound)) return std::optional<std::string>{};
    return content.error();
  }
  const std::string prefix = key + ":";
  for (std::string& l : optionLines(*content)) {
    if (!l.starts_with(prefix)) continue;
    // Dropped before the value is cut out, so "lang:en\r" yields "en". A line with nothing after
    // the colon yields an empty string, which differs from the nullopt of a missing key.
    if (l.ends_with('\r')) l.pop_back();
    return std::optional<std::string>(l.substr(prefix.size()));
  }
  return std::optional<std::string>{};
}

}  // namespace velmor::backend
