// Where the installer keeps everything: seven process-wide folders derived from one root.
// They are written at start-up, before any other installer operation, and only read after.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace velmor::env {

namespace fs = std::filesystem;

// The same seven folders as one value, for code that is handed its folders instead of
// reading the globals.
struct Folders {
  fs::path root;
  fs::path instances;
  fs::path libraries;
  fs::path caches;
  fs::path assets;
  fs::path tmp;
  fs::path java;
};

// The folders derived from `root`; creates nothing.
Folders foldersUnder(const fs::path& root);

extern fs::path RootDir;
extern fs::path InstancesDir;
extern fs::path LibrariesDir;
extern fs::path CachesDir;
extern fs::path AssetsDir;
extern fs::path TmpDir;
extern fs::path JavaDir;

// Points every folder at `root` and creates the root (only the root) with rwxr-xr-x.
// The folders are changed even when the creation fails: "create root directory: %w".
base::Status SetDirs(const fs::path& root);

// The program-initialisation default: the folder ".minecraft" in the home directory (a
// relative ".minecraft" when home is unknown). Its result is ignored by design.
void initDefaultDirs();

}  // namespace velmor::env
