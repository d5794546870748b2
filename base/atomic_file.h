// A file that appears under its name only once it is complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmor::base {

// The content goes to a temporary file beside the target, which commit() renames into
// place in one step. Dropped before that, the temporary file is removed and an earlier
// file of the target's name is left exactly as it was.
class AtomicFile {
 public:
  struct Options {
    // Permission bits the temporary file is created with (the umask applies).
    uint32_t createMode = 0666;
    // The temporary file is the target's name plus this suffix, reusing (emptied) a
    // leftover of that name, so a writer that was killed leaves at most that one file;
    // empty: a fresh name no one else uses. A fixed name is locked while written: a second
    // writer of the same target meanwhile gets a fresh name instead. Errors name the
    // temporary file when its name is fixed (the caller knows it), the target otherwise.
    std::string tempSuffix;
    // With a fixed name: a leftover temporary file keeps its content and writes append to
    // it (kept() says how much it held). Only a regular file opened without following a
    // link is reused; anything else of that name is removed first.
    bool keepContent = false;
  };

  explicit AtomicFile(std::filesystem::path target) : target_(std::move(target)) {}
  ~AtomicFile() { discard(); }
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  Status open(const Options& options);
  Status open() { return open(Options{}); }
  bool isOpen() const { return fd_ >= 0; }

  // Sets exactly these permission bits.
  Status setMode(uint32_t mode);
  // Appends.
  Status write(std::string_view data);
  // Writes at an offset (the next write() still appends after the last one).
  Status writeAt(std::string_view data, int64_t offset);
  // Makes the file this long (a hole at the end reads as zeros).
  Status resize(int64_t size);
  // Bytes appended by write().
  int64_t written() const { return written_; }
  // Bytes a kept temporary file held when it was opened (keepContent).
  int64_t kept() const { return kept_; }
  // Empties the file; the next write() goes to its start.
  Status restart();
  // Reads up to `size` bytes at `offset`; fewer only at the end of the file.
  Result<size_t> readAt(void* data, size_t size, int64_t offset);

  // Makes the content reach the disk.
  Status syncToDisk();
  // Closes the file (commit() does when it is still open). A file under a fixed name is
  // better left open for commit(), which then renames it before it gives up the lock.
  Status close();
  // Renames the file over the target and closes it. After a failed rename the target is
  // untouched; a failed close after the rename leaves the complete file in place.
  Status commit();
  // True once the file is under the target's name.
  bool committed() const { return committed_; }
  // Closes and removes the temporary file; the target is untouched.
  void discard();
  // Closes the file and leaves it under its fixed temporary name, for a later open with
  // keepContent (a file under a fresh unique name is removed); the target is untouched.
  void keep();

  const std::filesystem::path& target() const { return target_; }
  // The file being written (empty when none is open or it was committed). What write()
  // appended can be read there at once.
  const std::filesystem::path& tempPath() const { return temp_; }

 private:
  Error error(std::string_view op, int err) const;

  std::filesystem::path target_;
  std::filesystem::path temp_;
  bool fixedTempName_ = false;
  bool committed_ = false;
  int fd_ = -1;
  int64_t written_ = 0;
  int64_t kept_ = 0;
};

// The permission bits of a regular file at `path`; 0 when there is none.
uint32_t regularFileMode(const std::filesystem::path& path);

}  // namespace velmor::base
