#include "internal/meta/fabric/mod_facts.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>

#include "base/file_error.h"
#include "base/text.h"
#include "base/unique_fd.h"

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

// Failures that say nothing about the jar: another try may read it.
bool isPassingError(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
    case EMFILE:
    case ENFILE:
    case EIO:
    case ENOMEM:
    case ENOENT:
    case EINTR:
    case EAGAIN:
    case EBUSY:
    case ESTALE:
      return true;
    default:
      return false;
  }
}

// A jar file opened once for every pass, or why not.
struct OpenedJar {
  base::UniqueFd fd;
  uint64_t size = 0;
  int err = 0;        // the open's errno, when it failed
  std::string error;  // "open <path>: <reason>"
};

OpenedJar openJar(const fs::path& path) {
  OpenedJar jar;
  // Without O_NONBLOCK opening a FIFO waits for a writer; the type is asked of the
  // descriptor itself.
  jar.fd = base::UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!jar.fd || ::fstat(jar.fd.get(), &st) != 0) {
    jar.err = errno;
    jar.error = base::fileError("open", path, jar.err).message();
    jar.fd.reset();
    return jar;
  }
  if (!S_ISREG(st.st_mode)) {
    jar.error = fmt::format("open {}: not a regular file", path.string());
    jar.fd.reset();
    return jar;
  }
  const int flags = ::fcntl(jar.fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(jar.fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    jar.err = errno;
    jar.error = base::fileError("open", path, jar.err).message();
    jar.fd.reset();
    return jar;
  }
  jar.size = static_cast<uint64_t>(st.st_size);
  return jar;
}

// What the end record of a zip declares.
struct EndRecord {
  uint64_t entries = 0;
  uint64_t directoryBytes = 0;  // of the central directory
};

// A jar on disk (an open descriptor) or one held in memory (a nested jar), opened afresh
// for every pass.
class JarSource {
 public:
  JarSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
  explicit JarSource(std::string_view bytes) : bytes_(bytes), size_(bytes.size()) {}

  // The central directory names every entry, also those written with data descriptors.
  // `err` gets the system's error number of a failure, 0 for a format error.
  base::Result<JarArchivePtr> open(int& err) const {
    err = 0;
    JarArchivePtr a(archive_read_new());
    if (!a) return base::Error("out of memory");
    archive_read_support_format_zip_seekable(a.get());
    int rc = ARCHIVE_OK;
    if (fd_ >= 0) {
      if (::lseek(fd_, 0, SEEK_SET) != 0) {
        err = errno;
        return base::Error(base::errnoText(err));
      }
      rc = archive_read_open_fd(a.get(), fd_, kJarBlockSize);
    } else {
      rc = archive_read_open_memory(a.get(), bytes_.data(), bytes_.size());
    }
    if (rc != ARCHIVE_OK) {
      err = std::max(archive_errno(a.get()), 0);
      return base::Error(jarArchiveText(a.get()));
    }
    return a;
  }

  // The end record, read before the reader loads the whole central directory into memory;
  // nullopt when there is none.
  std::optional<EndRecord> endRecord() const {
    // The end record (22 bytes) with at most a 64 KB comment after it.
    const uint64_t tailSize = std::min<uint64_t>(size_, 22 + 65535);
    auto tail = readAt(size_ - tailSize, tailSize);
    if (!tail || tail->size() < 22) return std::nullopt;
    for (size_t at = tail->size() - 22 + 1; at-- > 0;) {
      if (littleEndian(*tail, at, 4) != 0x06054b50) continue;
      EndRecord end{littleEndian(*tail, at + 10, 2), littleEndian(*tail, at + 12, 4)};
      if ((end.entries != 0xffff && end.directoryBytes != 0xffffffff) || at < 20) return end;
      // Zip64: the locator just before the end record points at the zip64 end record.
      if (littleEndian(*tail, at - 20, 4) != 0x07064b50) return end;
      auto record = readAt(littleEndian(*tail, at - 20 + 8, 8), 56);
      if (!record || record->size() < 56 || littleEndian(*record, 0, 4) != 0x06064b50) {
        return end;
      }
      return EndRecord{littleEndian(*record, 32, 8), littleEndian(*record, 40, 8)};
    }
    return std::nullopt;
  }

  bool onDisk() const { return fd_ >= 0; }

 private:
  std::optional<std::string> readAt(uint64_t offset, uint64_t length) const {
    if (offset > size_) return std::nullopt;
    length = std::min(length, size_ - offset);
    if (fd_ < 0) return std::string(bytes_.substr(offset, length));
    std::string out(length, '\0');
    size_t done = 0;
    while (done < length) {
      ssize_t n = ::pread(fd_, out.data() + done, length - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    out.resize(done);
    return out;
  }

  int fd_ = -1;
  std::string_view bytes_;
  uint64_t size_ = 0;
};

// A failure while walking an opened jar, with the system's error number when there is one.
struct WalkError {
  std::string text;
  int err = 0;
};

// One pass over the entries of an opened jar.
class EntryWalk {
 public:
  explicit EntryWalk(JarArchivePtr a) : a_(std::move(a)) {}

  // The next entry's name; nullopt at the end.
  std::optional<std::string_view> next(std::optional<WalkError>& error) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(a_.get(), &entry);
    if (rc == ARCHIVE_EOF) return std::nullopt;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      error = failure();
      return std::nullopt;
    }
    const char* name = archive_entry_pathname(entry);
    return std::string_view(name != nullptr ? name : "");
  }

  // Up to `limit` bytes of the current entry; `more` tells whether the entry goes on.
  std::optional<std::string> read(size_t limit, bool& more, std::optional<WalkError>& error) {
    std::string out;
    more = false;
    char buffer[16 * 1024];
    while (out.size() <= limit) {
      size_t want = std::min(sizeof buffer, limit + 1 - out.size());
      la_ssize_t n = archive_read_data(a_.get(), buffer, want);
      if (n < 0) {
        error = failure();
        return std::nullopt;
      }
      if (n == 0) return out;
      out.append(buffer, static_cast<size_t>(n));
    }
    out.resize(limit);
    more = true;
    return out;
  }

 private:
  WalkError failure() const {
    return {jarArchiveText(a_.get()), std::max(archive_errno(a_.get()), 0)};
  }

  JarArchivePtr a_;
};

struct Reading {
  const ModReadLimits& limits;
  size_t inflated = 0;
  // A passing failure of the file on disk: nothing read counts then.
  std::optional<std::string> failed;

  size_t budget() const { return limits.maxInflated - std::min(inflated, limits.maxInflated); }
};

void addProblem(ModFacts& facts, ModProblemKind kind, std::string detail) {
  if (!base::isWellFormedUtf8(detail)) detail = base::quote(detail);
  facts.problems.push_back({kind, std::move(detail)});
}

// A failure while reading: a passing one of the file on disk spoils the whole reading,
// any other one is the jar's.
void readFailure(ModFacts& facts, const JarSource& source, const WalkError& error,
                 std::string_view what, Reading& reading) {
  std::string text = what.empty() ? error.text : fmt::format("{}: {}", what, error.text);
  if (source.onDisk() && isPassingError(error.err)) {
    if (!reading.failed) reading.failed = std::move(text);
    return;
  }
  addProblem(facts, ModProblemKind::kUnreadable, std::move(text));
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
};

FirstPass listEntries(EntryWalk& walk, ModFacts& facts, const JarSource& source, Reading& reading) {
  const ModReadLimits& limits = reading.limits;
  FirstPass pass;
  bool longName = false;
  for (size_t count = 0;;) {
    std::optional<WalkError> error;
    auto next = walk.next(error);
    if (error) {
      readFailure(facts, source, *error, "", reading);
      return pass;
    }
    if (!next) break;
    if (++count > limits.maxEntries) {
      addProblem(facts, ModProblemKind::kTooManyEntries,
                 fmt::format("more than {} entries, the rest not read", limits.maxEntries));
      return pass;
    }
    std::string_view name = *next;
    if (name.size() > limits.maxEntryName) {
      if (!longName) {
        addProblem(facts, ModProblemKind::kNameTooLong,
                   fmt::format("an entry name of {} bytes, not read", name.size()));
      }
      longName = true;
      continue;
    }
    if (name == "fabric.mod.json" && !facts.fabricMod) {
      facts.fabricMod = true;
      bool more = false;
      const size_t limit = std::min(limits.maxMetadata, reading.budget());
      auto text = walk.read(limit, more, error);
      if (error) {
        readFailure(facts, source, *error, "fabric.mod.json", reading);
        return pass;
      }
      reading.inflated += text->size();
      if (more) {
        addProblem(facts, ModProblemKind::kMetadataTooLarge,
                   fmt::format("fabric.mod.json is larger than {} bytes, not read", limit));
      } else {
        facts.metadata = parseModMetadata(*text);
        // The JSON parser's message shows the bytes it stopped at.
        if (auto& p = facts.metadata.problem; p && !base::isWellFormedUtf8(p->detail)) {
          p->detail = base::quote(p->detail);
        }
      }
    } else if (name == "META-INF/mods.toml") {
      facts.forgeMod = true;
    } else if (name == "META-INF/neoforge.mods.toml") {
      facts.neoForgeMod = true;
    } else if (name == "pack.mcmeta") {
      facts.resourcePack = true;
    }
    if (isCheckedClass(name) && base::isWellFormedUtf8(name) &&
        pass.firstClasses.size() < limits.maxClassesWithoutEntrypoints) {
      pass.firstClasses.emplace_back(name);
    }
    pass.names.emplace(name);
  }
  return pass;
}

std::string classEntry(std::string_view className) {
  std::string path(className);
  std::replace(path.begin(), path.end(), '.', '/');
  return path + ".class";
}

// Whether the loader reads a nested jar's facts at all: it ignores one that is no zip or
// has no fabric.mod.json. One we could not read whole is kept, to say so.
bool nestedCounts(const ModFacts& nested) {
  return nested.fabricMod || nested.partial();
}

// The second pass: class headers of `classes` and the nested jars of `nestedPaths`.
// Each is taken out of its set once read (the first of duplicate names counts).
void readWanted(EntryWalk& walk, const JarSource& source, std::unordered_set<std::string> classes,
                std::unordered_set<std::string> nestedPaths, int depth, ModFacts& facts,
                std::map<std::string, ModFacts>& nested, Reading& reading) {
  const ModReadLimits& limits = reading.limits;
  while (!classes.empty() || !nestedPaths.empty()) {
    std::optional<WalkError> error;
    auto next = walk.next(error);
    if (error) {
      readFailure(facts, source, *error, "", reading);
      return;
    }
    if (!next) return;
    std::string name(*next);
    if (classes.erase(name) > 0) {
      bool more = false;
      auto head = walk.read(8, more, error);
      if (error) {
        readFailure(facts, source, *error, jarText(name), reading);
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
      auto bytes = walk.read(limit, more, error);
      if (error) {
        readFailure(facts, source, *error, jarText(name), reading);
        return;
      }
      reading.inflated += bytes->size();
      if (more) {
        ModFacts& big = nested[name];
        addProblem(big, ModProblemKind::kTooLarge,
                   fmt::format("the nested jar inflates to more than {} bytes, not read", limit));
        if (limit < limits.maxNestedJar) {
          addProblem(facts, ModProblemKind::kTooLarge,
                     fmt::format("the jar inflates to more than {} bytes, the rest not read",
                                 limits.maxInflated));
          return;
        }
        continue;
      }
      ModFacts inner = readJar(JarSource(std::string_view(*bytes)), depth + 1, reading);
      if (nestedCounts(inner)) nested[name] = std::move(inner);
    }
  }
}

ModFacts readJar(const JarSource& source, int depth, Reading& reading) {
  const ModReadLimits& limits = reading.limits;
  ModFacts facts;
  const auto end = source.endRecord();
  // The reader loads the whole central directory at once: its size is bounded first.
  if (end && end->directoryBytes > limits.maxCentralDirectory) {
    facts.zip = true;
    addProblem(facts, ModProblemKind::kTooManyEntries,
               fmt::format("a central directory of {} bytes, more than {}: not read",
                           end->directoryBytes, limits.maxCentralDirectory));
    return facts;
  }
  int err = 0;
  auto opened = source.open(err);
  if (!opened) {
    // An archive with no entry at all is still a zip (libarchive refuses to open it): the
    // loader skips it like any jar without fabric.mod.json.
    if (end && end->entries == 0) {
      facts.zip = true;
      return facts;
    }
    if (source.onDisk() && isPassingError(err)) {
      reading.failed = opened.error().message();
      return facts;
    }
    addProblem(facts, ModProblemKind::kNotZip, opened.error().message());
    return facts;
  }
  facts.zip = true;
  FirstPass pass;
  {
    EntryWalk walk(std::move(*opened));
    pass = listEntries(walk, facts, source, reading);
  }
  if (reading.failed || !facts.fabricMod) return facts;
  const ModMetadata& m = facts.metadata;
  // The loader reads no more of a mod for the other side (nor what it nests).
  if (m.environment == ModEnvironment::kServer) return facts;

  std::unordered_set<std::string> classes;
  for (const std::string& c : m.entrypointClasses) {
    if (std::string entry = classEntry(c); pass.names.contains(entry)) classes.insert(entry);
  }
  if (classes.empty()) classes.insert(pass.firstClasses.begin(), pass.firstClasses.end());

  // The loader reads a "jars" entry only when it is there and named "*.jar" (a folder's
  // name ends in "/"); any other is ignored.
  std::unordered_set<std::string> nestedPaths;
  std::vector<std::string> order;
  for (const std::string& path : m.jars) {
    if (nestedPaths.contains(path) || !path.ends_with(".jar") || !pass.names.contains(path)) {
      continue;
    }
    nestedPaths.insert(path);
    order.push_back(path);
  }
  if (!nestedPaths.empty() && depth >= limits.maxDepth) {
    addProblem(facts, ModProblemKind::kTooDeep,
               fmt::format("jars nested more than {} levels deep are not read", limits.maxDepth));
    nestedPaths.clear();
    order.clear();
  }
  pass.names.clear();
  if (classes.empty() && nestedPaths.empty()) return facts;

  auto again = source.open(err);
  if (!again) {
    readFailure(facts, source, {again.error().message(), err}, "", reading);
    return facts;
  }
  std::map<std::string, ModFacts> nested;
  {
    EntryWalk walk(std::move(*again));
    readWanted(walk, source, std::move(classes), std::move(nestedPaths), depth, facts, nested,
               reading);
  }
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
  for (const ModProblem& p : problems) {
    if (!isBoundProblem(p.kind)) return &p;
  }
  return metadata.problem ? &*metadata.problem : nullptr;
}

bool ModFacts::partial() const {
  for (const ModProblem& p : problems) {
    if (isBoundProblem(p.kind) && p.kind != ModProblemKind::kReadFailed) return true;
  }
  return std::any_of(nested.begin(), nested.end(),
                     [](const NestedModJar& jar) { return jar.facts.partial(); });
}

bool ModFacts::readFailed() const {
  return std::any_of(problems.begin(), problems.end(),
                     [](const ModProblem& p) { return p.kind == ModProblemKind::kReadFailed; });
}

ModFacts readModFacts(const fs::path& path, const ModReadLimits& limits) {
  ModFacts facts;
  // A FIFO or a device in the mods folder would block or never end.
  OpenedJar jar = openJar(path);
  if (!jar.fd) {
    addProblem(facts,
               isPassingError(jar.err) ? ModProblemKind::kReadFailed : ModProblemKind::kUnreadable,
               std::move(jar.error));
    return facts;
  }
  Reading reading{limits};
  facts = readJar(JarSource(jar.fd.get(), jar.size), 0, reading);
  if (reading.failed) {
    // Half a reading would judge the jar on what happened to come through.
    facts = ModFacts();
    addProblem(facts, ModProblemKind::kReadFailed, std::move(*reading.failed));
  }
  return facts;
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
  OpenedJar file = openJar(jar);
  if (!file.fd) return base::Error(std::move(file.error));
  const JarSource source(file.fd.get(), file.size);
  const ModReadLimits limits;
  if (auto end = source.endRecord(); end && end->directoryBytes > limits.maxCentralDirectory) {
    return base::Error(fmt::format("{}: too many entries", jar.string()));
  }
  int err = 0;
  auto opened = source.open(err);
  if (!opened) return base::Error(fmt::format("{}: {}", jar.string(), opened.error().message()));
  EntryWalk walk(std::move(*opened));
  for (size_t count = 0; count < limits.maxEntries; ++count) {
    std::optional<WalkError> error;
    auto next = walk.next(error);
    if (error) return base::Error(fmt::format("{}: {}", jar.string(), error->text));
    if (!next) break;
    if (*next != iconPath) continue;
    bool more = false;
    auto bytes = walk.read(kMaxIconBytes, more, error);
    if (error) return base::Error(fmt::format("{}: {}", jar.string(), error->text));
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
