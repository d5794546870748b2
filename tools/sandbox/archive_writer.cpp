/*
 * Builds zip and gzip-compressed tar archives in a string through libarchive. writeArchive chooses
 * format and options, opens the archive on a callback that appends to the string, writes each
 * entry's header and data in the given order, and closes it. A failed step ends the call with an
 * error instead of a partial archive. writeJar puts a manifest in front of the caller's entries
 * and passes them on as a zip.
 */
#include "tools/sandbox/archive_writer.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace velmor::sandbox {

namespace {

// 2024-01-16 00:00:00 UTC, the release day of the runtime the content imitates.
constexpr time_t kEntryTime = 1705363200;

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
// Frees the entry at the end of each loop turn, also when an error returns early.
struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// libarchive's write callback: clientData is the output string, and returning the full length
// reports that every byte was taken.
la_ssize_t appendToString(archive*, void* clientData, const void* buffer, size_t length) {
  static_cast<std::string*>(clientData)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

base::Error archiveError(archive* a, const std::string& what) {
  // libarchive may have no message to give, and appending a null pointer to a string would be
  // undefined.
  const char* text = archive_error_string(a);
  return base::Error("write archive: " + what + ": " + (text != nullptr ? text : "unknown error"));
}

}  // namespace

base::Result<std::string> writeArchive(ArchiveFormat format,
                                       const std::vector<ArchiveEntry>& entries,
                                       const ArchiveOptions& options) {
  std::unique_ptr<archive, ArchiveDeleter> a(archive_write_new());
  if (!a) return base::Error("write archive: out of memory");
  std::string out;
  if (format == ArchiveFormat::kZip) {
    if (archive_write_set_format_zip(a.get()) != ARCHIVE_OK) return archiveError(a.get(), "zip");
    // Read in the zip branch alone, so store has no effect on a tar.gz.
    if (options.store &&
        archive_write_set_format_option(a.get(), "zip", "compression", "store") != ARCHIVE_OK) {
      return archiveError(a.get(), "zip store");
    }
  } else {
    if (archive_write_set_format_pax_restricted(a.get()) != ARCHIVE_OK ||
        archive_write_add_filter_gzip(a.get()) != ARCHIVE_OK) {
      return archiveError(a.get(), "tar.gz");
    }
    // No time stamp in the gzip header: the bytes must not depend on when they were made.
    if (archive_write_set_filter_option(a.get(), "gzip", "timestamp", nullptr) != ARCHIVE_OK) {
      return archiveError(a.get(), "gzip timestamp");
    }
  }
  // No padding to tape blocks after the last byte of the archive.
  if (archive_write_set_bytes_in_last_block(a.get(), 1) != ARCHIVE_OK) {
    return archiveError(a.get(), "block size");
  }
  // Format, filter and their options must be set before this call, as opening puts them to use.
  if (archive_write_open(a.get(), &out, nullptr, appendToString, nullptr) != ARCHIVE_OK) {
    return archiveError(a.get(), "open");
  }
  for (const ArchiveEntry& item : entries) {
    std::unique_ptr<archive_entry, EntryDeleter> e(archive_entry_new());
    archive_entry_set_pathname(e.get(), item.path.c_str());
    archive_entry_set_mtime(e.get(), kEntryTime, 0);
    archive_entry_set_uid(e.get(), 0);
    archive_entry_set_gid(e.get(), 0);
    archive_entry_set_perm(e.get(), static_cast<mode_t>(item.mode));
    switch (item.kind) {
      case ArchiveEntry::Kind::kFile:
        archive_entry_set_filetype(e.get(), AE_IFREG);
        // The header carries the size, so it must be set before archive_write_header and equal the
        // number of bytes written afterwards.
        archive_entry_set_size(e.get(), static_cast<la_int64_t>(item.data.size()));
        break;
      case ArchiveEntry::Kind::kDirectory:
        archive_entry_set_filetype(e.get(), AE_IFDIR);
        archive_entry_set_size(e.get(), 0);
        break;
      case ArchiveEntry::Kind::kSymlink:
        archive_entry_set_filetype(e.get(), AE_IFLNK);
        archive_entry_set_symlink(e.get(), item.linkTarget.c_str());
        archive_entry_set_size(e.get(), 0);
        break;
    }
    // Anything but ARCHIVE_OK counts as failure here, warnings included.
    if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK) {
      return archiveError(a.get(), item.path);
    }
    if (item.kind == ArchiveEntry::Kind::kFile && !item.data.empty()) {
      la_ssize_t written = archive_write_data(a.get(), item.data.data(), item.data.size());
      // A short write is an error too, since the entry would hold less than its header promises.
      if (written < 0 || static_cast<size_t>(written) != item.data.size()) {
        return archiveError(a.get(), item.path);
      }
    }
  }
  // Closing writes the end of the archive, such as the zip's central directory, so out is complete
  // only after it succeeds.
  if (archive_write_close(a.get()) != ARCHIVE_OK) return archiveError(a.get(), "close");
  return out;
}

// manifestExtra must be empty or whole lines each ending in \r\n, such as "Implementation-Title:
// x\r\n"; the \r\n added after it makes the blank line that ends the main attributes.
base::Result<std::string> writeJar(const std::string& manifestExtra,
                                   const std::vector<ArchiveEntry>& entries) {
  std::vector<ArchiveEntry> all;
  all.reserve(entries.size() + 2);
  all.push_back(ArchiveEntry::directory("META-INF/"));
  all.push_back(ArchiveEntry::file(
      "META-INF/MANIFEST.MF",
      "Manifest-Version: 1.0\r\nCreated-By: velmor-sandbox\r\n" + manifestExtra + "\r\n"));
  all.insert(all.end(), entries.begin(), entries.end());
  return writeArchive(ArchiveFormat::kZip, all);
}

}  // namespace velmor::sandbox
