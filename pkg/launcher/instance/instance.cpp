/*
 * Keeps each instance as a folder below env::InstancesDir, with its settings in a file inside.
 * Creating one resolves the versions, makes the folder and writes the file; fetching one reads the
 * file, decodes it and writes it again. The folder name is the instance's identity, so names are
 * checked before a path built from them is used to create, load, rename or write.
 */
#include "pkg/launcher/instance/instance.h"

#include <fmt/format.h>

#include <system_error>

#include "base/files.h"
#include "internal/env/env.h"
#include "pkg/launcher/instance/instance_codec.h"

namespace velmor::launcher {

namespace fs = std::filesystem;

bool isValidInstanceName(std::string_view name) {
  return base::isPlainFileName(name);
}

bool DoesInstanceExist(const std::string& name) {
  if (!isValidInstanceName(name)) return false;
  std::error_code ec;
  // The error_code overload does not throw; a path that cannot be examined yields false.
  return fs::exists(env::InstancesDir / name, ec);
}

fs::path Instance::Dir() const {
  return env::InstancesDir / Name;
}

base::Status Instance::WriteConfig() const {
  // Dir() must be a folder of its own below InstancesDir.
  if (!isValidInstanceName(Name)) return base::Error("invalid instance name");
  return base::writeFile(Dir() / "instance.toml", encodeInstanceToml(*this), base::kFileMode);
}

base::Status Instance::Rename(const std::string& newName) {
  if (!isValidInstanceName(newName)) return base::Error("invalid instance name");
  // Taken before Name changes, since Dir() is built from it.
  fs::path from = Dir();
  fs::path to = env::InstancesDir / newName;
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) {
    return base::Error(
        fmt::format("rename {} {}: {}", from.string(), to.string(), base::errnoText(ec.value())));
  }
  // Set only after the folder has moved, so a failed rename leaves the object pointing at the old
  // folder. The file needs no rewrite because it does not hold the name.
  Name = newName;
  return {};
}

base::Result<Instance> CreateInstance(const base::Deployment& deployment, const std::string& name,
                                      const std::string& gameVersion, const std::string& loader,
                                      const std::string& loaderVersion,
                                      const InstanceConfig& config) {
  if (!isValidInstanceName(name)) return base::Error("invalid instance name");
  if (DoesInstanceExist(name)) return base::Error("instance already exists");

  // Resolved before anything is made on disk, so a failed lookup leaves no folder behind.
  base::Result<meta::VersionMeta> version =
      meta::fetchVersion(deployment, loader, gameVersion, loaderVersion);
  if (!version) return version.error();

  Instance instance;
  instance.Name = name;
  // The ids come from the resolved version, not from the arguments, so an alias such as "latest"
  // is not what gets stored.
  instance.GameVersion = version->ID;
  instance.Loader = loader;
  instance.LoaderVersion = version->LoaderID;
  instance.Config = config;

  // Must come before WriteConfig, which needs the folder to exist.
  if (base::Status st = base::makeDirs(instance.Dir()); !st) {
    return base::wrap("create instance directory", st.error());
  }
  if (base::Status st = instance.WriteConfig(); !st) {
    return base::wrap("write instance configuration", st.error());
  }
  return instance;
}

base::Result<Instance> FetchInstance(const std::string& name) {
  if (!isValidInstanceName(name)) return base::Error("invalid instance name");
  if (!DoesInstanceExist(name)) return base::Error("instance does not exist");

  const fs::path dir = env::InstancesDir / name;
  // A placeholder: each branch below either replaces it or returns.
  base::Result<Instance> decoded = base::Error("");
  if (base::Result<std::string> toml = base::readFile(dir / "instance.toml"); toml) {
    decoded = decodeInstanceToml(*toml);
  } else if (!toml.error().is(base::kErrNotFound)) {
    return base::wrap("read instance configuration", toml.error());
  } else if (base::Result<std::string> json = base::readFile(dir / "instance.json"); json) {
    decoded = decodeInstanceJson(*json);
  } else if (json.error().is(base::kErrNotFound)) {
    return base::Error("instance configuration missing");
  } else {
    return base::wrap("read instance configuration (JSON)", json.error());
  }
  if (!decoded) return base::wrap("parse instance configuration", decoded.error());

  Instance instance = std::move(*decoded);
  // The decoders leave Name empty, and WriteConfig refuses an empty name, so it must be set first.
  // The result of that write is dropped: a folder that cannot be written still loads.
  instance.Name = name;
  // Normalises the file and turns an instance.json-only folder into a TOML one.
  (void)instance.WriteConfig();
  return instance;
}

}  // namespace velmor::launcher
