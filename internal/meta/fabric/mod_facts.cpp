#include "internal/meta/fabric/mod_facts.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>

#include "base/files.h"
#include "base/text.h"

namespace velmor::meta {
namespace {

namespace fs = std::filesystem;

constexpr size_t kJarBlockSize = 64 * 1024;
constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

struct JarArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using JarArchivePtr = std::unique_ptr<archive, JarArchiveFree>;

std::string jarArchiveText(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unreadable zip archive";
}

std::string jarText(std::string_view text) {
  return base::quote(base::clipText(text, 200));
}

uint64_t littleEndian(std::string_view s, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = width; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// A jar on disk or one held in memory (a nested jar), opened afresh for every pass.
class JarSource {
 public:
  explicit JarSource(const fs::path& file) : file_(&file) {}
  explicit JarSource(std::string_view bytes) : bytes_(bytes) {}

  // The central directory names every entry, also those written with data descriptors.
  base::Result<JarArchivePtr> open() const {
    JarArchivePtr a(archive_read_new());
    if (!a) return base::Error("out of memory");
    archive_read_support_format_zip_seekable(a.get());
    int rc = file_ != nullptr ? archive_read_open_filename(a.get(), file_->c_str(), kJarBlockSize)
                              : archive_read_open_memory(a.get(), bytes_.data(), bytes_.size());
    if (rc != ARCHIVE_OK) return base::Error(jarArchiveText(a.get()));
    return a;
  }

  // How many entries the end record declares, read before the reader loads the whole
  // central directory into memory; nullopt when it cannot tell.
  std::optional<uint64_t> declaredEntries() const {
    std::string tail;
    uint64_t size = 0;
    if (file_ != nullptr) {
      auto facts = base::fileFacts(*file_);
      if (!facts) return std::nullopt;
      size = static_cast<uint64_t>(facts->size);
    } else {
      size = bytes_.size();
    }
    // The end record (22 bytes) with at most a 64 KB comment after it.
    const uint64_t tailSize = std::min<uint64_t>(size, 22 + 65535);
    auto tailBytes = readAt(size - tailSize, tailSize);
    if (!tailBytes || tailBytes->size() < 22) return std::nullopt;
    tail = std::move(*tailBytes);
    for (size_t at = tail.size() - 22 + 1; at-- > 0;) {
      if (littleEndian(tail, at, 4) != 0x06054b50) continue;
      uint64_t count = littleEndian(tail, at + 10, 2);
      if (count != 0xffff || at < 20) return count;
      // Zip64: the locator just before the end record points at the zip64 end record.
      if (littleEndian(tail, at - 20, 4) != 0x07064b50) return count;
      auto record = readAt(littleEndian(tail, at - 20 + 8, 8), 40);
      if (!record || record->size() < 40 || littleEndian(*record, 0, 4) != 0x06064b50) {
        return count;
      }
      return littleEndian(*record, 32, 8);
    }
    return std::nullopt;
  }

 private:
  std::optional<std::string> readAt(uint64_t offset, uint64_t length) const {
    if (file_ == nullptr) {
      if (offset > bytes_.size()) return std::nullopt;
      return std::string(bytes_.substr(offset, length));
    }
    auto in = base::InputFile::open(*file_);
    if (!in || !in->seek(static_cast<int64_t>(offset))) return std::nullopt;
    auto data = in->readUpTo(length);
    if (!data) return std::nullopt;
    return std::move(*data);
  }

  const fs::path* file_ = nullptr;
  std::string_view bytes_;
};

// One pass over the entries of an opened jar.
class EntryWalk {
 public:
  explicit EntryWalk(JarArchivePtr a) : a_(std::move(a)) {}

  // The next entry's name; nullopt at the end.
  base::Result<std::optional<std::string_view>> next() {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(a_.get(), &entry);
    if (rc == ARCHIVE_EOF) return std::optional<std::string_view>();
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return base::Error(jarArchiveText(a_.get()));
    const char* name = archive_entry_pathname(entry);
    return std::optional<std::string_view>(name != nullptr ? name : "");
  }

  // Up to `limit` bytes of the current entry; `more` tells whether the entry goes on.
  base::Result<std::string> read(size_t limit, bool& more) {
    std::string out;
    more = false;
    char buffer[16 * 1024];
    while (out.size() <= limit) {
      size_t want = std::min(sizeof buffer, limit + 1 - out.size());
      la_ssize_t n = archive_read_data(a_.get(), buffer, want);
      if (n < 0) return base::Error(jarArchiveText(a_.get()));
      if (n == 0) return out;
      out.append(buffer, static_cast<size_t>(n));
    }
    out.resize(limit);
    more = true;
    return out;
  }

 private:
  JarArchivePtr a_;
};

struct Reading {
  const ModReadLimits& limits;
  size_t inflated = 0;
  std::vector<std::string> enclosingIds;  // ids of the jars around the one being read

  size_t budget() const { return limits.maxInflated - std::min(inflated, limits.maxInflated); }
};

// Whether the bytes are UTF-8 as JSON text needs it (no overlong forms, no surrogates):
// facts are stored as JSON.
bool isUtf8(std::string_view s) {
  auto byte = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  for (size_t i = 0; i < s.size();) {
    const unsigned c = byte(i);
    unsigned lo = 0x80, hi = 0xbf;
    size_t more = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xc2 && c <= 0xdf) {
      more = 1;
    } else if (c >= 0xe0 && c <= 0xef) {
      more = 2;
      if (c == 0xe0) lo = 0xa0;
      if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      more = 3;
      if (c == 0xf0) lo = 0x90;
      if (c == 0xf4) hi = 0x8f;
    } else {
      return false;
    }
    if (byte(i + 1) < lo || byte(i + 1) > hi) return false;
    for (size_t k = 2; k <= more; ++k) {
      if ((byte(i + k) & 0xc0) != 0x80) return false;
    }
    i += more + 1;
  }
  return true;
}

void addProblem(ModFacts& facts, ModProblemKind kind, std::string detail) {
  if (!isUtf8(detail)) detail = base::quote(detail);
  facts.problems.push_back({kind, std::move(detail)});
}

// Classes the runtime loads from this jar: not the ones of other Java versions in a
// multi-release jar (META-INF/versions/) and not the module descriptor.
bool isCheckedClass(std::string_view name) {
  return name.ends_with(".class") && !name.starts_with("META-INF/") &&
         !name.ends_with("module-info.class");
}

ModFacts readJar(const JarSource& source, int depth, Reading& reading);

// What the first pass leaves for the second.
struct FirstPass {
  std::unordered_set<std::string> names;
  std::vector<std::string> firstClasses;
  bool complete = false;
};

FirstPass listEntries(EntryWalk& walk, ModFacts& facts, Reading& reading) {
  const ModReadLimits& limits = reading.limits;
  FirstPass pass;
  for (size_t count = 0;;) {
    auto next = walk.next();
    if (!next) {
      addProblem(facts, ModProblemKind::kUnreadable, next.error().message());
      return pass;
    }
    if (!*next) break;
    if (++count > limits.maxEntries) {
      addProblem(facts, ModProblemKind::kTooManyEntries,
                 fmt::format("more than {} entries", limits.maxEntries));
      return pass;
    }
    std::string_view name = **next;
    if (name.size() > limits.maxEntryName) {
      addProblem(facts, ModProblemKind::kNameTooLong,
                 fmt::format("an entry name of {} bytes", name.size()));
      return pass;
    }
    if (name == "fabric.mod.json" && !facts.fabricMod) {
      facts.fabricMod = true;
      bool more = false;
      auto text = walk.read(std::min(limits.maxMetadata, reading.budget()), more);
      if (!text) {
        addProblem(facts, ModProblemKind::kUnreadable,
                   fmt::format("fabric.mod.json: {}", text.error().message()));
        return pass;
      }
      reading.inflated += text->size();
      if (more) {
        addProblem(facts, ModProblemKind::kMetadataTooLarge,
                   fmt::format("fabric.mod.json is larger than {} bytes", text->size()));
        return pass;
      }
      facts.metadata = parseModMetadata(*text);
      // The JSON parser's message shows the bytes it stopped at.
      if (auto& p = facts.metadata.problem; p && !isUtf8(p->detail))
        p->detail = base::quote(p->detail);
    } else if (name == "META-INF/mods.toml") {
      facts.forgeMod = true;
    } else if (name == "META-INF/neoforge.mods.toml") {
      facts.neoForgeMod = true;
    } else if (name == "pack.mcmeta") {
      facts.resourcePack = true;
    }
    if (isCheckedClass(name) && isUtf8(name) &&
        pass.firstClasses.size() < limits.maxClassesWithoutEntrypoints) {
      pass.firstClasses.emplace_back(name);
    }
    pass.names.emplace(name);
  }
  pass.complete = true;
  return pass;
}

std::string classEntry(std::string_view className) {
  std::string path(className);
  std::replace(path.begin(), path.end(), '.', '/');
  return path + ".class";
}

// The second pass: class headers of `classes` and the nested jars of `nestedPaths`.
// Each is taken out of its set once read (the first of duplicate names counts).
void readWanted(EntryWalk& walk, std::unordered_set<std::string> classes,
                std::unordered_set<std::string> nestedPaths, int depth, ModFacts& facts,
                std::map<std::string, ModFacts>& nested, Reading& reading) {
  const ModReadLimits& limits = reading.limits;
  while (!classes.empty() || !nestedPaths.empty()) {
    auto next = walk.next();
    if (!next) {
      addProblem(facts, ModProblemKind::kUnreadable, next.error().message());
      return;
    }
    if (!*next) return;
    std::string name(**next);
    if (classes.erase(name) > 0) {
      bool more = false;
      auto head = walk.read(8, more);
      if (!head) {
        addProblem(facts, ModProblemKind::kUnreadable,
                   fmt::format("{}: {}", jarText(name), head.error().message()));
        return;
      }
      reading.inflated += head->size();
      if (head->size() == 8 && littleEndian(*head, 0, 4) == 0xbebafeca) {
        int major =
            static_cast<unsigned char>((*head)[6]) << 8 | static_cast<unsigned char>((*head)[7]);
        if (major > facts.classMajor) {
          facts.classMajor = major;
          facts.classMajorEntry = name;
        }
      }
    } else if (nestedPaths.erase(name) > 0) {
      const size_t limit = std::min(limits.maxNestedJar, reading.budget());
      bool more = false;
      auto bytes = walk.read(limit, more);
      if (!bytes) {
        addProblem(facts, ModProblemKind::kUnreadable,
                   fmt::format("{}: {}", jarText(name), bytes.error().message()));
        return;
      }
      reading.inflated += bytes->size();
      if (more) {
        ModFacts& big = nested[name];
        addProblem(big, ModProblemKind::kTooLarge,
                   fmt::format("the nested jar inflates to more than {} bytes", limit));
        if (limit < limits.maxNestedJar) {
          addProblem(facts, ModProblemKind::kTooLarge,
                     fmt::format("the jar inflates to more than {} bytes", limits.maxInflated));
          return;
        }
        continue;
      }
      nested[name] = readJar(JarSource(std::string_view(*bytes)), depth + 1, reading);
    }
  }
}

ModFacts readJar(const JarSource& source, int depth, Reading& reading) {
  const ModReadLimits& limits = reading.limits;
  ModFacts facts;
  auto opened = source.open();
  if (!opened) {
    // An archive with no entry at all is still a zip (libarchive refuses to open it): the
    // loader skips it like any jar without fabric.mod.json.
    if (source.declaredEntries() == 0u) {
      facts.zip = true;
      return facts;
    }
    addProblem(facts, ModProblemKind::kNotZip, opened.error().message());
    return facts;
  }
  facts.zip = true;
  if (auto declared = source.declaredEntries(); declared && *declared > limits.maxEntries) {
    addProblem(facts, ModProblemKind::kTooManyEntries,
               fmt::format("{} entries, more than {}", *declared, limits.maxEntries));
    return facts;
  }
  FirstPass pass;
  {
    EntryWalk walk(std::move(*opened));
    pass = listEntries(walk, facts, reading);
  }
  if (!pass.complete || !facts.fabricMod) return facts;
  const ModMetadata& m = facts.metadata;
  if (!m.id.empty() && std::find(reading.enclosingIds.begin(), reading.enclosingIds.end(), m.id) !=
                           reading.enclosingIds.end()) {
    addProblem(facts, ModProblemKind::kNestsItself,
               fmt::format("a jar of mod {} nested inside itself, not followed", jarText(m.id)));
    return facts;
  }

  std::unordered_set<std::string> classes;
  for (const std::string& c : m.entrypointClasses) {
    if (std::string entry = classEntry(c); pass.names.contains(entry)) classes.insert(entry);
  }
  if (classes.empty()) classes.insert(pass.firstClasses.begin(), pass.firstClasses.end());

  std::unordered_set<std::string> nestedPaths;
  std::vector<std::string> order;
  if (!m.jars.empty() && depth >= limits.maxDepth) {
    addProblem(
        facts, ModProblemKind::kTooDeep,
        fmt::format("jars nested more than {} levels deep are not followed", limits.maxDepth));
  } else {
    for (const std::string& path : m.jars) {
      if (nestedPaths.contains(path)) continue;
      if (!pass.names.contains(path)) {
        addProblem(facts, ModProblemKind::kNestedMissing,
                   fmt::format("the nested jar {} is not in the jar", jarText(path)));
        continue;
      }
      nestedPaths.insert(path);
      order.push_back(path);
    }
  }
  pass.names.clear();
  if (classes.empty() && nestedPaths.empty()) return facts;

  auto again = source.open();
  if (!again) {
    addProblem(facts, ModProblemKind::kUnreadable, again.error().message());
    return facts;
  }
  std::map<std::string, ModFacts> nested;
  reading.enclosingIds.push_back(m.id);
  {
    EntryWalk walk(std::move(*again));
    readWanted(walk, std::move(classes), std::move(nestedPaths), depth, facts, nested, reading);
  }
  reading.enclosingIds.pop_back();
  for (const std::string& path : order) {
    auto it = nested.find(path);
    if (it != nested.end()) facts.nested.push_back({path, std::move(it->second)});
  }
  return facts;
}

void addBuiltin(std::vector<BuiltinMod>& out, const std::string& id, const std::string& version) {
  if (id.empty()) return;
  for (const BuiltinMod& known : out) {
    if (known.id == id) return;
  }
  out.push_back({id, version});
}

void addJarMods(std::vector<BuiltinMod>& out, const ModFacts& facts) {
  if (facts.fabricMod) {
    addBuiltin(out, facts.metadata.id, facts.metadata.version);
    for (const std::string& alias : facts.metadata.provides) {
      addBuiltin(out, alias, facts.metadata.version);
    }
  }
  for (const NestedModJar& jar : facts.nested) addJarMods(out, jar.facts);
}

}  // namespace

const ModProblem* ModFacts::firstProblem() const {
  if (!problems.empty()) return &problems.front();
  return metadata.problem ? &*metadata.problem : nullptr;
}

bool ModFacts::partial() const {
  auto bound = [](const ModProblem& p) {
    return isBoundProblem(p.kind) && p.kind != ModProblemKind::kReadFailed;
  };
  if (std::any_of(problems.begin(), problems.end(), bound)) return true;
  if (metadata.problem && bound(*metadata.problem)) return true;
  return std::any_of(nested.begin(), nested.end(),
                     [](const NestedModJar& n) { return n.facts.partial(); });
}

bool ModFacts::readFailed() const {
  return std::any_of(problems.begin(), problems.end(),
                     [](const ModProblem& p) { return p.kind == ModProblemKind::kReadFailed; });
}

ModFacts readModFacts(const fs::path& path, const ModReadLimits& limits) {
  // A FIFO or a device in the mods folder would block or never end.
  if (auto in = base::InputFile::openRegular(path); !in) {
    ModFacts facts;
    addProblem(facts, ModProblemKind::kUnreadable, in.error().message());
    return facts;
  }
  Reading reading{limits};
  return readJar(JarSource(path), 0, reading);
}

base::Result<std::string> readModIcon(const fs::path& jar, std::string_view iconPath) {
  if (iconPath.empty() || iconPath.front() == '/' ||
      iconPath.find('\\') != std::string_view::npos ||
      iconPath.find('\0') != std::string_view::npos) {
    return base::Error(fmt::format("icon path {} refused", jarText(iconPath)));
  }
  size_t start = 0;
  for (;;) {
    size_t slash = iconPath.find('/', start);
    if (iconPath.substr(start, slash - start) == "..") {
      return base::Error(fmt::format("icon path {} refused", jarText(iconPath)));
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (auto in = base::InputFile::openRegular(jar); !in) return in.error();
  const JarSource source(jar);
  auto opened = source.open();
  if (!opened) return base::Error(fmt::format("{}: {}", jar.string(), opened.error().message()));
  const ModReadLimits limits;
  if (auto declared = source.declaredEntries(); declared && *declared > limits.maxEntries) {
    return base::Error(fmt::format("{}: too many entries", jar.string()));
  }
  EntryWalk walk(std::move(*opened));
  for (size_t count = 0; count < limits.maxEntries; ++count) {
    auto next = walk.next();
    if (!next) return base::Error(fmt::format("{}: {}", jar.string(), next.error().message()));
    if (!*next) break;
    if (**next != iconPath) continue;
    bool more = false;
    auto bytes = walk.read(kMaxIconBytes, more);
    if (!bytes) return base::Error(fmt::format("{}: {}", jar.string(), bytes.error().message()));
    if (more) return base::Error(fmt::format("icon {} is larger than 64 KB", jarText(iconPath)));
    if (!bytes->starts_with(kPngSignature)) {
      return base::Error(fmt::format("icon {} is not a PNG image", jarText(iconPath)));
    }
    return std::move(*bytes);
  }
  return base::Error(fmt::format("icon {} is not in the jar", jarText(iconPath)));
}

std::vector<BuiltinMod> builtinMods(const fs::path& loaderJar, const BuiltinVersions& versions) {
  std::error_code ec;
  if (loaderJar.empty() || !fs::is_regular_file(loaderJar, ec)) return builtinMods(versions);
  return builtinMods(versions, readModFacts(loaderJar));
}

std::vector<BuiltinMod> builtinMods(const BuiltinVersions& versions, const ModFacts* loaderFacts) {
  std::vector<BuiltinMod> out{{"minecraft", versions.minecraft},
                              {"fabricloader", versions.fabricLoader},
                              {"java", versions.java}};
  if (loaderFacts != nullptr) addJarMods(out, *loaderFacts);
  return out;
}

std::vector<BuiltinMod> builtinMods(const BuiltinVersions& versions, const ModFacts& loaderFacts) {
  return builtinMods(versions, &loaderFacts);
}

}  // namespace velmor::meta
