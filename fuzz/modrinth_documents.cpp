// The mod library's answers. The first byte picks the document:
//   0: search results   1: a project   2: a list of versions   3: versions by file hash
// Every answer decodes to a value or an error; what decodes carries only ids that are safe in
// an address, digests of the right length, and a version's chosen file is one of its files.
#include <string>

#include "fuzz/support/check.h"
#include "internal/meta/modrinth/documents.h"

namespace {

using namespace velmor;
namespace mr = meta::modrinth;

void checkVersion(const mr::Version& v) {
  FUZZ_CHECK(mr::isLibraryId(v.id), "id {}", v.id);
  FUZZ_CHECK(mr::isLibraryId(v.projectId), "project {}", v.projectId);
  for (const auto& f : v.files) {
    FUZZ_CHECK(f.size >= 0);
    FUZZ_CHECK(f.hashes.sha1.size() == 40 && f.hashes.sha512.size() == 128);
  }
  for (const auto& d : v.dependencies) {
    FUZZ_CHECK(d.versionId.empty() || mr::isLibraryId(d.versionId));
    FUZZ_CHECK(d.projectId.empty() || mr::isLibraryId(d.projectId));
  }
  auto chosen = mr::primaryFile(v);
  FUZZ_CHECK(chosen.ok() == !v.files.empty());
  if (chosen.ok()) {
    bool listed = false;
    for (const auto& f : v.files) listed = listed || f.url == chosen->url;
    FUZZ_CHECK(listed);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const uint8_t selector = input.byte() % 4;
  std::string_view text = input.rest();
  switch (selector) {
    case 0: {
      auto results = mr::decodeSearchResults(text);
      if (results) {
        for (const auto& hit : results->hits) FUZZ_CHECK(mr::isLibraryId(hit.projectId));
      }
      break;
    }
    case 1: {
      auto project = mr::decodeProject(text);
      if (project) {
        FUZZ_CHECK(mr::isLibraryId(project->id));
        for (const auto& id : project->versions) FUZZ_CHECK(mr::isLibraryId(id));
      }
      break;
    }
    case 2: {
      auto versions = mr::decodeVersions(text);
      if (versions) {
        for (const auto& v : *versions) checkVersion(v);
      }
      break;
    }
    default: {
      auto byHash = mr::decodeVersionsByHash(text);
      if (byHash) {
        for (const auto& [hash, v] : *byHash) checkVersion(v);
      }
      break;
    }
  }
  return 0;
}
