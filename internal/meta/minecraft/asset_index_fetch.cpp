// The asset index from the publisher, apart from the document itself: what reads and checks
// an index needs no HTTP stack.
#include "base/files.h"
#include "base/text.h"
#include "internal/env/env.h"
#include "internal/meta/minecraft/assets.h"
#include "internal/network/cache.h"

namespace velmor::meta {

base::Result<AssetIndex> DownloadAssetIndex(const VersionMeta& meta) {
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
  AssetIndex index;
  base::Status st = cache.LoadText([&index](std::string_view text) -> base::Status {
    base::Result<AssetIndex> parsed = ParseAssetIndex(text);
    if (!parsed) return parsed.error();
    index = std::move(*parsed);
    return {};
  });
  if (!st) return st.error();
  return index;
}

}  // namespace velmor::meta
