// Mod jars: the bytes as a jar in a scratch folder, read for their facts with small bounds.
// The reader always returns: facts within the bounds (nesting depth, problems for a file
// that is no zip), an icon that is a PNG of at most 64 KB or an error, and facts that come
// back equal from the index's JSON form.
#include "base/files.h"
#include "base/json.h"
#include "fuzz/support/check.h"
#include "fuzz/support/scratch.h"
#include "internal/meta/fabric/mod_facts.h"
#include "internal/meta/fabric/mod_facts_index.h"

using namespace velmor;

namespace {

void checkFacts(const meta::ModFacts& facts, const meta::ModReadLimits& limits, int depth) {
  FUZZ_CHECK(depth <= limits.maxDepth, "depth {}", depth);
  if (!facts.zip) {
    FUZZ_CHECK(!facts.fabricMod && facts.nested.empty() && !facts.problems.empty());
  }
  if (!facts.fabricMod) FUZZ_CHECK(facts.nested.empty());
  FUZZ_CHECK(facts.nested.size() <= facts.metadata.jars.size());
  FUZZ_CHECK((facts.classMajor == 0) == facts.classMajorEntry.empty());
  for (const auto& jar : facts.nested) checkFacts(jar.facts, limits, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto folder = fuzz::scratchDir() / "jar";
  fuzz::resetFolder(folder);
  const auto jar = folder / "in.jar";
  FUZZ_CHECK(
      base::writeFile(jar, std::string_view(reinterpret_cast<const char*>(data), size)).ok());

  const meta::ModReadLimits limits{
      .maxEntries = 512, .maxMetadata = 64 * 1024, .maxNestedJar = 1 << 20, .maxInflated = 4 << 20};
  const meta::ModFacts facts = meta::readModFacts(jar, limits);
  checkFacts(facts, limits, 0);

  const auto text = base::toJsonText(meta::modFactsToJson(facts));
  auto parsed = base::parseJson(text);
  FUZZ_CHECK(parsed.ok(), "{}", text);
  FUZZ_CHECK(meta::modFactsFromJson(*parsed) == facts, "{}", text);

  for (const std::string& path : {facts.metadata.iconPath, std::string("icon.png")}) {
    if (path.empty()) continue;
    auto icon = meta::readModIcon(jar, path);
    if (!icon) continue;
    FUZZ_CHECK(icon->size() <= meta::kMaxIconBytes);
    FUZZ_CHECK(icon->starts_with("\x89PNG\r\n\x1a\n"));
    FUZZ_CHECK(path.front() != '/' && !path.starts_with("../") &&
                   path.find("/../") == std::string::npos && !path.ends_with("/..") && path != "..",
               "{}", path);
  }
  return 0;
}
