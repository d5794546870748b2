/*
 * Builds a ForgeMeta from an opened installer jar. Both JSON documents are read through one
 * size-limited template, and the first that is missing or unreadable ends the work with an error.
 * The profile's libraries are then copied into the version's list, followed by the official client
 * jar when the profile names one, and the loader version is set as the ID last.
 */
#include "internal/meta/forge/installer_meta.h"

#include "base/json_fields.h"

namespace velmor::meta {
namespace {

// Documents of an installer are small; this only bounds a damaged or hostile jar.
constexpr size_t kMaxDocumentSize = 64 * 1024 * 1024;

// `what` only words the errors. `out` is assigned after decoding has succeeded, so a failure
// leaves it as it was.
template <class T>
base::Status readDocument(const ZipFile& installer, const std::string& name, std::string_view what,
                          T& out) {
  if (!installer.contains(name))
    return base::Error(std::string(what) + " not present in installer");
  base::Result<ZipEntryReader> reader = installer.openEntry(name);
  if (!reader) return base::wrap("open " + std::string(what), reader.error());
  base::Result<std::string> text = reader->readAll(kMaxDocumentSize);
  if (!text) return base::wrap("parse " + std::string(what), text.error());
  base::Result<T> decoded = base::parseJsonAs<T>(*text);
  if (!decoded) return base::wrap("parse " + std::string(what), decoded.error());
  out = std::move(*decoded);
  return {};
}

}  // namespace

// Strips whole runs of either bracket at both ends, paired or not. "[a:b:1]" has begin 1 and end
// 5, so 5 characters remain: "a:b:1". Empty text or brackets alone give "".
std::string trimBrackets(std::string_view text) {
  size_t begin = text.find_first_not_of("[]");
  if (begin == std::string_view::npos) return "";
  size_t end = text.find_last_not_of("[]");
  return std::string(text.substr(begin, end - begin + 1));
}

base::Result<ForgeMeta> metaFromInstaller(const ZipFile& installer,
                                          const std::string& loaderVersion) {
  ForgeMeta meta;
  if (base::Status st = readDocument(installer, "version.json", "version metadata", meta.Version);
      !st) {
    return st.error();
  }
  if (base::Status st =
          readDocument(installer, "install_profile.json", "install profile", meta.Profile);
      !st) {
    return st.error();
  }
  // Needed by the processors only, so downloaded but kept off the game's classpath.
  for (Library library : meta.Profile.Libraries) {
    // Changes the loop's copy. meta.Profile.Libraries keeps its entries, which FetchPostProcessors
    // later searches for processor jars.
    library.SkipOnClasspath = true;
    meta.Version.Libraries.push_back(std::move(library));
  }
  if (auto it = meta.Profile.Data.find("MC_OFF"); it != meta.Profile.Data.end()) {
    base::Result<LibrarySpecifier> specifier = NewLibrarySpecifier(trimBrackets(it->second.Client));
    if (!specifier) return base::Error("invalid official client specifier");
    // No URL: never downloaded, always counted as present, put on the classpath.
    Library client;
    // Path() has to be read before the next line moves the specifier away.
    client.Artifact.Path = specifier->Path();
    client.Specifier = std::move(*specifier);
    client.ShouldInstall = true;
    meta.Version.Libraries.push_back(std::move(client));
  }
  // Set after version.json was decoded into meta.Version, so the caller's version string wins over
  // anything read there.
  meta.Version.LoaderID = loaderVersion;
  return meta;
}

}  // namespace velmor::meta
