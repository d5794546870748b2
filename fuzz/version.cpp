// Version metadata and what reads in its shape. The first byte picks the document:
//   0: a game version's metadata      1: a Fabric/Quilt launch profile merged over a game's
//   2: a loader service's version list 3: the version manifest
// Every document decodes to a value or an error; a decoded version's id is a plain file
// name and its library files stay inside the libraries folder; the merge keeps the loader's
// libraries first and drops exactly the game's libraries they replace.
#include "internal/meta/minecraft/version.h"

#include <set>

#include "base/json_fields.h"
#include "fuzz/support/check.h"
#include "fuzz/support/paths.h"
#include "fuzz/support/scratch.h"
#include "internal/meta/fabric/fabric.h"
#include "internal/meta/minecraft/manifest.h"

namespace {

using namespace velmor;
using velmor::meta::VersionMeta;

void checkVersion(const VersionMeta& meta) {
  FUZZ_CHECK(meta.ID.empty() || base::isPlainFileName(meta.ID), "id {}", meta.ID);
  for (const auto& library : meta.Libraries) fuzz::checkLibrary(library);
  if (!meta.ID.empty()) fuzz::checkLibrary(meta.Client());
  for (const auto* list : {&meta.Arguments.Game, &meta.Arguments.Jvm}) {
    std::vector<std::string> strings = meta::StringArguments(*list);
    size_t count = 0;
    for (const auto& entry : *list) count += entry.is_string() ? 1 : 0;
    FUZZ_CHECK(strings.size() == count);
  }
}

// A small game version with two libraries for the loader's profile to replace.
VersionMeta gameVersion() {
  static const VersionMeta game = [] {
    auto meta = base::parseJsonAs<VersionMeta>(
        R"({"id": "1.20.1", "mainClass": "net.minecraft.client.main.Main",
      "libraries": [
        {"name": "org.ow2.asm:asm:9.3", "downloads": {"artifact": {"path":
          "org/ow2/asm/asm/9.3/asm-9.3.jar", "url": "https://libraries/asm-9.3.jar"}}},
        {"name": "com.mojang:brigadier:1.1.8", "downloads": {"artifact": {"path":
          "com/mojang/brigadier/1.1.8/brigadier-1.1.8.jar", "url": "https://libraries/b.jar"}}}
      ]})");
    FUZZ_CHECK(meta.ok());
    return *meta;
  }();
  return game;
}

void mergeOverGame(const VersionMeta& loader) {
  const VersionMeta game = gameVersion();
  VersionMeta merged = meta::MergeVersionMeta(game, loader);
  FUZZ_CHECK(merged.ID == game.ID);
  FUZZ_CHECK(merged.LoaderID == loader.LoaderID);
  FUZZ_CHECK(merged.MainClass == (loader.MainClass.empty() ? game.MainClass : loader.MainClass));
  FUZZ_CHECK(merged.Libraries.size() >= loader.Libraries.size());
  std::set<std::string> replaced;
  for (size_t i = 0; i < loader.Libraries.size(); ++i) {
    FUZZ_CHECK(merged.Libraries[i].Specifier == loader.Libraries[i].Specifier);
    if (!loader.Libraries[i].SkipOnClasspath) {
      replaced.insert(loader.Libraries[i].Specifier.Artifact);
    }
  }
  size_t kept = 0;
  for (const auto& library : game.Libraries) {
    kept += replaced.contains(library.Specifier.Artifact) ? 0 : 1;
  }
  FUZZ_CHECK(merged.Libraries.size() == loader.Libraries.size() + kept);
  checkVersion(merged);
}

template <class T>
bool decode(std::string_view text, T& out) {
  auto decoded = base::parseJsonAs<T>(text);
  if (!decoded) return false;
  out = std::move(*decoded);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::scratchDir();
  fuzz::Input input(data, size);
  const uint8_t selector = input.byte() % 4;
  std::string_view text = input.rest();
  switch (selector) {
    case 0: {
      VersionMeta meta;
      if (decode(text, meta)) checkVersion(meta);
      break;
    }
    case 1: {
      VersionMeta loader;
      if (decode(text, loader)) {
        loader.LoaderID = "0.16.10";
        checkVersion(loader);
        mergeOverGame(loader);
      }
      break;
    }
    case 2: {
      meta::FabricVersionList list;
      if (decode(text, list)) {
        base::Json again = base::Json::array();
        for (const auto& v : list) {
          again.push_back({{"separator", v.Separator},
                           {"build", v.Build},
                           {"maven", v.Maven},
                           {"version", v.Version},
                           {"stable", v.Stable}});
        }
        auto decodedBack = base::decodeJson<meta::FabricVersionList>(again);
        FUZZ_CHECK(decodedBack.ok());
        const meta::FabricVersionList& back = *decodedBack;
        FUZZ_CHECK(back.size() == list.size());
        for (size_t i = 0; i < list.size(); ++i) {
          FUZZ_CHECK(back[i].Version == list[i].Version && back[i].Build == list[i].Build &&
                     back[i].Stable == list[i].Stable && back[i].Maven == list[i].Maven);
        }
      }
      break;
    }
    default: {
      meta::VersionManifest manifest;
      (void)decode(text, manifest);
      break;
    }
  }
  return 0;
}
