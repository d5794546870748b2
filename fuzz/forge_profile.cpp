// The Forge/NeoForge install profile and its processors' arguments. The first byte picks:
//   0: an "install_profile.json", then every argument of its processors resolved against
//      its own client data (as the post-processing does)
//   1: one argument ("{KEY}", "[specifier]", "'text'" or plain) against key/value data,
//      all NUL-separated
// A profile decodes to a value or an error, with its library files inside the libraries
// folder; an argument resolves to a value or an error, a "[specifier]" to a file inside the
// libraries folder, a quoted text without its quotes and anything else unchanged.
#include <unordered_map>

#include "base/json_fields.h"
#include "fuzz/support/check.h"
#include "fuzz/support/paths.h"
#include "fuzz/support/scratch.h"
#include "internal/meta/forge/forge.h"

using namespace velmor;

namespace {

bool wrapped(std::string_view text, char open, char close) {
  return text.size() >= 1 && text.front() == open && text.back() == close;
}

void checkArgument(const std::string& arg,
                   const std::unordered_map<std::string, std::string>& data) {
  auto value = meta::resolveProcessorArgument(arg, data);
  std::string substituted = arg;
  if (wrapped(arg, '{', '}')) {
    std::string key = arg.substr(arg.find_first_not_of('{'));
    key.erase(key.find_last_not_of('}') + 1);
    auto found = data.find(key);
    if (found == data.end()) {
      FUZZ_CHECK(!value.ok() && value.error().message() == "unknown processor argument");
      return;
    }
    substituted = found->second;
  }
  if (wrapped(substituted, '[', ']')) {
    if (!value) return;  // a bad specifier, or a file outside the libraries folder
    std::filesystem::path path(*value);
    FUZZ_CHECK(base::isInside(env::LibrariesDir, path), "{} resolved to {}", arg, *value);
  } else if (wrapped(substituted, '\'', '\'')) {
    FUZZ_CHECK(value.ok());
    FUZZ_CHECK(value->empty() || (value->front() != '\'' && value->back() != '\''));
    FUZZ_CHECK(substituted.find(*value) != std::string::npos);
  } else {
    FUZZ_CHECK(value.ok() && *value == substituted, "{} changed", substituted);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::scratchDir();
  fuzz::Input input(data, size);
  if (input.byte() % 2 == 1) {
    std::string arg(input.field());
    std::unordered_map<std::string, std::string> values;
    for (int i = 0; i < 4; ++i) {
      std::string key(input.field());
      values.emplace(key, std::string(input.field()));
    }
    checkArgument(arg, values);
    return 0;
  }

  auto json = base::parseJson(input.rest());
  if (!json) return 0;
  auto decoded = base::decodeJson<meta::ForgeInstallProfile>(*json);
  if (!decoded) return 0;
  meta::ForgeInstallProfile& profile = *decoded;
  for (const auto& library : profile.Libraries) fuzz::checkLibrary(library);
  std::unordered_map<std::string, std::string> values;
  for (const auto& [key, entry] : profile.Data) values[key] = entry.Client;
  values["SIDE"] = "client";
  for (const auto& processor : profile.Processors) {
    for (const auto& arg : processor.Args) checkArgument(arg, values);
  }
  return 0;
}
