#include "internal/meta/minecraft/assets.h"

#include <unordered_set>

#include "base/files.h"
#include "base/json_fields.h"
#include "base/text.h"
#include "internal/env/env.h"
#include "internal/network/cache.h"
#include "internal/network/verify.h"

namespace velmor::meta {
namespace {

bool isSha1Hex(const std::string& hash) {
  if (hash.size() != 40) return false;
  for (char c : hash) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

void from_json(const base::Json& json, AssetIndex& index) {
  base::requireObject(json, "asset index");
  index = AssetIndex{};
  if (!json.is_object() || !json.contains("objects") || json["objects"].is_null()) return;
  const base::Json& objects = json["objects"];
  base::requireObject(objects, "asset objects");
  for (const auto& [name, value] : objects.items()) {
    base::requireObject(value, "asset object");
    AssetObject object;
    base::readField(value, "hash", object.Hash);
    base::readField(value, "size", object.Size);
    index.Objects.emplace(name, std::move(object));
  }
}

base::Result<std::vector<network::DownloadEntry>> AssetIndex::DownloadEntries(
    const base::Deployment& deployment, size_t* checked) const {
  std::vector<network::FileCheck> checks;
  std::unordered_set<std::string> seen;
  checks.reserve(Objects.size());
  const std::filesystem::path objectsDir = env::AssetsDir / "objects";
  for (const auto& [name, object] : Objects) {
    if (!isSha1Hex(object.Hash)) {
      return base::Error(
          fmt::format("invalid asset hash {} for {}", base::quote(object.Hash), base::quote(name)));
    }
    if (!seen.insert(object.Hash).second) continue;  // same content, same file
    checks.push_back({objectsDir / object.Hash.substr(0, 2) / object.Hash, object.Hash});
  }
  std::vector<bool> present = network::VerifyFiles(checks);
  if (checked != nullptr) *checked = checks.size();
  std::vector<network::DownloadEntry> entries;
  for (size_t i = 0; i < checks.size(); ++i) {
    if (present[i]) continue;
    const std::string& hash = checks[i].Sha1;
    entries.push_back({deployment.ResourcesBaseUrl + "/" + hash.substr(0, 2) + "/" + hash,
                       std::move(checks[i].Path), hash, 0});
  }
  return entries;
}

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
  if (base::Status st = cache.Get(index); !st) return st.error();
  return index;
}

}  // namespace velmor::meta
