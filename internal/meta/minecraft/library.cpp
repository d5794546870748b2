/*
 * Decodes the library objects of a version document and ties their artifacts to files below
 * LibrariesDir. An entry with a "url" gets its path from the specifier and is finished early; the
 * others go through downloads, natives and the first rule. DecodeLibrary and from_json share this
 * decoding and differ in how they fail: one returns an error, the other throws. Paths are checked
 * while a library is decoded, because RuntimePath joins them to the folder without a check of its
 * own.
 */
#include "internal/meta/minecraft/library.h"

#include "base/json_fields.h"
#include "base/os.h"
#include "base/text.h"
#include "internal/env/env.h"
#include "internal/network/verify.h"

namespace velmor::meta {
namespace {

std::string systemName(std::string name) {
  // The search resumes six characters on, past the inserted "darwin": "osx-arm64" becomes
  // "darwin-arm64". A name without "osx" comes back unchanged.
  for (size_t at = name.find("osx"); at != std::string::npos; at = name.find("osx", at + 6)) {
    name.replace(at, 3, "darwin");
  }
  return name;
}

// Library paths come from downloaded documents: they must stay inside the libraries folder.
void checkRelativePath(const std::string& path) {
  // An entry may have no artifact of its own, so an empty path is accepted.
  if (path.empty()) return;
  bool safe = path.front() != '/' && path.find('\0') == std::string::npos;
  // Compares whole parts between slashes: "a/../b" is refused, while "a..b/c" passes. After a
  // trailing slash `start` equals the size, which gives one last empty part and then the break.
  for (size_t start = 0; safe && start <= path.size();) {
    size_t slash = path.find('/', start);
    std::string_view part(path.data() + start,
                          (slash == std::string::npos ? path.size() : slash) - start);
    if (part == "..") safe = false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (!safe) throw base::JsonDecodeError("unsafe library path " + base::quote(path));
}

Library decode(const base::Json& json, std::string_view system) {
  base::requireObject(json, "library");
  Library library;
  std::string name;
  base::readField(json, "name", name);
  auto specifier = NewLibrarySpecifier(name);
  if (!specifier) throw base::JsonDecodeError(specifier.error().message());
  library.Specifier = std::move(*specifier);

  std::string url;
  base::readField(json, "url", url);
  // The early return means that downloads, natives and rules of such an entry are not read, and it
  // is marked for installation on every system.
  if (!url.empty()) {
    library.Artifact.Path = library.Specifier.Path();
    base::readField(json, "sha1", library.Artifact.Sha1);
    base::readField(json, "size", library.Artifact.Size);
    library.Artifact.URL = url + "/" + library.Artifact.Path;
    library.ShouldInstall = true;
    checkRelativePath(library.Artifact.Path);
    return library;
  }

  // value() throws when called on anything but an object, so the type is tested before each such
  // call.
  base::Json downloads = json.is_object() ? json.value("downloads", base::Json()) : base::Json();
  base::requireObject(downloads, "library downloads");
  base::readField(downloads, "artifact", library.Artifact);
  checkRelativePath(library.Artifact.Path);

  base::Json natives = json.is_object() ? json.value("natives", base::Json()) : base::Json();
  base::requireObject(natives, "library natives");
  if (natives.is_object()) {
    base::Json classifiers =
        downloads.is_object() ? downloads.value("classifiers", base::Json()) : base::Json();
    base::requireObject(classifiers, "library classifiers");
    for (const auto& [os, classifier] : natives.items()) {
      // Only the key is translated, not the classifier: with {"osx": "natives-osx"} the system
      // darwin matches and "natives-osx" is looked up as written.
      if (systemName(os) != system) continue;
      std::string classifierName = classifier.get<std::string>();
      Artifact artifact;
      base::readField(classifiers, classifierName, artifact);
      // A classifier that yields no address adds no native and is not an error.
      if (artifact.URL.empty()) continue;
      checkRelativePath(artifact.Path);
      Library native;
      native.Artifact = std::move(artifact);
      native.Specifier = library.Specifier;
      native.Specifier.Classifier = classifierName;
      // The rules below are applied to the parent library only, so a native's own flag does not
      // reflect them.
      native.ShouldInstall = true;
      library.Natives.push_back(std::move(native));
    }
  }

  base::Json rules = json.is_object() ? json.value("rules", base::Json()) : base::Json();
  if (!rules.is_null() && !rules.is_array()) {
    throw base::JsonDecodeError("cannot decode " + std::string(rules.type_name()) + " as rules");
  }
  // True for a missing or null "rules" as well as for an empty list.
  if (rules.empty()) {
    library.ShouldInstall = true;
  } else {
    const base::Json& first = rules.front();
    base::requireObject(first, "rule");
    std::string action;
    std::string os;
    base::readField(first, "action", action);
    if (first.is_object() && first.contains("os")) {
      base::requireObject(first["os"], "rule os");
      base::readField(first["os"], "name", os);
    }
    os = systemName(os);
    // An allow rule for "osx" gives true on darwin and false on linux; an allow rule without a
    // system gives true everywhere. Any other action gives false, whatever system it names.
    library.ShouldInstall = action == "allow" && (os.empty() || os == system);
  }
  return library;
}

}  // namespace

std::filesystem::path Artifact::RuntimePath() const {
  return env::LibrariesDir / Path;
}

bool Artifact::IsDownloaded() const {
  return network::VerifyFile({RuntimePath(), Sha1});
}

network::DownloadEntry Artifact::DownloadEntry() const {
  return network::DownloadEntry{URL, RuntimePath(), Sha1, 0, Size};
}

void from_json(const base::Json& json, Artifact& artifact) {
  base::requireObject(json, "artifact");
  base::readField(json, "path", artifact.Path);
  base::readField(json, "sha1", artifact.Sha1);
  base::readField(json, "size", artifact.Size);
  base::readField(json, "url", artifact.URL);
}

base::Result<Library> DecodeLibrary(const base::Json& json, std::string_view system) {
  // Catches std::exception, so the JSON library's own errors, such as a classifier that is not a
  // string, also become a returned error.
  try {
    return decode(json, system);
  } catch (const std::exception& e) {
    return base::Error(e.what());
  }
}

void from_json(const base::Json& json, Library& library) {
  library = decode(json, base::osName());
}

std::vector<bool> ArtifactsDownloaded(const std::vector<Artifact>& artifacts) {
  std::vector<network::FileCheck> checks;
  checks.reserve(artifacts.size());
  for (const auto& a : artifacts) checks.push_back({a.RuntimePath().string(), a.Sha1});
  return network::VerifyFiles(checks);
}

}  // namespace velmor::meta
