// The launcher's own JSON records, read strictly. The first byte picks the document:
//   0: "settings.json"   1: "extended_settings.json"   2: "profiles.json" (through its file)
//   3: "mod_config.json" 4: the server's mods manifest  5: "server_mods.json" (through its file)
// Each decodes to a value or an error; a value written in the launcher's JSON form reads
// back equal (and profiles and the tracked mod names survive their own save and load); of a
// manifest, the names the mod check keeps are plain file names inside the mods folder.
#include "backend/mods/server_mods.h"
#include "backend/mods/user_mods.h"
#include "backend/settings/profiles.h"
#include "backend/settings/settings.h"
#include "base/files.h"
#include "fuzz/support/check.h"
#include "fuzz/support/paths.h"
#include "fuzz/support/scratch.h"

using namespace velmor;
using namespace velmor::backend;
namespace fs = std::filesystem;

namespace {

// The value written the way the launcher writes its files, read back.
template <class T>
void roundTrip(const T& value) {
  base::OrderedJson ordered = value;
  for (int indent : {-1, 2}) {
    const std::string text = base::toJsonText(ordered, indent);
    auto back = base::parseJsonAs<T>(text);
    FUZZ_CHECK(back.ok(), "written form does not read back: {}",
               back.ok() ? "" : back.error().message());
    FUZZ_CHECK(*back == value, "written form reads back differently: {}", text);
  }
}

template <class T>
void record(std::string_view text) {
  auto value = base::parseJsonAs<T>(text);
  if (value) roundTrip(*value);
}

void profilesFile(std::string_view text, const fs::path& dir) {
  FUZZ_CHECK(base::writeFile(dir / kProfilesFileName, text).ok());
  auto loaded = loadProfiles(dir);
  if (!loaded) return;
  roundTrip(*loaded);
  FUZZ_CHECK(saveProfiles(dir, *loaded).ok());
  auto again = loadProfiles(dir);
  FUZZ_CHECK(again.ok() && *again == *loaded);
}

void modsManifest(std::string_view text) {
  auto mods = base::parseJsonAs<std::vector<ModInfo>>(text);
  if (!mods) return;
  for (const ModInfo& mod : *mods) {
    roundTrip(mod);
    if (base::isPlainFileName(mod.Name)) fuzz::checkInside(env::InstancesDir / "mods", mod.Name);
  }
}

void trackedFile(std::string_view text, const fs::path& dir) {
  FUZZ_CHECK(base::writeFile(dir / kTrackedModsFileName, text).ok());
  auto names = loadTrackedMods(dir);
  if (!names) return;
  FUZZ_CHECK(saveTrackedMods(dir, *names).ok());
  auto again = loadTrackedMods(dir);
  FUZZ_CHECK(again.ok() && *again == *names);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path dir = fuzz::scratchDir() / "records";
  fuzz::Input input(data, size);
  const uint8_t selector = input.byte() % 6;
  std::string_view text = input.rest();
  switch (selector) {
    case 0:
      record<Settings>(text);
      break;
    case 1:
      record<ExtendedSettings>(text);
      break;
    case 2:
      fuzz::resetFolder(dir);
      profilesFile(text, dir);
      break;
    case 3:
      record<ModConfig>(text);
      break;
    case 4:
      modsManifest(text);
      break;
    default:
      fuzz::resetFolder(dir);
      trackedFile(text, dir);
      break;
  }
  return 0;
}
