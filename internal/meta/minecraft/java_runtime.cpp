/*
 * Turns the publisher's runtime list into work on disk. FetchJavaManifest finds the platform and
 * component in the list and loads that runtime's file list; DownloadEntries compares it with the
 * disk and returns what is left to do, without writing anything; CreateLinks then makes the links.
 * Paths are judged both as text and as resolved on disk, since a link can make a harmless-looking
 * path lead elsewhere. CreateLinks ends by resolving the download paths through the new links, so
 * that check covers the downloads only if it succeeds before they are written.
 */
#include "internal/meta/minecraft/java_runtime.h"

#include <system_error>
#include <vector>

#include "base/files.h"
#include "base/json_fields.h"
#include "base/os.h"
#include "base/text.h"
#include "internal/env/env.h"
#include "internal/meta/minecraft/download_field.h"
#include "internal/network/cache.h"
#include "internal/network/verify.h"

namespace velmor::meta {
namespace {

namespace fs = std::filesystem;

// Normalised, without the trailing separator that "a/." leaves.
fs::path normal(const fs::path& path) {
  fs::path out = path.lexically_normal();
  // A path ending in a separator has an empty filename, so "a/" becomes "a"; otherwise the two
  // would compare unequal in insideOrSame. The root "/" is its own parent and stays as it is.
  if (!out.has_filename() && out.has_parent_path()) out = out.parent_path();
  return out;
}

// The equality test accepts the folder itself, whatever base::isInside says of it: a link lib/x
// with target ".." leads to the runtime's root and passes.
bool insideOrSame(const fs::path& folder, const fs::path& path) {
  return normal(path) == normal(folder) || base::isInside(folder, path);
}

}  // namespace

void from_json(const base::Json& json, JavaRuntimeEntry& entry) {
  base::requireObject(json, "java runtime");
  // readDownload leaves its output untouched when the key is absent or null, so a reused entry is
  // reset first and cannot keep an earlier manifest address.
  entry = JavaRuntimeEntry{};
  const base::Json& availability = base::memberObject(json, "availability", "availability");
  base::readField(availability, "group", entry.Availability.Group);
  base::readField(availability, "progress", entry.Availability.Progress);
  readDownload(json, "manifest", entry.Manifest);
  const base::Json& version = base::memberObject(json, "version", "version");
  base::readField(version, "name", entry.Version.Name);
  base::readField(version, "released", entry.Version.Released);
}

void from_json(const base::Json& json, JavaFile& file) {
  base::requireObject(json, "java runtime file");
  file = JavaFile{};
  base::readField(json, "type", file.Type);
  base::readField(json, "executable", file.Executable);
  base::readField(json, "target", file.Target);
  const base::Json& downloads = base::memberObject(json, "downloads", "downloads");
  readDownload(downloads, "lzma", file.Downloads.Lzma);
  readDownload(downloads, "raw", file.Downloads.Raw);
}

void from_json(const base::Json& json, JavaManifest& manifest) {
  base::requireObject(json, "java runtime manifest");
  manifest = JavaManifest{};
  base::readField(json, "files", manifest.Files);
}

std::string JavaPlatformKey(std::string_view system, std::string_view arch) {
  std::string os(system == "darwin" ? "mac-os" : system);
  std::string cpu(arch);
  if (cpu == "386") cpu = "i386";
  if (os == "windows" && cpu == "amd64") cpu = "x64";
  // Tested on the value as changed above: windows with amd64 is already x64 here and gives
  // windows-x64, while linux with amd64 drops the processor and gives linux.
  return cpu == "amd64" ? os : os + "-" + cpu;
}

base::Result<JavaManifestList> FetchJavaManifestList(const base::Deployment& deployment) {
  network::Cache cache{env::CachesDir / "minecraft" / "java_all.json",
                       deployment.JavaRuntimeBaseUrl +
                           "/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/"
                           "all.json",
                       "", false};
  JavaManifestList list;
  if (base::Status st = cache.Get(list); !st) return st.error();
  return list;
}

base::Result<JavaManifest> FetchJavaManifest(const base::Deployment& deployment,
                                             const std::string& component) {
  base::Result<JavaManifestList> list = FetchJavaManifestList(deployment);
  if (!list) return base::wrap("retrieve java manifest list", list.error());
  // Three misses are told apart: an unknown platform gives ErrSystemUnsupported, an unknown
  // component a plain error without one of these kinds, and a component with an empty list
  // ErrVersionUnavailable.
  auto platform = list->find(JavaPlatformKey(base::osName(), base::archName()));
  if (platform == list->end()) {
    return base::Error(std::string(ErrSystemUnsupported.name), ErrSystemUnsupported);
  }
  auto runtimes = platform->second.find(component);
  if (runtimes == platform->second.end()) return base::Error("invalid name");
  // Also guards the front() below, which is undefined on an empty vector.
  if (runtimes->second.empty()) {
    return base::Error(std::string(ErrVersionUnavailable.name), ErrVersionUnavailable);
  }
  // The component names the stored file and the runtime's folder.
  if (!base::isPlainFileName(component)) {
    return base::Error("invalid component name " + base::quote(component));
  }
  network::Cache cache{env::CachesDir / "minecraft" / (component + ".json"),
                       runtimes->second.front().Manifest.URL, "", false};
  JavaManifest manifest;
  if (base::Status st = cache.Get(manifest); !st) return st.error();
  return manifest;
}

namespace {

base::Error fileOutside(const std::string& relative) {
  return base::Error("runtime file " + base::quote(relative) + " lies outside the runtime");
}

base::Error linkOutside(const std::string& relative) {
  return base::Error("runtime link " + base::quote(relative) + " points outside the runtime");
}

// Whether a link at `path` with `target` lies in `base` and points within it, by text and
// by what its folder and target resolve to on disk now.
bool linkContained(const fs::path& base, const fs::path& path, const std::string& target) {
  // The target is resolved from the link's own folder, not from `base`: for base/lib/a, "../bin/b"
  // leads to base/bin/b, while "../../x" leaves `base`. An absolute target would replace the
  // folder it is joined to, so it is refused first.
  const fs::path t(target);
  return !t.is_absolute() && insideOrSame(base, path.parent_path() / t) &&
         base::isInsideOnDisk(base, path.parent_path(), true) &&
         base::isInsideOnDisk(base, path.parent_path() / t, true);
}

}  // namespace

// Works in two passes: the first checks paths and collects what to hash, the second turns the hash
// results into downloads. One bad path fails the whole call before any file is hashed, so a caller
// gets no partial list.
base::Result<JavaRuntimeFiles> JavaManifest::DownloadEntries(const std::string& component) const {
  if (!base::isPlainFileName(component)) {
    return base::Error("invalid component name " + base::quote(component));
  }
  const fs::path base = (env::JavaDir / component).lexically_normal();
  JavaRuntimeFiles out;
  out.Root = base;
  // `checks` and `checked` grow together, so index i means the same file in both and in the
  // results. The pointers stay valid because Files is not changed here.
  std::vector<network::FileCheck> checks;
  std::vector<const JavaFile*> checked;
  for (const auto& [relative, file] : Files) {
    if (file.Type != "file" && file.Type != "link") continue;
    fs::path path = (base / relative).lexically_normal();
    // Joining an absolute key would discard `base` and could still name a place inside it, so it
    // is refused separately. Normalising first makes a key such as "bin/../../x" show that it
    // leaves.
    if (fs::path(relative).is_absolute() || !base::isInside(base, path)) {
      return fileOutside(relative);
    }
    if (file.Type == "file") {
      // Links already on disk may lead elsewhere than the text says.
      if (!base::isInsideOnDisk(base, path)) return fileOutside(relative);
      checks.push_back({path.string(), file.Downloads.Raw.Sha1});
      checked.push_back(&file);
      continue;
    }
    // A link may only point within the runtime: files are later written through it.
    if (!linkContained(base, path, file.Target)) return linkOutside(relative);
    std::error_code ec;
    // symlink_status looks at the link and not at its target, so a dangling link counts as
    // existing. Whatever already stands at the path is left alone, and a path whose status cannot
    // be read is not queued either.
    if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) {
      out.Links.emplace(path, file.Target);
    }
  }
  std::vector<bool> present = network::VerifyFiles(checks);
  for (size_t i = 0; i < checks.size(); ++i) {
    // Without a SHA-1 the check can only show that a file is readable, not that it is right, so
    // such a file is fetched on each run.
    if (present[i] && !checks[i].Sha1.empty()) continue;
    const JavaFile& file = *checked[i];
    out.Entries.push_back({file.Downloads.Raw.URL, checks[i].Path, file.Downloads.Raw.Sha1,
                           file.Executable ? 0755u : 0u, file.Downloads.Raw.Size});
  }
  return out;
}

base::Status JavaRuntimeFiles::CreateLinks() const {
  std::vector<fs::path> made;
  // Newest first: if link a leads to b and a/x was made through it, a/x has to go while a still
  // leads there. Removed in the order made, a/x could no longer be reached and would stay in b.
  // Folders created along the way are kept.
  auto undo = [&made] {
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
      std::error_code ec;
      fs::remove(*it, ec);  // the link itself, never what it points at
    }
  };
  auto relative = [this](const fs::path& path) {
    return path.lexically_relative(Root).generic_string();
  };
  // Parents sort before what lies below them, so each link is checked against the links
  // made before it.
  for (const auto& [path, target] : Links) {
    if (!linkContained(Root, path, target)) {
      undo();
      return linkOutside(relative(path));
    }
    std::string quoted = base::quote(path.string());
    if (base::Status st = base::makeDirs(path.parent_path()); !st) {
      undo();
      return base::wrap("create directory for symlink " + quoted, st.error());
    }
    std::error_code ec;
    // The target is stored as its relative text, which the system resolves from the link's folder,
    // as linkContained did. If something has appeared at the path since DownloadEntries looked,
    // this fails and nothing is overwritten.
    fs::create_symlink(target, path, ec);
    if (ec) {
      undo();
      return base::wrap("create symlink " + quoted,
                        base::Error(fmt::format("symlink {} {}: {}", target, path.string(),
                                                base::errnoText(ec.value()))));
    }
    // Recorded only after success, so undo cannot remove something that stood there before the
    // call.
    made.push_back(path);
  }
  // A link made later can change where an earlier one leads.
  for (const auto& [path, target] : Links) {
    // Example: link a with target "p/q/../../x" reads as x in the root while p/q does not exist.
    // Once p/q is made as a link to "..", it is the root itself, and the same text climbs above
    // it.
    if (!base::isInsideOnDisk(Root, path, true)) {
      undo();
      return linkOutside(relative(path));
    }
  }
  // DownloadEntries checked these paths before the new links existed. A file bin/java may now pass
  // through a link named bin, so each path is resolved again.
  for (const network::DownloadEntry& entry : Entries) {
    if (!base::isInsideOnDisk(Root, entry.Path)) {
      undo();
      return fileOutside(relative(entry.Path));
    }
  }
  return {};
}

}  // namespace velmor::meta
