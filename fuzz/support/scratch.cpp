/*
 * Creates one scratch folder on first use, points env's folders below it and registers its
 * deletion for process exit. The other helpers empty a folder before an input and list what the
 * input left there.
 */
#include "fuzz/support/scratch.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>

#include "fuzz/support/check.h"
#include "internal/env/env.h"

namespace velmor::fuzz {

namespace fs = std::filesystem;

namespace {

fs::path makeScratch() {
  std::error_code ec;
  fs::path base =
      fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string templ = (base / "velmor-fuzz-XXXXXX").string();
  // mkdtemp replaces the X's inside templ itself, so templ holds the real folder name afterwards.
  FUZZ_CHECK(::mkdtemp(templ.data()) != nullptr, "cannot create a scratch folder in {}",
             base.string());
  return templ;
}

// scratchDir constructs this static before it registers removeScratch. Exit handlers run in
// reverse order, so the path still exists when the folder is deleted.
fs::path& scratchPath() {
  static fs::path path;
  return path;
}

void removeScratch() {
  std::error_code ec;
  if (!scratchPath().empty()) fs::remove_all(scratchPath(), ec);
}

}  // namespace

const fs::path& scratchDir() {
  fs::path& path = scratchPath();
  if (path.empty()) {
    path = makeScratch();
    std::atexit(removeScratch);
    FUZZ_CHECK(env::SetDirs(path / "root").ok());
  }
  return path;
}

std::vector<fs::path> listTree(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

void resetFolder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder, ec);
  FUZZ_CHECK(!ec, "cannot create {}: {}", folder.string(), ec.message());
}

}  // namespace velmor::fuzz
