#include <future>
#include <map>
#include <optional>
#include <unordered_set>
#include <vector>

#include "base/disk_space.h"
#include "internal/env/env.h"
#include "internal/meta/forge/forge.h"
#include "internal/meta/minecraft/assets.h"
#include "internal/meta/minecraft/java_runtime.h"
#include "internal/meta/resolve/version_resolution.h"
#include "internal/network/download_file.h"
#include "pkg/launcher/launcher/args.h"
#include "pkg/launcher/launcher/download.h"
#include "pkg/launcher/launcher/launcher.h"
#include "pkg/launcher/launcher/post_process.h"
#include "pkg/launcher/library/library.h"

namespace velmor::launcher {
namespace {

namespace fs = std::filesystem;

void send(const EventCallback& callback, const Event& event) {
  if (callback) callback(event);
}

// Two entries for one file would have two workers write it at once (a Forge installer
// library may also be listed by the loader); the first one is kept.
void enqueue(std::vector<network::DownloadEntry>& queue, std::unordered_set<std::string>& paths,
             network::DownloadEntry entry) {
  if (paths.insert(entry.Path.string()).second) queue.push_back(std::move(entry));
}

// The room the queued files need, by the folder of the data directory each lands in: one
// such folder may be a link to another disk (an "assets" shared between installations), and
// is measured there.
base::Result<base::RoomClaim> claimRoomFor(const std::vector<network::DownloadEntry>& queue) {
  std::map<fs::path, int64_t> areas;
  for (const network::DownloadEntry& entry : queue) {
    const fs::path relative = entry.Path.lexically_relative(env::RootDir);
    const bool inside =
        !relative.empty() && *relative.begin() != ".." && relative.has_parent_path();
    const fs::path area = inside ? env::RootDir / *relative.begin() : entry.Path.parent_path();
    if (base::Status st = base::addDocumentSize(areas[area], entry.Size, entry.Path.string());
        !st) {
      return base::wrap("check the room for the files", st.error());
    }
  }
  // The data folder first: the areas on its disk are told by its name.
  std::vector<base::RoomNeed> needs = {{env::RootDir, 0}};
  for (const auto& [area, bytes] : areas) needs.push_back({area, bytes});
  return base::claimRoom(needs);
}

}  // namespace

base::Result<meta::VersionMeta> ResolveVersion(const base::Deployment& deployment,
                                               const Instance& instance) {
  base::Result<meta::VersionMeta> resolved =
      meta::fetchVersion(deployment, instance.Loader, instance.GameVersion, instance.LoaderVersion);
  if (!resolved) return base::wrap("retrieve metadata", resolved.error());
  return resolved;
}

base::Result<LaunchEnvironment> Prepare(const base::Deployment& deployment,
                                        const EventCallback& callback,
                                        const LaunchOptions& options) {
  const Instance& instance = options.Instance;
  const InstanceConfig& config = options.Config;

  base::Result<meta::VersionMeta> resolved =
      options.Version ? options.Version() : ResolveVersion(deployment, instance);
  if (!resolved) return resolved.error();
  meta::VersionMeta& version = *resolved;

  LaunchEnvironment environment;
  environment.GameDir = (env::InstancesDir / instance.Name).string();
  environment.JavaPath = config.Java;
  environment.MainClass = version.MainClass;
  send(callback, MetadataResolvedEvent{});

  if (config.CustomJar.empty()) version.Libraries.push_back(version.Client());

  // The library check and the asset check both hash files on every core; the asset index
  // is read, its files checked as it is read, while the libraries are checked, and the
  // events keep their order.
  std::future<FilteredLibraries> libraryCheck =
      std::async(std::launch::async, [&] { return filterLibraries(version.Libraries); });
  base::Result<meta::CheckedAssetIndex> assets = meta::CheckedAssetIndex{};
  if (options.SkipAssets) {
    base::Result<meta::AssetIndex> index = meta::DownloadAssetIndex(version);
    if (index) {
      assets->Index = std::move(*index);
    } else {
      assets = index.error();
    }
  } else {
    assets = meta::DownloadAndCheckAssetIndex(version, deployment);
  }
  FilteredLibraries libraries = libraryCheck.get();

  std::vector<network::DownloadEntry> queue;
  std::unordered_set<std::string> queuedPaths;
  if (!options.SkipLibraries) {
    for (const meta::Library& library : libraries.Missing) {
      enqueue(queue, queuedPaths, library.Artifact.DownloadEntry());
    }
  }
  send(callback, LibrariesResolvedEvent{
                     static_cast<int64_t>(libraries.Present.size() + libraries.Missing.size())});

  if (!assets) return base::wrap("retrieve asset index", assets.error());
  if (!assets->Missing) return base::wrap("retrieve asset index", assets->Missing.error());
  for (network::DownloadEntry& entry : *assets->Missing) {
    enqueue(queue, queuedPaths, std::move(entry));
  }
  const size_t checkedAssets = assets->Checked;
  send(callback, AssetsResolvedEvent{static_cast<int64_t>(assets->Index.Objects.size())});

  // The path itself, once the caller's check has found it.
  auto javaKnown = [&]() -> base::Status {
    if (!environment.JavaPath.empty() || !options.Java) return {};
    base::Result<std::string> java = options.Java();
    if (!java) return base::wrap("check Java", java.error());
    environment.JavaPath = std::move(*java);
    return {};
  };

  std::optional<meta::JavaRuntimeFiles> runtimeFiles;
  if (environment.JavaPath.empty() && !options.Java) {
    const std::string& component = version.JavaVersion.Component;
    base::Result<meta::JavaManifest> runtime = meta::FetchJavaManifest(deployment, component);
    if (!runtime) return base::wrap("fetch Java manifest", runtime.error());
    base::Result<meta::JavaRuntimeFiles> files = runtime->DownloadEntries(component);
    if (!files) return base::wrap("fetch Java manifest", files.error());
    for (const network::DownloadEntry& entry : files->Entries) enqueue(queue, queuedPaths, entry);
    runtimeFiles = std::move(*files);
    environment.JavaPath = (env::JavaDir / component / "bin" / "java").string();
  }

  // Not a byte is fetched for a batch the disks cannot hold, counted with Java and the
  // server mods of the same launch.
  base::Result<base::RoomClaim> room = claimRoomFor(queue);
  if (!room) return room.error();
  int64_t queuedBytes = 0;
  for (const network::DownloadEntry& entry : queue) {
    (void)base::addDocumentSize(queuedBytes, entry.Size, "");  // each size was checked above
  }

  // The runtime's links first: its files may be written through them.
  if (runtimeFiles) {
    if (base::Status st = runtimeFiles->CreateLinks(); !st) {
      return base::wrap("download files", st.error());
    }
  }
  if (options.Tally) {
    options.Tally->checked.fetch_add(
        static_cast<int64_t>(libraries.Present.size() + libraries.Missing.size()) + checkedAssets);
  }
  if (options.Stop != nullptr && options.Stop->load()) return base::Error("preparation stopped");
  if (base::Status st = download(queue, callback, options.Stop, options.Tally); !st) {
    // A full disk is told in the player's words by whoever calls, never inside another text.
    if (st.error().is(base::kErrNoSpace)) {
      return base::explainNoRoom(st.error(), env::RootDir, queuedBytes);
    }
    return base::wrap("download files", st.error());
  }

  if (instance.Loader == kLoaderForge || instance.Loader == kLoaderNeoForge) {
    const bool forge = instance.Loader == kLoaderForge;
    meta::InstallerSource source =
        forge ? meta::ForgeInstaller(deployment) : meta::NeoForgeInstaller(deployment);
    base::Result<std::vector<meta::ForgeProcessor>> processors =
        source.FetchPostProcessors(deployment, version.ID, version.LoaderID);
    if (!processors) {
      return base::wrap(forge ? "fetch Forge post processors" : "fetch NeoForge post processors",
                        processors.error());
    }
    if (!processors->empty()) {
      if (base::Status st = javaKnown(); !st) return st.error();
      send(callback, PostProcessingEvent{});
      if (base::Status st = postProcess(environment.JavaPath, environment.GameDir, *processors);
          !st) {
        return base::wrap("run post processors", st.error());
      }
    }
  }

  if (base::Status st = javaKnown(); !st) return st.error();
  LaunchArgs args = createArgs(options, version, environment.GameDir);
  environment.JavaArgs = std::move(args.JavaArgs);
  environment.GameArgs = std::move(args.GameArgs);

  for (const auto* group : {&libraries.Present, &libraries.Missing}) {
    for (const meta::Library& record : *group) {
      if (!record.SkipOnClasspath) {
        environment.Classpath.push_back((env::LibrariesDir / record.Artifact.Path).string());
      }
    }
  }
  if (!config.CustomJar.empty()) environment.Classpath.push_back(config.CustomJar);
  return environment;
}

}  // namespace velmor::launcher
