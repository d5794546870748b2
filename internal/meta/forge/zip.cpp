/*
 * Lists the names in a zip archive and streams single entries through libarchive. ZipFile::open
 * walks the headers once to collect names, and its handle closes with the local ArchivePtr.
 * openEntry opens the stored path again and walks up to the requested name, so its cost grows with
 * the entry's position. That handle then passes to the ZipEntryReader, which frees it; each reader
 * thus has its own read position.
 */
#include "internal/meta/forge/zip.h"

#include <archive.h>
#include <archive_entry.h>

#include <utility>

namespace velmor::meta {
namespace {

constexpr size_t kBlockSize = 64 * 1024;

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

base::Error archiveError(archive* a) {
  const char* text = archive_error_string(a);
  return base::Error(text != nullptr ? text : "unreadable zip archive");
}

base::Result<ArchivePtr> openArchive(const std::filesystem::path& path) {
  ArchivePtr a(archive_read_new());
  if (!a) return base::Error("out of memory");
  // The central directory names every entry, also those written with data descriptors.
  archive_read_support_format_zip_seekable(a.get());
  if (archive_read_open_filename(a.get(), path.c_str(), kBlockSize) != ARCHIVE_OK) {
    return archiveError(a.get());
  }
  return a;
}

}  // namespace

ZipEntryReader::ZipEntryReader(ZipEntryReader&& o) noexcept
    : archive_(std::exchange(o.archive_, nullptr)) {}

ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&& o) noexcept {
  if (this != &o) {
    // The handle held so far would leak if it were overwritten; the source keeps null, which its
    // destructor skips.
    if (archive_ != nullptr) archive_read_free(archive_);
    archive_ = std::exchange(o.archive_, nullptr);
  }
  return *this;
}

ZipEntryReader::~ZipEntryReader() {
  if (archive_ != nullptr) archive_read_free(archive_);
}

base::Result<size_t> ZipEntryReader::read(char* buffer, size_t size) {
  la_ssize_t n = archive_read_data(archive_, buffer, size);
  if (n < 0) return archiveError(archive_);
  return static_cast<size_t>(n);
}

base::Result<std::string> ZipEntryReader::readAll(size_t limit) {
  std::string out;
  char buffer[16 * 1024];
  for (;;) {
    base::Result<size_t> n = read(buffer, sizeof buffer);
    if (!n) return n.error();
    if (*n == 0) return out;
    // Checked before the append, so the result never grows past the limit. With a limit of 20000,
    // pieces of 16384 and 3616 bytes pass, and one byte more is refused.
    if (out.size() + *n > limit) return base::Error("entry too large");
    out.append(buffer, *n);
  }
}

base::Result<ZipFile> ZipFile::open(const std::filesystem::path& path) {
  base::Result<ArchivePtr> a = openArchive(path);
  if (!a) return a.error();
  ZipFile zip;
  zip.path_ = path;
  archive_entry* entry = nullptr;
  for (;;) {
    int rc = archive_read_next_header(a->get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    // ARCHIVE_WARN still delivers a usable header, so only worse results end the scan.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return archiveError(a->get());
    if (const char* name = archive_entry_pathname(entry)) zip.names_.insert(name);
  }
  return zip;
}

base::Result<ZipEntryReader> ZipFile::openEntry(std::string_view name) const {
  base::Result<ArchivePtr> a = openArchive(path_);
  if (!a) return a.error();
  archive_entry* entry = nullptr;
  for (;;) {
    int rc = archive_read_next_header(a->get(), &entry);
    if (rc == ARCHIVE_EOF) return base::Error("entry not found in archive");
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return archiveError(a->get());
    const char* entryName = archive_entry_pathname(entry);
    // Without release() the ArchivePtr would free the handle the reader now holds. Of several
    // entries with this name, the first one met wins.
    if (entryName != nullptr && name == entryName) return ZipEntryReader(a->release());
  }
}

}  // namespace velmor::meta
