// The asset index: a value or an error, the same whether read through a tree or straight from
// the text; its downloads are refused unless every hash is 40
// lower-case hex digits, and otherwise name one file per distinct hash, inside the assets'
// objects folder, under the name the resources service serves it by.
#include <set>

#include "base/deployment.h"
#include "base/json_fields.h"
#include "fuzz/support/check.h"
#include "fuzz/support/paths.h"
#include "fuzz/support/scratch.h"
#include "internal/meta/minecraft/assets.h"

using namespace velmor;

namespace {

bool isSha1Hex(const std::string& hash) {
  return hash.size() == 40 && hash.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::scratchDir();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto direct = meta::ParseAssetIndex(text);
  auto json = base::parseJson(text);
  if (!json) {
    FUZZ_CHECK(!direct.ok());
    return 0;
  }
  auto decoded = base::decodeJson<meta::AssetIndex>(*json);
  FUZZ_CHECK(decoded.ok() == direct.ok(), "tree {}, text {}", decoded.ok(), direct.ok());
  if (!decoded) return 0;
  meta::AssetIndex& index = *decoded;
  FUZZ_CHECK(index.Objects.size() == direct->Objects.size());
  for (const auto& [name, object] : index.Objects) {
    auto it = direct->Objects.find(name);
    FUZZ_CHECK(it != direct->Objects.end() && it->second.Hash == object.Hash &&
               it->second.Size == object.Size);
  }

  base::Deployment deployment;
  deployment.ResourcesBaseUrl = "http://127.0.0.1:1/resources";
  auto entries = index.DownloadEntries(deployment);
  bool allValid = true;
  std::set<std::string> hashes;
  for (const auto& [name, object] : index.Objects) {
    allValid = allValid && isSha1Hex(object.Hash);
    hashes.insert(object.Hash);
  }
  FUZZ_CHECK(entries.ok() == allValid);
  if (!entries) return 0;
  // Nothing is on disk, so every distinct object is to be fetched, once.
  FUZZ_CHECK(entries->size() == hashes.size(), "{} entries for {} hashes", entries->size(),
             hashes.size());
  const std::filesystem::path objects = env::AssetsDir / "objects";
  for (const auto& entry : *entries) {
    FUZZ_CHECK(hashes.contains(entry.Sha1));
    FUZZ_CHECK(entry.Path == objects / entry.Sha1.substr(0, 2) / entry.Sha1);
    fuzz::checkInside(objects, entry.Path.lexically_relative(objects).string());
    FUZZ_CHECK(entry.URL ==
               deployment.ResourcesBaseUrl + "/" + entry.Sha1.substr(0, 2) + "/" + entry.Sha1);
  }
  return 0;
}
