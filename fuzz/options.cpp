// setMinecraftOption over an arbitrary "options.txt": the fuzzer gives the key, the value
// and the file's text (NUL-separated). Afterwards the folder holds only that file; its lines
// are the old ones with the first line starting with "key:" replaced by "key:value", or
// with that line appended; no other line changes.
#include <string>
#include <vector>

#include "backend/settings/settings.h"
#include "base/files.h"
#include "fuzz/support/check.h"
#include "fuzz/support/scratch.h"

using namespace velmor;
namespace fs = std::filesystem;

namespace {}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path folder = fuzz::scratchDir() / "options";
  fuzz::resetFolder(folder);
  fuzz::Input input(data, size);
  const bool exists = input.byte() % 4 != 0;
  // The launcher's keys and values are single lines (they come from its own settings).
  std::string key(input.field());
  std::string value(input.field());
  if (key.find('\n') != std::string::npos || value.find('\n') != std::string::npos) return 0;
  std::string before(input.rest());

  const fs::path file = folder / "options.txt";
  if (exists) FUZZ_CHECK(base::writeFile(file, before).ok());
  backend::setMinecraftOption(file, key, value);

  auto after = base::readFile(file);
  FUZZ_CHECK(after.ok());
  std::vector<fs::path> left = fuzz::listTree(folder);
  FUZZ_CHECK(left.size() == 1 && left[0] == file, "{} entries left in the folder", left.size());
  const std::string line = key + ":" + value;
  if (!exists) {
    FUZZ_CHECK(*after == line + "\n");
    return 0;
  }

  std::vector<std::string_view> old = fuzz::splitLines(before);
  std::vector<std::string_view> now = fuzz::splitLines(*after);
  const std::string prefix = key + ":";
  size_t match = 0;
  while (match < old.size() && old[match].compare(0, prefix.size(), prefix) != 0) ++match;
  if (match == old.size()) {
    FUZZ_CHECK(now.size() == old.size() + 1 && now.back() == line);
    now.pop_back();
    FUZZ_CHECK(now == old);
  } else {
    FUZZ_CHECK(now.size() == old.size());
    FUZZ_CHECK(now[match] == line);
    now[match] = old[match];
    FUZZ_CHECK(now == old);
  }
  return 0;
}
