/*
 * Turns an archive held in memory into a map of its entries, and writes such a map out as files.
 * Reading goes through libarchive entry by entry and throws on an error; unpacking reads the whole
 * archive first, so a damaged one leaves nothing on disk.
 */
#include "tests/tools/archive_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace velmor::testing {

std::map<std::string, ArchiveItem> readArchive(const std::string& bytes) {
  std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
  archive_read_support_format_zip(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_filter_gzip(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    throw std::runtime_error(std::string("not an archive: ") + archive_error_string(a.get()));
  }
  std::map<std::string, ArchiveItem> items;
  archive_entry* e = nullptr;
  int r;
  while ((r = archive_read_next_header(a.get(), &e)) == ARCHIVE_OK) {
    ArchiveItem item;
    item.mode = static_cast<int>(archive_entry_perm(e));
    switch (archive_entry_filetype(e)) {
      case AE_IFDIR:
        item.kind = 'd';
        break;
      case AE_IFLNK:
        item.kind = 'l';
        item.linkTarget = archive_entry_symlink(e) != nullptr ? archive_entry_symlink(e) : "";
        break;
      default:
        item.kind = 'f';
    }
    char buf[16384];
    la_ssize_t n;
    while ((n = archive_read_data(a.get(), buf, sizeof buf)) > 0) {
      item.data.append(buf, static_cast<size_t>(n));
    }
    if (n < 0) throw std::runtime_error(archive_error_string(a.get()));
    // A name that occurs twice keeps its last entry.
    items[archive_entry_pathname(e)] = std::move(item);
  }
  // The loop stops at any result but ARCHIVE_OK, and only the end of the archive counts as
  // success, so an error midway throws instead of returning a partial map.
  if (r != ARCHIVE_EOF) throw std::runtime_error(archive_error_string(a.get()));
  return items;
}

void unpackArchive(const std::string& bytes, const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  for (const auto& [name, item] : readArchive(bytes)) {
    fs::path target = dir / name;
    if (item.kind == 'd') {
      fs::create_directories(target);
    } else if (item.kind == 'f') {
      // An archive may list a file without an entry for its folder.
      fs::create_directories(target.parent_path());
      std::ofstream(target, std::ios::binary) << item.data;
      // The temporary stream has closed by now, so even a read-only mode cannot get in the way of
      // the write.
      fs::permissions(target, static_cast<fs::perms>(item.mode), fs::perm_options::replace);
    }
  }
}

}  // namespace velmor::testing
