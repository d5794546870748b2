// Preparing an instance for a start (metadata, missing files, Forge/NeoForge patching,
// classpath and arguments) and handing the finished command to a process starter.
//
//   launcher::LaunchOptions options{.Instance = inst, .PlayerSession = session,
//                                   .Config = inst.Config};
//   auto env = launcher::Prepare(deployment, onEvent, options);
//   env->JavaArgs.push_back("-Dexample=1");        // the caller may append arguments
//   launcher::Launch(starter, *env);
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "base/deployment.h"
#include "base/error.h"
#include "internal/meta/minecraft/version.h"
#include "internal/network/download_file.h"
#include "pkg/launcher/instance/instance.h"
#include "pkg/launcher/process_command.h"

namespace velmor::launcher {

struct PlayerSession {
  std::string UUID;  // passed as --uuid only when not empty
  std::string Username;
  std::string AccessToken;
};

struct LaunchOptions {
  launcher::Instance Instance;  // Name, GameVersion, Loader, LoaderVersion are used
  launcher::PlayerSession PlayerSession;
  InstanceConfig Config;  // the configuration actually used (Instance.Config is not read)
  std::string QuickPlayMultiplayer;   // server to join at start
  std::string QuickPlaySingleplayer;  // world to open; ignored with QuickPlayMultiplayer
  bool Demo = false;
  bool DisableMultiplayer = false;
  bool DisableChat = false;
  bool SkipAssets = false;     // do not download missing assets
  bool SkipLibraries = false;  // do not download missing libraries
  // The instance's version metadata, when the caller resolved it already (ResolveVersion,
  // started beside other work); unset: Prepare resolves it first.
  std::function<base::Result<meta::VersionMeta>()> Version;
  // The Java to run, when the caller checks it beside the preparation: asked for only where
  // the path is needed (post-processing, the end); its error ends Prepare. Config.Java, when
  // set, is used instead.
  std::function<base::Result<std::string>()> Java;
  // When set, ends the downloads (those under way too) and Prepare with an error.
  const std::atomic<bool>* Stop = nullptr;
  // When set, counts the files checked and fetched and the bytes received.
  network::FileTally* Tally = nullptr;
};

struct LaunchEnvironment {
  std::string GameDir;  // InstancesDir/<name>, the working directory
  std::string JavaPath;
  std::string MainClass;
  std::vector<std::string> Classpath;
  std::vector<std::string> JavaArgs;  // JVM arguments; the caller may append
  std::vector<std::string> GameArgs;  // game arguments; the caller may append
};

// Progress of Prepare, in this order.
struct MetadataResolvedEvent {};
struct LibrariesResolvedEvent {
  int64_t Total = 0;  // library files that apply here, present and missing
};
struct AssetsResolvedEvent {
  int64_t Total = 0;  // objects in the asset index
};
struct DownloadingEvent {
  int64_t Completed = 0;  // downloads finished so far
  int64_t Total = 0;      // downloads queued
};
struct PostProcessingEvent {};
// A download failed and is tried again (between DownloadingEvents).
struct RetryingEvent {
  int Retry = 0;  // 1..Of
  int Of = 0;
  std::string File;  // the file name of the download's path
};

using Event = std::variant<MetadataResolvedEvent, LibrariesResolvedEvent, AssetsResolvedEvent,
                           DownloadingEvent, PostProcessingEvent, RetryingEvent>;

// Called on Prepare's thread, one event at a time; Prepare waits for it to return.
using EventCallback = std::function<void(const Event& event)>;

// Resolves the version (through the services of `deployment`), downloads what is missing
// (at most six transfers at a time, each checked by SHA-1), runs the Forge/NeoForge
// post-processors once, and builds classpath and arguments. The callback may be empty.
// Missing files the data folder's disk cannot hold (by the publisher's sizes, plus a
// margin) stop it before the first of them is requested; that and a disk that fills up
// meanwhile fail with base/disk_space.h's error (kErrNoSpace), not wrapped.
base::Result<LaunchEnvironment> Prepare(const base::Deployment& deployment,
                                        const EventCallback& callback,
                                        const LaunchOptions& options);

// Prepare's first step: the merged game and loader metadata of `instance`, refreshed where
// a document is fetched on every use. It needs nothing else, so a caller may run it early.
base::Result<meta::VersionMeta> ResolveVersion(const base::Deployment& deployment,
                                               const Instance& instance);

// Checks the java executable and hands the full command to `starter`, returning its result.
// Arguments: JavaArgs, "-cp", the classpath joined with ":", MainClass, GameArgs.
base::Status Launch(const ProcessStarter& starter, const LaunchEnvironment& environment);

}  // namespace velmor::launcher
