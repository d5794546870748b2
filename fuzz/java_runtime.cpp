// The Java runtime documents. The first byte picks the document:
//   0: the list of runtimes per platform   1: one runtime's file list
// A file list that is accepted is then installed the way the launcher does it, links first
// and then every file it would download, into a scratch runtime folder: nothing may land
// outside that folder, whatever the links say.
#include "internal/meta/minecraft/java_runtime.h"

#include <fstream>

#include "base/json_fields.h"
#include "fuzz/support/check.h"
#include "fuzz/support/paths.h"
#include "fuzz/support/scratch.h"

using namespace velmor;
namespace fs = std::filesystem;

namespace {

constexpr const char* kComponent = "java-runtime-gamma";

void checkList(const meta::JavaManifestList& list, const base::Json& json) {
  FUZZ_CHECK(json.is_null() || list.size() == json.size());
  for (const auto& [platform, components] : list) {
    for (const auto& [component, runtimes] : components) {
      FUZZ_CHECK(runtimes.size() == json[platform][component].size());
    }
  }
}

// Where `path` ends up on disk once the links already made are followed.
fs::path onDisk(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(path, ec);
  return ec ? fs::path() : real;
}

void checkOnDisk(const fs::path& path, const fs::path& realRuntime) {
  fs::path real = onDisk(path);
  if (real.empty()) return;  // a loop of links: nothing can be written through it
  FUZZ_CHECK(real == realRuntime || base::isInside(realRuntime, real),
             "{} resolves to {}, outside the runtime", path.string(), real.string());
}

// Makes the links and the files the list asks for, the way the launch does: the links first
// (a refusal stops the install), then every file, each checked on disk before it is written.
void install(const meta::JavaRuntimeFiles& files, const fs::path& runtime) {
  FUZZ_CHECK(base::makeDirs(runtime).ok());
  const fs::path realRuntime = onDisk(runtime);
  if (!files.CreateLinks().ok()) return;
  for (const auto& [path, target] : files.Links) checkOnDisk(path, realRuntime);
  for (const auto& entry : files.Entries) {
    checkOnDisk(entry.Path, realRuntime);
    if (!base::makeDirs(entry.Path.parent_path()).ok()) continue;
    std::ofstream(entry.Path) << "x";
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& scratch = fuzz::scratchDir();
  fuzz::Input input(data, size);
  const uint8_t selector = input.byte() % 2;
  auto json = base::parseJson(input.rest());
  if (!json) return 0;
  if (selector == 0) {
    auto list = base::decodeJson<meta::JavaManifestList>(*json);
    if (list) checkList(*list, *json);
    return 0;
  }

  auto decoded = base::decodeJson<meta::JavaManifest>(*json);
  if (!decoded) return 0;
  meta::JavaManifest& manifest = *decoded;
  fuzz::resetFolder(env::RootDir);
  const fs::path runtime = env::JavaDir / kComponent;
  auto files = manifest.DownloadEntries(kComponent);
  if (!files) return 0;
  for (const auto& entry : files->Entries) {
    fuzz::checkInside(runtime, entry.Path.lexically_relative(runtime).string());
    // Names are normalised ("a//b" is "a/b"), so an entry comes from some file whose name
    // normalises to its path, with that file's mode.
    bool listed = false;
    for (const auto& [name, file] : manifest.Files) {
      listed =
          listed || (file.Type == "file" && (runtime / name).lexically_normal() == entry.Path &&
                     entry.FileMode == (file.Executable ? 0755u : 0u));
    }
    FUZZ_CHECK(listed, "{} is not a listed file", entry.Path.string());
  }
  for (const auto& [path, target] : files->Links) {
    fuzz::checkInside(runtime, path.lexically_relative(runtime).string());
    FUZZ_CHECK(!fs::path(target).is_absolute(), "link target {}", target);
  }

  install(*files, runtime);
  for (const fs::path& path : fuzz::listTree(scratch)) {
    if (path == env::RootDir || path == env::JavaDir || path == runtime) continue;
    FUZZ_CHECK(base::isInside(runtime, path), "{} was created outside the runtime", path.string());
  }
  return 0;
}
