// Room on the disk: what a step that is about to write many megabytes checks first, and the
// one text a full disk is shown with, whether a check or a write found it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// The error a step that wrote up to `bytes` into `folder` hands on: a full disk in the chain
// becomes the player's text (free space read now), anything else stays as it is.
Error explainNoRoom(const Error& error, const std::filesystem::path& folder, int64_t bytes);

// The player's text of a full disk anywhere in the chain: a check's error as it is, a bare
// full disk (ENOSPC) as noRoomError of `folder` with the need unknown. None for other errors.
std::optional<Error> noRoomIn(const Error& error, const std::filesystem::path& folder);

}  // namespace velmor::base
