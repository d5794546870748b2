// Whole-file reads and writes and folder creation with the launcher's permissions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file_error.h"
#include "base/unique_fd.h"

namespace velmor::base {

namespace fs = std::filesystem;

inline constexpr fs::perms kFileMode = static_cast<fs::perms>(0644);
inline constexpr fs::perms kPrivateFileMode = static_cast<fs::perms>(0600);
inline constexpr fs::perms kDirMode = static_cast<fs::perms>(0755);

// The whole file; a missing file is an error of kind kErrNotFound.
Result<std::string> readFile(const fs::path& path);

// Replaces the file's content with data and leaves it with exactly `mode`. The content
// goes to a temporary file beside it first, so a crash or a full disk never leaves a
// half-written file under the final name.
Status writeFile(const fs::path& path, std::string_view data, fs::perms mode = kFileMode);

// Where copyFile stopped.
enum class CopyStep { kDone, kSameFile, kOpenSource, kCreateDestination, kCopy };

struct CopyOutcome {
  CopyStep step = CopyStep::kDone;
  std::optional<Error> error;
};

struct CopyOptions {
  // Exactly these permission bits; 0: rw-rw-rw- before the umask.
  uint32_t mode = 0;
  // The content reaches the disk before the copy takes the destination's name.
  bool sync = false;
};

// Copies source over destination through a temporary file beside it, so a copy that fails
// half-way leaves the destination as it was. A destination that already is the source (the
// same file, by any name) is left alone. The source is opened with InputFile::openRegular:
// a folder, a FIFO or a device fails at kOpenSource at once.
CopyOutcome copyFile(const fs::path& source, const fs::path& destination,
                     const CopyOptions& options = {});

// Creates the folder and its missing parents with rwxr-xr-x.
Status makeDirs(const fs::path& path);

// Creates the folder (not its parents) if needed and leaves it owner-only (rwx------),
// also when it existed with other rights.
Status makePrivateDir(const fs::path& path);

// Renames `from` to `to`, replacing a file there; the error names `from`.
Status renamePath(const fs::path& from, const fs::path& to);

// Whether the file can be opened for reading and read (an empty file can).
bool isReadableFile(const fs::path& path);
// Nothing when the file can be opened for reading, else "open <path>: <reason>".
Status checkOpenable(const fs::path& path);
// Whether something exists at the path (links followed).
bool pathExists(const fs::path& path);

// What the system records about a path.
struct FileFacts {
  bool regular = false;  // a regular file
  int64_t size = 0;      // for a symbolic link itself: the length of its target's text
};

// Facts of what the path names, links followed; "stat <path>: <reason>" when it cannot tell.
Result<FileFacts> fileFacts(const fs::path& path);
// Facts of the path itself (a symbolic link is not followed); "lstat <path>: <reason>".
Result<FileFacts> linkFacts(const fs::path& path);

// Bytes an unprivileged writer may still put on the file system that holds `path` (its
// nearest existing folder when it does not exist yet). None when the file system gives no
// figure: it cannot be asked, or it reports no size at all (some network and FUSE ones).
std::optional<int64_t> freeSpace(const fs::path& path);

// Whether the running user may write to the path (into it, for a folder).
bool isWritable(const fs::path& path);

// Removes one file or link (never a folder); of kind kErrNotFound when nothing was there.
Status removeFile(const fs::path& path);

// The first `limit` bytes of the file (all of it when it is shorter).
Result<std::string> readFileHead(const fs::path& path, size_t limit);
// The last `limit` bytes of a regular file (all of it when it is shorter).
Result<std::string> readFileTail(const fs::path& path, size_t limit);

// A file open for reading, closed when dropped. Errors read "<op> <path>: <reason>".
class InputFile {
 public:
  static Result<InputFile> open(const fs::path& path);
  // For a path that someone else chose (a file the player picked or dropped, a file in a
  // folder the player fills): opened without waiting and kept only when, links followed, it
  // is a regular file, as the opened file itself says. A FIFO would wait for a writer and a
  // device such as /dev/zero never ends, so both fail before a byte is read, as "open
  // <path>: not a regular file"; a folder fails as "open <path>: Is a directory".
  static Result<InputFile> openRegular(const fs::path& path);

  // Fills up to `size` bytes; fewer only at the end of the file (0 there).
  Result<size_t> read(void* data, size_t size);
  // Up to `limit` bytes from where reading stands (all that is left when it is less).
  Result<std::string> readUpTo(size_t limit);
  // Continues reading at this offset from the start.
  Status seek(int64_t offset);
  // Whether `other`, links followed, is this very file.
  bool isSameFile(const fs::path& other) const;

 private:
  InputFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  fs::path path_;
  UniqueFd fd_;
};

// A file open for writing whose own name is never followed as a link, closed when dropped.
// Errors read "<op> <path>: <reason>".
class OutputFile {
 public:
  enum class Existing { kTruncate, kRefuse };

  // Creates the file with `mode` (the umask applies); a file already there is emptied, or
  // refused.
  static Result<OutputFile> create(const fs::path& path, uint32_t mode, Existing existing);

  // Appends all of data.
  Status write(std::string_view data);
  // Sets exactly these permission bits.
  Status setMode(uint32_t mode);
  // Makes the content reach the disk.
  Status syncToDisk();
  // Closes the file, reporting a failure the destructor would swallow.
  Status close();

 private:
  OutputFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  fs::path path_;
  UniqueFd fd_;
};

// Whether `path` lies inside `folder` (both made absolute and normalised; no symlinks
// resolved). The folder itself is not inside itself.
bool isInside(const fs::path& folder, const fs::path& path);

// The path as a write would reach it on disk: every symbolic link met on the way is
// followed (dangling ones too, to where they point), "." and ".." are taken after that,
// and the part that does not exist yet is kept as written. Absolute and normalised; fails
// on a loop of links or a part that cannot be examined.
Result<fs::path> resolveOnDisk(const fs::path& path);

// Whether `path`, resolved on disk, lies inside `folder` (also resolved), or is the folder
// itself when `orSame`. Errors of resolving count as outside.
bool isInsideOnDisk(const fs::path& folder, const fs::path& path, bool orSame = false);

// The text of a "/"-separated path reduced to its shortest equivalent without looking at
// the disk: repeated separators, "." elements and ".." after a name are dropped, ".." at
// the root stays at the root, a trailing separator goes; "" becomes ".".
std::string cleanPath(std::string_view path);

// Removes the entry `relative` (plain names only, no "." or "..") below `folder` without
// following any link on the way: a folder on the path that is a link fails, and a last
// element that is a link removes the link itself. Removes a file, a link or an empty
// folder. Errors are "remove <path>: <reason>".
Status removeBelow(const fs::path& folder, const fs::path& relative);

// Removes what is at `path` with everything below it, and never follows a symbolic link:
// a link met anywhere, `path` itself included, is removed as a link, and each folder is
// entered through its parent's open descriptor, so one swapped for a link while this runs
// is never walked. Goes on past an entry that cannot be removed and reports the first as
// "remove <entry>: <reason>"; of kind kErrNotFound when nothing was at `path`.
Status removeTree(const fs::path& path);

// A name that is one plain path component: not empty, not "." or "..", no separator
// and no NUL.
bool isPlainFileName(std::string_view name);

}  // namespace velmor::base
