// What the launcher's own path over a fixture finds missing: the version and asset documents
// read as the installer reads them, every listed file checked on disk (the libraries while
// the asset index is read and checked). Shared by the fetch and the check programs.
#pragma once

#include <cstdio>
#include <filesystem>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "base/deployment.h"
#include "base/files.h"
#include "base/json_fields.h"
#include "internal/env/env.h"
#include "internal/meta/minecraft/assets.h"
#include "internal/meta/minecraft/version.h"
#include "internal/network/download_file.h"

namespace velmor::bench {

// The document's text with "@BASE@" made `base`, or null (said on standard error).
inline std::optional<std::string> readDocument(const std::filesystem::path& path,
                                               const std::string& base) {
  auto text = base::readFile(path);
  if (!text) {
    std::cerr << text.error().message() << "\n";
    return std::nullopt;
  }
  for (size_t at = text->find("@BASE@"); at != std::string::npos; at = text->find("@BASE@", at)) {
    text->replace(at, 6, base);
  }
  return std::move(*text);
}

template <class T>
inline bool load(const std::filesystem::path& path, const std::string& base, T& out) {
  std::optional<std::string> text = readDocument(path, base);
  if (!text) return false;
  base::Result<T> decoded = base::parseJsonAs<T>(*text);
  if (!decoded) {
    std::cerr << decoded.error().message() << "\n";
    return false;
  }
  out = std::move(*decoded);
  return true;
}

struct Missing {
  std::vector<network::DownloadEntry> entries;
  size_t listed = 0;  // asset names and libraries
};

// Null when a document cannot be read (said on standard error).
inline std::optional<Missing> findMissing(const std::filesystem::path& fixture,
                                          const std::string& base) {
  meta::VersionMeta version;
  if (!load(fixture / "version.json", base, version)) return std::nullopt;
  std::vector<meta::Artifact> artifacts;
  for (const auto& library : version.Libraries) artifacts.push_back(library.Artifact);
  std::future<std::vector<bool>> libraryCheck =
      std::async(std::launch::async, [&] { return meta::ArtifactsDownloaded(artifacts); });

  // The asset index is read as the launcher reads it: its files are checked as it is read.
  std::optional<std::string> indexText = readDocument(fixture / "index.json", base);
  if (!indexText) return std::nullopt;
  base::Deployment deployment;
  deployment.ResourcesBaseUrl = base + "/resources";
  base::Result<meta::CheckedAssetIndex> checked =
      meta::ParseAndCheckAssetIndex(*indexText, deployment);
  if (!checked || !checked->Missing) {
    std::cerr << (checked ? checked->Missing.error() : checked.error()).message() << "\n";
    return std::nullopt;
  }
  std::vector<network::DownloadEntry>* entries = &*checked->Missing;
  std::vector<bool> present = libraryCheck.get();
  for (size_t i = 0; i < artifacts.size(); ++i) {
    if (!present[i]) entries->push_back(artifacts[i].DownloadEntry());
  }
  return Missing{std::move(*entries), checked->Index.Objects.size() + artifacts.size()};
}

}  // namespace velmor::bench
