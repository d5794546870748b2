/*
 * Derives the installer's folders from one root and publishes them as globals. SetDirs takes its
 * layout from foldersUnder, so the globals and a Folders value for the same root agree.
 */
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

Folders foldersUnder(const fs::path& root) {
  // Filled by position: the order must match the members of Folders, which share one type, so a
  // swap would still compile.
  return {root,         root / "instances", root / "libraries", root / "caches", root / "assets",
          root / "tmp", root / "java"};
}

base::Status SetDirs(const fs::path& root) {
  Folders f = foldersUnder(root);
  RootDir = f.root;
  InstancesDir = f.instances;
  LibrariesDir = f.libraries;
  CachesDir = f.caches;
  AssetsDir = f.assets;
  TmpDir = f.tmp;
  JavaDir = f.java;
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
