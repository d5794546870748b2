// Zip and gzip-compressed tar archives built in memory (libarchive), with fixed times and
// owners so that the same entries always give the same bytes.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace velmor::sandbox {

enum class ArchiveFormat { kZip, kTarGz };

struct ArchiveEntry {
  enum class Kind { kFile, kDirectory, kSymlink };

  std::string path;
  std::string data;  // file content
  int mode = 0644;   // permission bits
  Kind kind = Kind::kFile;
  std::string linkTarget;  // for kSymlink

  static ArchiveEntry file(std::string path, std::string data, int mode = 0644) {
    return {std::move(path), std::move(data), mode, Kind::kFile, ""};
  }
  static ArchiveEntry directory(std::string path) {
    return {std::move(path), "", 0755, Kind::kDirectory, ""};
  }
  static ArchiveEntry symlink(std::string path, std::string target) {
    return {std::move(path), "", 0777, Kind::kSymlink, std::move(target)};
  }
};

struct ArchiveOptions {
  // Zip only: store entries uncompressed (for content that does not compress anyway).
  bool store = false;
};

base::Result<std::string> writeArchive(ArchiveFormat format,
                                       const std::vector<ArchiveEntry>& entries,
                                       const ArchiveOptions& options = {});

// A jar: a zip whose first entry is META-INF/MANIFEST.MF with the given main attributes.
base::Result<std::string> writeJar(const std::string& manifestExtra,
                                   const std::vector<ArchiveEntry>& entries);

}  // namespace velmor::sandbox
