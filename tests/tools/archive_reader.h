// Reading the sandbox's archives in tests, with libarchive as the launcher does.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace velmor::testing {

struct ArchiveItem {
  std::string data;
  int mode = 0;     // permission bits
  char kind = 'f';  // 'f' file, 'd' folder, 'l' symbolic link
  std::string linkTarget;
};

// Every entry of a zip or tar.gz held in memory, by name. Throws std::runtime_error when
// the bytes are not a readable archive.
std::map<std::string, ArchiveItem> readArchive(const std::string& bytes);

// Writes the files and folders of the archive below dir (links skipped), with their modes.
void unpackArchive(const std::string& bytes, const std::filesystem::path& dir);

}  // namespace velmor::testing
