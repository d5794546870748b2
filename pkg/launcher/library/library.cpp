/*
 * Flattens the libraries and their natives into one list of records, then sorts each into present
 * or missing after a single batch check of their files.
 */
#include "pkg/launcher/library/library.h"

namespace velmor::launcher {

FilteredLibraries filterLibraries(const std::vector<meta::Library>& libraries) {
  std::vector<meta::Library> records;
  for (const meta::Library& library : libraries) {
    if (!library.ShouldInstall) continue;
    meta::Library own = library;
    own.Natives.clear();
    records.push_back(std::move(own));
    for (const meta::Library& native : library.Natives) {
      records.push_back(native);
      records.back().Natives.clear();
    }
  }

  std::vector<meta::Artifact> toCheck;
  for (const meta::Library& record : records) {
    if (!record.Artifact.URL.empty()) toCheck.push_back(record.Artifact);
  }
  std::vector<bool> downloaded = meta::ArtifactsDownloaded(toCheck);

  FilteredLibraries out;
  size_t checked = 0;
  for (meta::Library& record : records) {
    // downloaded has entries only for records with a URL, so checked may advance only for those:
    // with URLs on records 0 and 2 of three, record 2 reads downloaded[1].
    bool present = record.Artifact.URL.empty() || downloaded[checked++];
    (present ? out.Present : out.Missing).push_back(std::move(record));
  }
  return out;
}

}  // namespace velmor::launcher
