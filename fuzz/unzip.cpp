// Zip archives: unpacked into a scratch folder, nothing lands outside the destination (see
// support/unpack.h). The same bytes then go through the entry listing and the installer
// reader, which give names or an error, and entries that read whole or an error.
#include "base/archive.h"
#include "fuzz/support/check.h"
#include "fuzz/support/scratch.h"
#include "fuzz/support/unpack.h"
#include "internal/meta/forge/zip.h"

using namespace velmor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  fuzz::unpackChecked(bytes, "in.zip", [](const auto& archive, const auto& destination) {
    return base::unzip(archive, destination);
  });

  const auto archive = fuzz::scratchDir() / "unpack" / "in.zip";
  auto names = base::zipEntryNames(archive);
  auto zip = meta::ZipFile::open(archive);
  if (names && zip) {
    for (const auto& name : *names) FUZZ_CHECK(zip->contains(name), "{} not listed", name);
  }
  if (!zip) return 0;
  for (const auto& name : zip->names()) {
    auto entry = zip->openEntry(name);
    if (!entry) continue;
    constexpr size_t kLimit = 1 << 20;
    auto text = entry->readAll(kLimit);
    if (text) FUZZ_CHECK(text->size() <= kLimit);
  }
  return 0;
}
