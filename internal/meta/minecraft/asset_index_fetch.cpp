// The asset index from the publisher, apart from the document itself: what reads and checks
// an index needs no HTTP stack.
#include <functional>

#include "base/files.h"
#include "base/text.h"
#include "internal/env/env.h"
#include "internal/meta/minecraft/assets.h"
#include "internal/network/cache.h"

namespace velmor::meta {

namespace {

// The stored copy of the version's asset index, fetched when missing or wrong, handed to
// `decode`.
base::Status loadAssetIndex(const VersionMeta& meta,
                            const std::function<base::Status(std::string_view)>& decode) {
  // A version without an asset index has neither a stored copy nor a source.
  if (meta.AssetIndex.ID.empty() && meta.AssetIndex.URL.empty()) {
    return base::Error("no URL to fetch from");
  }
  // The id names the cached file.
  if (!base::isPlainFileName(meta.AssetIndex.ID)) {
    return base::Error("invalid asset index id " + base::quote(meta.AssetIndex.ID));
  }
  network::Cache cache{env::AssetsDir / "indexes" / (meta.AssetIndex.ID + ".json"),
                       meta.AssetIndex.URL, meta.AssetIndex.Sha1, false};
  return cache.LoadText(decode);
}

}  // namespace

base::Result<AssetIndex> DownloadAssetIndex(const VersionMeta& meta) {
  AssetIndex index;
  base::Status st = loadAssetIndex(meta, [&index](std::string_view text) -> base::Status {
    base::Result<AssetIndex> parsed = ParseAssetIndex(text);
    if (!parsed) return parsed.error();
    index = std::move(*parsed);
    return {};
  });
  if (!st) return st.error();
  return index;
}

base::Result<CheckedAssetIndex> DownloadAndCheckAssetIndex(const VersionMeta& meta,
                                                           const base::Deployment& deployment) {
  CheckedAssetIndex checked;
  base::Status st = loadAssetIndex(meta, [&](std::string_view text) -> base::Status {
    base::Result<CheckedAssetIndex> parsed = ParseAndCheckAssetIndex(text, deployment);
    if (!parsed) return parsed.error();
    checked = std::move(*parsed);
    return {};
  });
  if (!st) return st.error();
  return checked;
}

}  // namespace velmor::meta
