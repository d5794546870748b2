// Named game instances: a folder under env::InstancesDir whose "instance.toml" remembers the
// game version, the mod loader and the launch settings.
//
//   auto inst = launcher::FetchInstance("Velmor");            // or CreateInstance(...)
//   inst->Config.MaxMemory = 4096;
//   inst->WriteConfig();
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/deployment.h"
#include "base/error.h"
#include "internal/meta/resolve/version_resolution.h"

namespace velmor::launcher {

using meta::kLoaderFabric;
using meta::kLoaderForge;
using meta::kLoaderNeoForge;
using meta::kLoaderQuilt;

struct WindowResolution {
  int64_t Width = 0;
  int64_t Height = 0;

  bool operator==(const WindowResolution&) const = default;
};

// Launch settings, in the order they are stored under [config].
struct InstanceConfig {
  launcher::WindowResolution WindowResolution;
  std::string Java;       // java executable; empty: the runtime the version asks for
  std::string JavaArgs;   // extra JVM arguments separated by blanks
  std::string CustomJar;  // replaces the game jar when set
  int64_t MinMemory = 0;  // MB; 0 = not set
  int64_t MaxMemory = 0;  // MB; 0 = not set

  bool operator==(const InstanceConfig&) const = default;
};

struct Instance {
  std::string Name;           // the folder name; not stored in the file
  std::string GameVersion;    // concrete id, aliases resolved at creation
  std::string Loader;         // one of the kLoader names, or the plain game
  std::string LoaderVersion;  // concrete loader version; empty for the plain game
  InstanceConfig Config;

  // InstancesDir/Name.
  std::filesystem::path Dir() const;
  // Writes Dir()/instance.toml (0644), replacing it; the folder must exist and Name must be
  // a valid instance name.
  base::Status WriteConfig() const;
  // Renames the folder; Name follows on success.
  base::Status Rename(const std::string& newName);

  bool operator==(const Instance&) const = default;
};

// An instance name is one path component: not empty, not "." or "..", no separator.
bool isValidInstanceName(std::string_view name);

// Whether anything exists at InstancesDir/name (false for an invalid name).
bool DoesInstanceExist(const std::string& name);

// Resolves the versions ("release"/"snapshot" for the game, "latest" for a loader) through
// the metadata services of `deployment`, creates the folder and writes instance.toml.
base::Result<Instance> CreateInstance(const base::Deployment& deployment, const std::string& name,
                                      const std::string& gameVersion, const std::string& loader,
                                      const std::string& loaderVersion,
                                      const InstanceConfig& config);

// Loads instance.toml (or the older instance.json) and writes it back normalised.
base::Result<Instance> FetchInstance(const std::string& name);

}  // namespace velmor::launcher
