#include "base/disk_space.h"

#include <limits>

#include "base/files.h"
#include "base/log.h"

namespace velmor::base {

namespace {

constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kGiB = 1024 * kMiB;

// The check's own errors carry no errno; the system's do.
const Error* checkErrorIn(const Error& error) {
  for (const Error* e = &error; e != nullptr; e = e->cause()) {
    if (&e->kind() == &kErrNoSpace && e->code() == 0) return e;
  }
  return nullptr;
}

// bytes * scale / unit, rounded as asked, without overflowing on the way.
int64_t divided(int64_t bytes, int64_t scale, int64_t unit, bool roundUp) {
  const __int128 scaled = static_cast<__int128>(bytes) * scale;
  return static_cast<int64_t>(roundUp ? (scaled + unit - 1) / unit : scaled / unit);
}

}  // namespace

std::string diskSizeText(int64_t bytes, bool roundUp) {
  bytes = std::max<int64_t>(bytes, 0);
  const int64_t megabytes = divided(bytes, 1, kMiB, roundUp);
  if (megabytes < 1024) return fmt::format("{} MB", megabytes);
  const int64_t tenths = divided(bytes, 10, kGiB, roundUp);
  if (tenths % 10 == 0) return fmt::format("{} GB", tenths / 10);
  return fmt::format("{},{} GB", tenths / 10, tenths % 10);
}

int64_t withRoomMargin(int64_t bytes) {
  bytes = std::max<int64_t>(bytes, 0);
  if (bytes > std::numeric_limits<int64_t>::max() / 11 * 10) {
    return std::numeric_limits<int64_t>::max();
  }
  return bytes + (bytes + 9) / 10;
}

Error noRoomError(const std::filesystem::path& folder, int64_t needed, int64_t free) {
  const std::string where = folder.string();
  const std::string freeText = diskSizeText(free, false);
  if (needed <= 0) {
    return Error(fmt::format("{}{} klasörünün bulunduğu disk doldu, yalnızca {} boş alan var. "
                             "Diskte yer açıp tekrar deneyin.",
                             kNoRoomPrefix, where, freeText),
                 kErrNoSpace);
  }
  return Error(fmt::format("{}{} gerekiyor, {} klasörünün bulunduğu diskte yalnızca {} boş alan "
                           "var. Diskte yer açıp tekrar deneyin.",
                           kNoRoomPrefix, diskSizeText(needed, true), where, freeText),
               kErrNoSpace);
}

Status checkRoom(const std::filesystem::path& folder, int64_t bytes) {
  if (bytes <= 0) return {};
  const std::optional<int64_t> free = freeSpace(folder);
  const int64_t needed = withRoomMargin(bytes);
  if (!free) {
    VLOGF("Free space of {} is not known; {} bytes to write go on unchecked", folder.string(),
          needed);
    return {};
  }
  if (*free >= needed) return {};
  VLOGF("Not enough room in {}: {} bytes needed, {} free", folder.string(), needed, *free);
  return noRoomError(folder, needed, *free);
}

Error explainNoRoom(const Error& error, const std::filesystem::path& folder, int64_t bytes) {
  if (!error.is(kErrNoSpace)) return error;
  if (const Error* checked = checkErrorIn(error)) return *checked;
  VLOGF("Disk full while writing into {}: {}", folder.string(), error);
  return noRoomError(folder, withRoomMargin(bytes), freeSpace(folder).value_or(0));
}

std::optional<Error> noRoomIn(const Error& error, const std::filesystem::path& folder) {
  if (!error.is(kErrNoSpace)) return std::nullopt;
  if (const Error* checked = checkErrorIn(error)) return *checked;
  return explainNoRoom(error, folder, 0);
}

}  // namespace velmor::base
