// Small zip and tar.gz archives made with libarchive, for tests of the unpackers and of
// the Java download. Entry names are written exactly as given (".." and absolute names
// included), so tests can build hostile archives too.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velmor::testing {

struct ArchiveItem {
  enum class Type { kFile, kDir, kSymlink, kHardlink };
  std::string name;
  std::string content;  // file content
  int mode = 0644;      // permission bits
  Type type = Type::kFile;
  std::string linkTarget;  // for links

  static ArchiveItem file(std::string name, std::string content, int mode = 0644) {
    return {std::move(name), std::move(content), mode, Type::kFile, {}};
  }
  static ArchiveItem dir(std::string name, int mode = 0755) {
    return {std::move(name), {}, mode, Type::kDir, {}};
  }
  static ArchiveItem symlink(std::string name, std::string target) {
    return {std::move(name), {}, 0777, Type::kSymlink, std::move(target)};
  }
  static ArchiveItem hardlink(std::string name, std::string target) {
    return {std::move(name), {}, 0644, Type::kHardlink, std::move(target)};
  }
};

// Writes the archive; throws std::runtime_error when libarchive refuses.
void writeTarGz(const std::filesystem::path& out, const std::vector<ArchiveItem>& items);
void writeZip(const std::filesystem::path& out, const std::vector<ArchiveItem>& items);

}  // namespace velmor::testing
