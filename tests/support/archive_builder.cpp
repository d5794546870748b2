/*
 * Turns a list of items into an archive file on disk through libarchive's write interface. Both
 * public functions go through one shared writer and differ only in the format they ask for. Items
 * are written in the order given, each as a header followed by its content if it has any. A
 * libarchive failure while opening, writing or closing ends in an exception.
 */
#include "tests/support/archive_builder.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <stdexcept>

namespace velmor::testing {
namespace {

enum class Kind { kTarGz, kZip };

void write(const std::filesystem::path& out, const std::vector<ArchiveItem>& items, Kind kind) {
  archive* a = archive_write_new();
  // The message is copied before the handle is freed, because the error text belongs to the
  // handle. As this throws, callers release their entry first.
  auto fail = [&](const char* what) {
    std::string text = std::string(what) + ": " +
                       (archive_error_string(a) != nullptr ? archive_error_string(a) : "?");
    archive_write_free(a);
    throw std::runtime_error(text);
  };
  if (kind == Kind::kTarGz) {
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
  } else {
    archive_write_set_format_zip(a);
  }
  if (archive_write_open_filename(a, out.c_str()) != ARCHIVE_OK) fail("open");
  for (const auto& item : items) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, item.name.c_str());
    archive_entry_set_perm(e, static_cast<mode_t>(item.mode));
    // A fixed time keeps the entries' timestamps the same from run to run.
    archive_entry_set_mtime(e, 1700000000, 0);
    switch (item.type) {
      case ArchiveItem::Type::kFile:
        archive_entry_set_filetype(e, AE_IFREG);
        // The size goes into the header, which is written ahead of the data, so it must be set
        // before that.
        archive_entry_set_size(e, static_cast<la_int64_t>(item.content.size()));
        break;
      case ArchiveItem::Type::kDir:
        archive_entry_set_filetype(e, AE_IFDIR);
        archive_entry_set_size(e, 0);
        break;
      case ArchiveItem::Type::kSymlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, item.linkTarget.c_str());
        archive_entry_set_size(e, 0);
        break;
      case ArchiveItem::Type::kHardlink:
        // A hard link is a regular file entry that names an earlier path and carries no data of
        // its own.
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, item.linkTarget.c_str());
        archive_entry_set_size(e, 0);
        break;
    }
    if (archive_write_header(a, e) != ARCHIVE_OK) {
      archive_entry_free(e);
      fail("header");
    }
    if (item.type == ArchiveItem::Type::kFile && !item.content.empty() &&
        archive_write_data(a, item.content.data(), item.content.size()) < 0) {
      archive_entry_free(e);
      fail("data");
    }
    archive_entry_free(e);
  }
  // Closing writes what is still buffered and the end of the archive, so a full disk may show only
  // here.
  if (archive_write_close(a) != ARCHIVE_OK) fail("close");
  archive_write_free(a);
}

}  // namespace

void writeTarGz(const std::filesystem::path& out, const std::vector<ArchiveItem>& items) {
  write(out, items, Kind::kTarGz);
}

void writeZip(const std::filesystem::path& out, const std::vector<ArchiveItem>& items) {
  write(out, items, Kind::kZip);
}

}  // namespace velmor::testing
