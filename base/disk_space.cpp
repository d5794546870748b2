/*
 * Keeps one process-wide account of the disk room that running steps have claimed, and turns a
 * full disk into one error text. claimRoom() groups needs by device, checks each group together
 * with what was claimed before, and books them only when all of them pass; the last held RoomClaim
 * to go clears the account. checkRoom() compares a single folder without touching the account.
 * When a write fails instead, explainNoRoom() and noRoomIn() search the chain of causes, so an
 * error that a check made is passed on with its own figures.
 */
#include "base/disk_space.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <mutex>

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
  // The product is taken in 128 bits because a byte count near the int64_t limit times ten would
  // not fit in 64.
  const __int128 scaled = static_cast<__int128>(bytes) * scale;
  return static_cast<int64_t>(roundUp ? (scaled + unit - 1) / unit : scaled / unit);
}

// The device of the file system `path` lands on: of its nearest existing folder, links
// followed. None when even that cannot be looked at.
std::optional<dev_t> deviceOf(const std::filesystem::path& path) {
  std::filesystem::path at = path.empty() ? std::filesystem::path(".") : path;
  struct stat st {};
  // Climbs only while the path is missing or runs through something that is not a folder; another
  // failure, such as a denied permission, gives no device. A relative "a/b" is tried as "a" and
  // then as ".".
  while (::stat(at.c_str(), &st) != 0) {
    if ((errno != ENOENT && errno != ENOTDIR) || !at.has_relative_path()) return std::nullopt;
    at = at.parent_path();
    if (at.empty()) at = ".";
  }
  return st.st_dev;
}

int64_t saturatedSum(int64_t a, int64_t b) {
  if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) {
    return std::numeric_limits<int64_t>::max();
  }
  return a + b;
}

// What the claims held at the moment, and those made since the first of them, took of each
// file system.
struct RoomAccount {
  struct Disk {
    std::optional<int64_t> free;  // when the first claim on it was made
    int64_t claimed = 0;
  };
  std::mutex mutex;
  int held = 0;
  std::map<dev_t, Disk> disks;
};

RoomAccount& roomAccount() {
  static RoomAccount account;
  return account;
}

void releaseClaim() {
  RoomAccount& account = roomAccount();
  std::lock_guard lock(account.mutex);
  // While other claims are held, the bytes of this one stay counted: the recorded free space
  // predates its writes, so taking them off would offer the same room twice.
  if (--account.held == 0) account.disks.clear();
}

}  // namespace

RoomClaim& RoomClaim::operator=(RoomClaim&& other) noexcept {
  if (this != &other) {
    // The claim held so far must be given up first, or the count would never return to zero. The
    // exchange empties the source, so its destructor releases nothing.
    if (held_) releaseClaim();
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

RoomClaim::~RoomClaim() {
  if (held_) releaseClaim();
}

Result<RoomClaim> claimRoom(const std::vector<RoomNeed>& needs) {
  // The needs of this claim by file system, in the order their folders came.
  struct Group {
    dev_t device;
    std::filesystem::path folder;
    int64_t bytes = 0;
    std::optional<int64_t> free = std::nullopt;
  };
  std::vector<Group> groups;
  for (const RoomNeed& need : needs) {
    // A need of nothing only names its file system, for a group that later needs add to.
    if (need.bytes < 0) continue;
    const std::optional<dev_t> device = deviceOf(need.folder);
    if (!device) {
      VLOGF("The disk of {} is not known; {} bytes to write go on unchecked", need.folder.string(),
            need.bytes);
      continue;
    }
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const Group& g) { return g.device == *device; });
    if (it == groups.end()) {
      groups.push_back({*device, need.folder, need.bytes});
    } else {
      // The folder of the first need stays, and it is the one an error names.
      it->bytes = saturatedSum(it->bytes, need.bytes);
    }
  }

  RoomAccount& account = roomAccount();
  // Held over both the check and the booking, so two steps cannot each pass on the same free
  // bytes.
  std::lock_guard lock(account.mutex);
  // Groups still at zero go before the check, so a step that writes nothing neither fails on a
  // full disk nor records its free space.
  std::erase_if(groups, [](const Group& g) { return g.bytes == 0; });
  for (Group& group : groups) {
    auto it = account.disks.find(group.device);
    const bool first = it == account.disks.end();
    // The recorded figure is used because a new reading would count earlier writes twice. With
    // 1000 free at first, 500 claimed and 300 of them written, a claim of 400 needs 990 and fits;
    // a new reading of 700 would refuse it.
    group.free = first ? freeSpace(group.folder) : it->second.free;
    const std::optional<int64_t>& free = group.free;
    const int64_t claimed = first ? 0 : it->second.claimed;
    if (!free) {
      VLOGF("Free space of {} is not known; {} bytes to write go on unchecked",
            group.folder.string(), group.bytes);
      continue;
    }
    const int64_t needed = withRoomMargin(saturatedSum(claimed, group.bytes));
    if (*free < needed) {
      VLOGF("Not enough room in {}: {} bytes needed ({} of them claimed before), {} free",
            group.folder.string(), needed, claimed, *free);
      // Nothing has been booked at this point, so a refusal has nothing to undo even when earlier
      // groups passed.
      return noRoomError(group.folder, needed, *free);
    }
  }
  for (const Group& group : groups) {
    auto [it, first] = account.disks.try_emplace(group.device);
    // An unknown figure is stored too, so later claims on that disk also go unchecked until the
    // account is cleared.
    if (first) it->second.free = group.free;
    it->second.claimed = saturatedSum(it->second.claimed, group.bytes);
  }
  // Counted even when no group is left, to match the one decrement that each held claim makes in
  // releaseClaim().
  ++account.held;
  RoomClaim claim;
  claim.held_ = true;
  return claim;
}

Status addDocumentSize(int64_t& total, int64_t size, std::string_view what) {
  if (size < 0) return Error(fmt::format("invalid size {} of {}", size, what));
  total = saturatedSum(total, size);
  return {};
}

std::string diskSizeText(int64_t bytes, bool roundUp) {
  bytes = std::max<int64_t>(bytes, 0);
  const int64_t megabytes = divided(bytes, 1, kMiB, roundUp);
  // Tested after rounding: 1023.5 MiB rounded up gives 1024 and goes on to read "1 GB", while
  // rounded down it stays "1023 MB".
  if (megabytes < 1024) return fmt::format("{} MB", megabytes);
  // 1537 MiB is 15.009 tenths of a gigabyte, shown as "1,6 GB" when rounded up and "1,5 GB" when
  // rounded down.
  const int64_t tenths = divided(bytes, 10, kGiB, roundUp);
  if (tenths % 10 == 0) return fmt::format("{} GB", tenths / 10);
  return fmt::format("{},{} GB", tenths / 10, tenths % 10);
}

int64_t withRoomMargin(int64_t bytes) {
  bytes = std::max<int64_t>(bytes, 0);
  // Past this bound the added tenth could overflow, so the result stays at the largest number.
  if (bytes > std::numeric_limits<int64_t>::max() / 11 * 10) {
    return std::numeric_limits<int64_t>::max();
  }
  // The tenth is rounded up: 95 becomes 105, and even 1 becomes 2.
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
  // A step that writes nothing passes even on a full disk.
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
  // A check's error already carries the figures it was decided on; rebuilding it would replace
  // them with a later reading.
  if (const Error* checked = checkErrorIn(error)) return *checked;
  VLOGF("Disk full while writing into {}: {}", folder.string(), error);
  // Free space that cannot be read is shown as 0 MB.
  return noRoomError(folder, withRoomMargin(bytes), freeSpace(folder).value_or(0));
}

std::optional<Error> noRoomIn(const Error& error, const std::filesystem::path& folder) {
  if (!error.is(kErrNoSpace)) return std::nullopt;
  if (const Error* checked = checkErrorIn(error)) return *checked;
  // Zero bytes stay zero through withRoomMargin(), which selects the text that names no need.
  return explainNoRoom(error, folder, 0);
}

}  // namespace velmor::base
