// Room on the disk: what a step that is about to write many megabytes checks first, and the
// one text a full disk is shown with, whether a check or a write found it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace velmor::base {

// Every text of a full disk starts so.
inline constexpr std::string_view kNoRoomPrefix = "Yetersiz disk alanı: ";

// A byte count as the player reads it: whole megabytes below a gigabyte ("640 MB"), else
// gigabytes with one decimal ("1,5 GB"); rounded up or down as asked (a need is never shown
// smaller, free space never larger).
std::string diskSizeText(int64_t bytes, bool roundUp);

// What a step writing `bytes` asks the disk for: a tenth more, for the file system's own
// blocks and what others write meanwhile.
int64_t withRoomMargin(int64_t bytes);

// The player's error of a disk short of room, of kind kErrNoSpace and code 0: "Yetersiz disk
// alanı: ..." naming both figures and the folder. `needed` 0: not known (a write failed
// where nothing was counted).
Error noRoomError(const std::filesystem::path& folder, int64_t needed, int64_t free);

// Fails with noRoomError when the file system of `folder` has less free than
// withRoomMargin(bytes). A file system that gives no figure is logged and let through: the
// writes themselves still stop at a full disk.
Status checkRoom(const std::filesystem::path& folder, int64_t bytes);

// What a step is about to write under one folder.
struct RoomNeed {
  std::filesystem::path folder;
  int64_t bytes = 0;
};

// Room claimed in the account below for writes to come; its place in the account goes with
// it.
class RoomClaim {
 public:
  RoomClaim() = default;
  RoomClaim(RoomClaim&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  RoomClaim& operator=(RoomClaim&& other) noexcept;
  ~RoomClaim();

 private:
  friend Result<RoomClaim> claimRoom(const std::vector<RoomNeed>& needs);
  bool held_ = false;
};

// One account of the room of every step that writes at the same time (a launch's Java, game
// files and server mods run side by side). Each need counts against the file system its
// folder lands on (links followed; a folder not made yet, where it will be made), and all
// needs claimed while any claim is held add up against that file system's free space as it
// was when the first of them was claimed, with withRoomMargin. Once no claim is held the
// account starts afresh. Fails, claiming nothing, with noRoomError naming the first folder
// of the file system that is short (a need of 0 bytes only puts its folder first). A file system
// that gives no figure is let through, as by checkRoom.
Result<RoomClaim> claimRoom(const std::vector<RoomNeed>& needs);

// Adds a size read from a document to `total`: a negative one is an error naming `what`; a
// sum past the largest number stays at the largest, which no disk holds.
Status addDocumentSize(int64_t& total, int64_t size, std::string_view what);

// The error a step that wrote up to `bytes` into `folder` hands on: a full disk in the chain
// becomes the player's text (free space read now), anything else stays as it is.
Error explainNoRoom(const Error& error, const std::filesystem::path& folder, int64_t bytes);

// The player's text of a full disk anywhere in the chain: a check's error as it is, a bare
// full disk (ENOSPC) as noRoomError of `folder` with the need unknown. None for other errors.
std::optional<Error> noRoomIn(const Error& error, const std::filesystem::path& folder);

}  // namespace velmor::base
