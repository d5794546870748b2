#include "internal/env/env.h"

#include "base/files.h"
#include "base/os.h"

namespace velmor::env {

fs::path RootDir;
fs::path InstancesDir;
fs::path LibrariesDir;
fs::path CachesDir;
fs::path AssetsDir;
fs::path TmpDir;
fs::path JavaDir;

base::Status SetDirs(const fs::path& root) {
  RootDir = root;
  InstancesDir = root / "instances";
  LibrariesDir = root / "libraries";
  CachesDir = root / "caches";
  AssetsDir = root / "assets";
  TmpDir = root / "tmp";
  JavaDir = root / "java";
  if (base::Status st = base::makeDirs(root); !st) {
    return base::wrap("create root directory", st.error());
  }
  return {};
}

void initDefaultDirs() {
  const std::string home = base::homeDir();
  (void)SetDirs(home.empty() ? fs::path(".minecraft") : fs::path(home) / ".minecraft");
}

}  // namespace velmor::env
