// Random reads from a zip file on disk (libarchive): the entry names, and one entry's
// content streamed piece by piece. Nothing is held in memory beyond one piece.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/error.h"

struct archive;

namespace velmor::meta {

// One entry opened for reading: the archive is positioned at its data.
class ZipEntryReader {
 public:
  ZipEntryReader(ZipEntryReader&&) noexcept;
  ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
  ~ZipEntryReader();

  // Up to `size` bytes into `buffer`; 0 at the end of the entry.
  base::Result<size_t> read(char* buffer, size_t size);
  // The rest of the entry, refused when longer than `limit` bytes.
  base::Result<std::string> readAll(size_t limit);

 private:
  friend class ZipFile;
  explicit ZipEntryReader(archive* a) : archive_(a) {}
  archive* archive_ = nullptr;
};

class ZipFile {
 public:
  // Reads the archive's table of entries. The file stays closed until an entry is opened.
  static base::Result<ZipFile> open(const std::filesystem::path& path);

  bool contains(std::string_view name) const { return names_.contains(std::string(name)); }
  const std::unordered_set<std::string>& names() const { return names_; }

  // The entry of that exact name, ready to be read.
  base::Result<ZipEntryReader> openEntry(std::string_view name) const;

 private:
  std::filesystem::path path_;
  std::unordered_set<std::string> names_;
};

}  // namespace velmor::meta
