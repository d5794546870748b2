// Gzip-compressed tar archives: unpacked into a scratch folder, nothing lands outside the
// destination (see support/unpack.h).
#include "base/archive.h"
#include "fuzz/support/unpack.h"

using namespace velmor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  fuzz::unpackChecked(bytes, "in.tar.gz", [](const auto& archive, const auto& destination) {
    return base::untarGz(archive, destination);
  });
  return 0;
}
