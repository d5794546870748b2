// "instance.toml" and the older "instance.json". The first byte picks the form. Either
// decodes to a record or an error with a reason; a decoded record written as TOML reads back
// as the same record, and writing that again gives the same text.
#include "fuzz/support/check.h"
#include "pkg/launcher/instance/instance_codec.h"

using namespace velmor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const bool json = input.byte() % 2 == 1;
  std::string_view text = input.rest();
  auto decoded = json ? launcher::decodeInstanceJson(text) : launcher::decodeInstanceToml(text);
  if (!decoded) {
    FUZZ_CHECK(!decoded.error().message().empty());
    return 0;
  }
  FUZZ_CHECK(decoded->Name.empty());
  const std::string encoded = launcher::encodeInstanceToml(*decoded);
  auto again = launcher::decodeInstanceToml(encoded);
  FUZZ_CHECK(again.ok(), "written text does not read back: {}\n{}",
             again.ok() ? "" : again.error().message(), encoded);
  FUZZ_CHECK(*again == *decoded, "written text reads back differently:\n{}", encoded);
  FUZZ_CHECK(launcher::encodeInstanceToml(*again) == encoded);
  // The key is written only when it has a value (values may hold the key's name as text).
  FUZZ_CHECK((encoded.find("\nmod_loader_version = ") != std::string::npos) ==
             !decoded->LoaderVersion.empty());
  return 0;
}
