// The launcher's own path over a fixture: decide what is missing from the version and
// asset documents (checking files on disk in parallel), then fetch it with the bulk
// downloader.
//
//   velmor-bench-download FIXTURE_DIR ROOT BASE_URL
#include <cstdio>
#include <iostream>

#include "bench/download/missing.h"
#include "internal/network/download_stream.h"

using namespace velmor;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: velmor-bench-download FIXTURE_DIR ROOT BASE_URL\n";
    return 2;
  }
  if (!env::SetDirs(argv[2]).ok()) return 1;
  std::optional<bench::Missing> missing = bench::findMissing(argv[1], argv[3]);
  if (!missing) return 1;
  size_t count = missing->entries.size();
  network::DownloadStream stream = network::StartDownloadEntries(std::move(missing->entries));
  size_t done = 0;
  while (auto result = stream.next()) {
    if (!result->ok()) {
      std::cerr << "download failed: " << result->error().message() << "\n";
      return 1;
    }
    ++done;
  }
  std::printf("fetched %zu of %zu files\n", done, count);
  return done == count ? 0 : 1;
}
