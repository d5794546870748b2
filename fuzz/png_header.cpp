// The PNG header reader: data without the signature fails with "image: unknown format",
// data cut short with "unexpected EOF", other faults with libpng's text after "png: ";
// a size it reports is the one written in a header chunk.
#include "backend/accounts/png_header.h"

#include <cstring>

#include "fuzz/support/check.h"

using namespace velmor;

namespace {

uint32_t bigEndian(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  auto result = backend::readPngSize(std::string_view(reinterpret_cast<const char*>(data), size));
  const bool signature = size >= 8 && std::memcmp(data, kSignature, 8) == 0;
  if (!signature) {
    FUZZ_CHECK(!result.ok() && result.error().message() == "image: unknown format");
    return 0;
  }
  if (!result) {
    const std::string& message = result.error().message();
    FUZZ_CHECK(message == "unexpected EOF" || message.rfind("png: ", 0) == 0, "{}", message);
    return 0;
  }
  FUZZ_CHECK(size >= 33, "a size read from {} bytes", size);
  // libpng passes over unknown chunks before the header chunk, so it need not be the first.
  bool found = false;
  for (size_t at = 12; !found && at + 12 <= size; ++at) {
    found = std::memcmp(data + at, "IHDR", 4) == 0 && result->width == bigEndian(data + at + 4) &&
            result->height == bigEndian(data + at + 8);
  }
  FUZZ_CHECK(found, "{}x{} is in no header chunk", result->width, result->height);
  FUZZ_CHECK(result->width > 0 && result->height > 0);
  return 0;
}
