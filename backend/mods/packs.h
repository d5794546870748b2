// Resource packs and shader packs: zips that go into the game instance's "resourcepacks" and
// "shaderpacks" folders instead of the mods, with their switches kept where the game and
// Iris keep them ("options.txt" and "config/iris.properties" of the instance).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "internal/env/env.h"

namespace velmor::backend {

inline constexpr std::string_view kResourcePacksFolderName = "resourcepacks";
inline constexpr std::string_view kShaderPacksFolderName = "shaderpacks";
inline constexpr std::string_view kIrisPropertiesPath = "config/iris.properties";

enum class PackKind {
  kNeither,   // a mod, or no pack at all
  kResource,  // pack.mcmeta at the root and no fabric.mod.json
  kShader,    // a "shaders/" folder at the root and no fabric.mod.json (pack.mcmeta or not)
};

// What a zip is, from its entry names alone (bounded: an archive of too many entries, or
// one libarchive cannot read, is an error). The source is never trusted.
base::Result<PackKind> packKindOf(const std::filesystem::path& zip);

// The name a resource pack gives itself: the description in its pack.mcmeta (a string or a
// text component, formatting codes dropped), else `fallback`.
std::string resourcePackName(const std::filesystem::path& zip, const std::string& fallback);

class Packs {
 public:
  // `gameRunning` answers whether a launch or a game runs; pack changes wait for its end,
  // since the game rewrites its options when it exits.
  Packs(env::Folders folders, std::function<bool()> gameRunning);

  // The picker's and the drop's way for a ".zip" at `path`: copied into the folder of its
  // kind, {"success", "message", "fileName", "kind"}; a zip that is no pack answers "Sadece
  // .jar dosyaları yüklenebilir".
  base::Json addPack(const std::string& path);

  // Bound. {"success", "resourcePacks": [{"fileName", "name", "size", "enabled"}],
  // "shaderPacks": [{"fileName", "size", "active"}]}.
  base::Json GetPacks();
  // Bound; each takes only a file name GetPacks lists ("Geçersiz dosya" otherwise).
  base::Json SetResourcePackEnabled(const std::string& fileName, bool enabled);
  // "" switches shaders off. Warns when no jar of the set provides Iris.
  base::Json SetShaderPack(const std::string& fileName);
  // `kind`: "resourcepack" or "shader".
  base::Json RemovePack(const std::string& kind, const std::string& fileName);

  std::filesystem::path resourcePacksDir() const;
  std::filesystem::path shaderPacksDir() const;

 private:
  bool irisPresent();

  env::Folders folders_;
  std::function<bool()> gameRunning_;
};

}  // namespace velmor::backend
