// The launcher's own path over a fixture: decide what is missing from the version and
// asset documents (checking files on disk in parallel), then fetch it with the bulk
// downloader.
//
//   velmor-bench-download fetch|verify FIXTURE_DIR ROOT BASE_URL
//
// fetch downloads everything missing into ROOT; verify checks that nothing is missing.
#include <cstdio>
#include <future>
#include <iostream>
#include <string>

#include "base/deployment.h"
#include "base/files.h"
#include "base/json_fields.h"
#include "internal/env/env.h"
#include "internal/meta/minecraft/assets.h"
#include "internal/meta/minecraft/version.h"
#include "internal/network/download_stream.h"

using namespace velmor;

namespace {

template <class T>
bool load(const std::filesystem::path& path, const std::string& base, T& out) {
  auto text = base::readFile(path);
  if (!text) {
    std::cerr << text.error().message() << "\n";
    return false;
  }
  for (size_t at = text->find("@BASE@"); at != std::string::npos; at = text->find("@BASE@", at)) {
    text->replace(at, 6, base);
  }
  // The asset index is read as the launcher reads it, without a tree.
  base::Result<T> decoded = [&] {
    if constexpr (std::is_same_v<T, meta::AssetIndex>) return meta::ParseAssetIndex(*text);
    return base::parseJsonAs<T>(*text);
  }();
  if (!decoded) {
    std::cerr << decoded.error().message() << "\n";
    return false;
  }
  out = std::move(*decoded);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: velmor-bench-download fetch|verify FIXTURE_DIR ROOT BASE_URL\n";
    return 2;
  }
  std::string mode = argv[1];
  std::filesystem::path fixture = argv[2];
  std::string base = argv[4];
  if (!env::SetDirs(argv[3]).ok()) return 1;

  // As in the installer: the libraries are checked while the asset index is read and checked.
  meta::VersionMeta version;
  if (!load(fixture / "version.json", base, version)) return 1;
  std::vector<meta::Artifact> artifacts;
  for (const auto& library : version.Libraries) artifacts.push_back(library.Artifact);
  std::future<std::vector<bool>> libraryCheck =
      std::async(std::launch::async, [&] { return meta::ArtifactsDownloaded(artifacts); });

  meta::AssetIndex index;
  if (!load(fixture / "index.json", base, index)) return 1;
  base::Deployment deployment;
  deployment.ResourcesBaseUrl = base + "/resources";
  auto entries = index.DownloadEntries(deployment);
  if (!entries) {
    std::cerr << entries.error().message() << "\n";
    return 1;
  }
  std::vector<bool> present = libraryCheck.get();
  for (size_t i = 0; i < artifacts.size(); ++i) {
    if (!present[i]) entries->push_back(artifacts[i].DownloadEntry());
  }

  if (mode == "verify") {
    std::printf("missing %zu of %zu files\n", entries->size(),
                index.Objects.size() + artifacts.size());
    return entries->empty() ? 0 : 1;
  }
  size_t count = entries->size();
  network::DownloadStream stream = network::StartDownloadEntries(std::move(*entries));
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
