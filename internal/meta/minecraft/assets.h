// The asset index of a version: game assets by content hash, and what is missing of them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/deployment.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/meta/minecraft/version.h"
#include "internal/network/download_file.h"

namespace velmor::meta {

struct AssetObject {
  std::string Hash;  // SHA-1 of the content, 40 lower-case hex digits
  int64_t Size = 0;
};

struct AssetIndex {
  std::map<std::string, AssetObject> Objects;  // by asset name

  // One entry per distinct hash whose file under AssetsDir/objects is missing or wrong
  // (files are checked in parallel), fetched from the resources service. A hash that is
  // not 40 lower-case hex digits is refused: it would name a path outside the folder.
  // `checked`, when given, receives the number of files checked.
  base::Result<std::vector<network::DownloadEntry>> DownloadEntries(
      const base::Deployment& deployment, size_t* checked = nullptr) const;
};

void from_json(const base::Json& json, AssetIndex& index);

// The same decoding straight from the document's text, without building its tree first: the
// index of a large version lists thousands of objects and is read at every start.
base::Result<AssetIndex> ParseAssetIndex(std::string_view text);

// ParseAssetIndex and DownloadEntries at once: each object's file is checked (on every core)
// while the rest of the document is read.
struct CheckedAssetIndex {
  AssetIndex Index;
  // As DownloadEntries answers: a hash that is not 40 lower-case hex digits refuses them all.
  base::Result<std::vector<network::DownloadEntry>> Missing = std::vector<network::DownloadEntry>{};
  size_t Checked = 0;  // files checked: one per distinct hash
};
base::Result<CheckedAssetIndex> ParseAndCheckAssetIndex(std::string_view text,
                                                        const base::Deployment& deployment);

// AssetsDir/indexes/<id>.json from the version's asset index reference, checked by SHA-1.
base::Result<AssetIndex> DownloadAssetIndex(const VersionMeta& meta);
// The same, with its objects' files checked while it is read (ParseAndCheckAssetIndex).
base::Result<CheckedAssetIndex> DownloadAndCheckAssetIndex(const VersionMeta& meta,
                                                           const base::Deployment& deployment);

}  // namespace velmor::meta
