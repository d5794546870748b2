#include "base/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/atomic_file.h"
#include "base/files.h"
#include "base/text.h"

namespace velmor::base {
namespace {

enum class Format { kZip, kTarGz };

class Reader {
 public:
  Reader() : a_(archive_read_new()) {}
  ~Reader() {
    if (a_ != nullptr) archive_read_free(a_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  archive* get() const { return a_; }

 private:
  archive* a_;
};

std::string archiveText(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown archive error";
}

Error archiveError(std::string_view what, const fs::path& path, archive* a) {
  return Error(fmt::format("{} {}: {}", what, path.string(), archiveText(a)));
}

// The folder's normal form without a trailing separator.
fs::path normalFolder(const fs::path& folder) {
  fs::path p = folder.lexically_normal();
  if (p.filename().empty() && p.has_relative_path()) p = p.parent_path();
  return p;
}

// Where an entry goes, or an error when its name leaves the destination. An entry that
// names the destination itself comes back as normalFolder(destination).
Result<fs::path> entryTarget(const fs::path& destination, std::string_view name) {
  auto refuse = [&] {
    return Error(fmt::format("illegal path in archive: entry {} leaves the destination folder",
                             quote(name)));
  };
  if (name.empty() || name.find('\0') != std::string_view::npos) return refuse();
  fs::path rel(name);
  if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) return refuse();
  // "dir/" normalises with a trailing empty element; compare without it.
  const fs::path target = normalFolder(destination / rel);
  const fs::path base = normalFolder(destination);
  if (target == base) return target;
  if (!isInside(base, target)) return refuse();
  return target;
}

// Creates the folder and its missing parents with `mode`. The owner keeps full access,
// so the rest of the archive can be written into it and it can be removed later.
Status makeFolder(const fs::path& path, mode_t mode) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return {};
  mode = (mode & 0777) | 0700;
  fs::path partial;
  for (const auto& part : path) {
    partial /= part;
    if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
      return fileError("mkdir", partial, errno);
    }
  }
  if (!fs::is_directory(path, ec)) return fileError("mkdir", path, ENOTDIR);
  return {};
}

// Copies the current entry's data into a new file at `target` with the entry's mode. The
// file is written beside the target and renamed over whatever is there, so a planted link
// at the target is replaced, never followed.
Status writeEntryFile(archive* a, archive_entry* entry, std::string_view name,
                      const fs::path& target) {
  if (Status st = makeDirs(target.parent_path()); !st) return st;
  AtomicFile file(target);
  if (Status st =
          file.open({.createMode = static_cast<uint32_t>(archive_entry_perm(entry) & 0777)});
      !st) {
    return st;
  }
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  int64_t end = 0;
  for (;;) {
    int r = archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    // A bad checksum is only a warning to the reader, but the data is wrong: the file is
    // not kept.
    if (r != ARCHIVE_OK) return Error(fmt::format("read {}: {}", name, archiveText(a)));
    if (Status st = file.writeAt(std::string_view(static_cast<const char*>(block), size), offset);
        !st) {
      return st;
    }
    end = std::max<int64_t>(end, offset + static_cast<int64_t>(size));
  }
  // A sparse entry may end in a hole.
  if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > end) {
    if (Status st = file.resize(archive_entry_size(entry)); !st) return st;
  }
  return file.commit();
}

// Calls visit(archive, entry, name) for every entry in order and stops at the first error.
template <typename Visit>
Status forEachEntry(const fs::path& archivePath, Format format, Visit visit) {
  Reader reader;
  archive* a = reader.get();
  if (a == nullptr) return Error("archive: out of memory");
  if (format == Format::kZip) {
    archive_read_support_format_zip(a);
  } else {
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
  }
  if (archive_read_open_filename(a, archivePath.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return archiveError("open archive", archivePath, a);
  }
  for (size_t index = 1;; ++index) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) return {};
    if (r < ARCHIVE_WARN) return archiveError("read archive", archivePath, a);
    // No name when its bytes are not in the encoding the entry declares.
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr) {
      return Error(fmt::format("read archive {}: entry {} has a name that cannot be read",
                               archivePath.string(), index));
    }
    if (Status st = visit(a, entry, std::string_view(name)); !st) return st;
  }
}

Status unpack(const fs::path& archivePath, const fs::path& destination, Format format) {
  return forEachEntry(
      archivePath, format, [&](archive* a, archive_entry* entry, std::string_view name) -> Status {
        auto target = entryTarget(destination, name);
        if (!target) return target.error();

        const bool hardLink = archive_entry_hardlink(entry) != nullptr;
        const auto type = archive_entry_filetype(entry);
        if (type == AE_IFDIR) {
          return makeFolder(*target, archive_entry_perm(entry));
        }
        if (type == AE_IFREG && !hardLink) {
          if (*target == normalFolder(destination)) {
            return Error(fmt::format(
                "illegal path in archive: entry {} names the destination folder", quote(name)));
          }
          return writeEntryFile(a, entry, name, *target);
        }
        // Links, devices, FIFOs: skipped (the reader passes over their data).
        return {};
      });
}

}  // namespace

Status unzip(const fs::path& archive, const fs::path& destination) {
  return unpack(archive, destination, Format::kZip);
}

Status untarGz(const fs::path& archive, const fs::path& destination) {
  return unpack(archive, destination, Format::kTarGz);
}

Result<std::vector<std::string>> zipEntryNames(const fs::path& archivePath) {
  std::vector<std::string> names;
  Status st = forEachEntry(archivePath, Format::kZip,
                           [&](archive*, archive_entry*, std::string_view name) -> Status {
                             names.emplace_back(name);
                             return {};
                           });
  if (!st) return st.error();
  return names;
}

Status visitZipEntries(const fs::path& archivePath,
                       const std::function<bool(std::string_view, bool)>& visit) {
  bool stopped = false;
  Status st = forEachEntry(archivePath, Format::kZip,
                           [&](archive*, archive_entry* entry, std::string_view name) -> Status {
                             const bool regular = archive_entry_filetype(entry) == AE_IFREG &&
                                                  archive_entry_hardlink(entry) == nullptr;
                             if (visit(name, regular)) return {};
                             stopped = true;
                             return Error("stopped");
                           });
  if (!st && !stopped) return st;
  return {};
}

Result<std::optional<std::string>> readZipEntry(const fs::path& archivePath,
                                                std::string_view wanted, size_t maxBytes) {
  std::optional<std::string> content;
  Status st =
      forEachEntry(archivePath, Format::kZip,
                   [&](archive* a, archive_entry* entry, std::string_view name) -> Status {
                     if (name != wanted || archive_entry_filetype(entry) != AE_IFREG ||
                         archive_entry_hardlink(entry) != nullptr) {
                       return {};
                     }
                     std::string data;
                     char buf[16 * 1024];
                     for (;;) {
                       la_ssize_t n = archive_read_data(a, buf, sizeof buf);
                       if (n < 0) return Error(fmt::format("read {}: {}", name, archiveText(a)));
                       if (n == 0) break;
                       if (data.size() + static_cast<size_t>(n) > maxBytes) {
                         return Error(fmt::format("read {}: larger than {} bytes", name, maxBytes));
                       }
                       data.append(buf, static_cast<size_t>(n));
                     }
                     content = std::move(data);
                     return Error("found");
                   });
  if (content) return content;
  if (!st) return st.error();
  return std::optional<std::string>{};
}

}  // namespace velmor::base
