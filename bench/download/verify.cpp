// The launcher's warm check over a fixture as a process of its own: read the version and
// asset documents, check every file they list on disk, fetch nothing. It links only what
// checking needs (no HTTP stack), as a process that only checks would.
//
//   velmor-bench-verify FIXTURE_DIR ROOT BASE_URL
#include <cstdio>
#include <iostream>

#include "bench/download/missing.h"

using namespace velmor;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: velmor-bench-verify FIXTURE_DIR ROOT BASE_URL\n";
    return 2;
  }
  if (!env::SetDirs(argv[2]).ok()) return 1;
  std::optional<bench::Missing> missing = bench::findMissing(argv[1], argv[3]);
  if (!missing) return 1;
  std::printf("missing %zu of %zu files\n", missing->entries.size(), missing->listed);
  return missing->entries.empty() ? 0 : 1;
}
