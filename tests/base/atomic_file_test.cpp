/*
 * Checks that a destination is replaced whole or left as it was, first through AtomicFile (open,
 * write, then commit) and then through copyFile, which reports the step it ended at. Every test
 * works in its own TempDir, so a count of that folder's entries shows whether a temporary file
 * exists beside the target. Failures are provoked with missing folders, a folder in place of a
 * file and an unreadable source, and the old content is read back afterwards.
 */
#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/files.h"
#include "tests/support/temp_dir.h"

namespace velmor::base {
namespace {

using testing::readText;
using testing::TempDir;
using testing::writeText;

// Counts direct entries only, with folders and links included, so one temporary file beside the
// target raises the count by one.
size_t entriesIn(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(AtomicFile, TargetChangesOnlyOnCommit) {
  TempDir dir;
  const fs::path target = dir / "settings.json";
  writeText(target, "old");
  {
    AtomicFile file(target);
    ASSERT_TRUE(file.open().ok());
    ASSERT_TRUE(file.write("new content").ok());
    EXPECT_EQ(readText(target), "old");
    // The target plus the temporary file that holds the uncommitted bytes.
    EXPECT_EQ(entriesIn(dir.path()), 2u);
    EXPECT_EQ(file.written(), 11);
  }
  // Dropped without commit: the earlier file stays, the temporary one is gone.
  EXPECT_EQ(readText(target), "old");
  EXPECT_EQ(entriesIn(dir.path()), 1u);

  AtomicFile file(target);
  ASSERT_TRUE(file.open().ok());
  ASSERT_TRUE(file.write("new content").ok());
  ASSERT_TRUE(file.commit().ok());
  EXPECT_EQ(readText(target), "new content");
  EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(AtomicFile, FixedSuffixReplacesALeftoverAndIsNamedInErrors) {
  TempDir dir;
  const fs::path target = dir / "mod.jar";
  // Longer than the new content on purpose: if open kept the old bytes, the three of "jar" would
  // be followed by the leftover's tail.
  writeText(dir / "mod.jar.tmp", "leftover of a crash, longer than the content");
  AtomicFile file(target);
  ASSERT_TRUE(file.open({.tempSuffix = ".tmp"}).ok());
  ASSERT_TRUE(file.write("jar").ok());
  EXPECT_EQ(readText(dir / "mod.jar.tmp"), "jar");
  ASSERT_TRUE(file.commit().ok());
  EXPECT_EQ(readText(target), "jar");
  EXPECT_FALSE(fs::exists(dir / "mod.jar.tmp"));

  // The folder "no" is never made, so open fails. With a fixed suffix the message names the
  // temporary file. rfind(prefix, 0) == 0 means "starts with", which leaves the system's own
  // wording unchecked.
  AtomicFile missing(dir / "no" / "mod.jar");
  auto st = missing.open({.tempSuffix = ".tmp"});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message().rfind("open " + (dir / "no" / "mod.jar.tmp").string() + ": ", 0),
            0u)
      << st.error().message();
  // Without a fixed suffix the message names the target instead, as the caller could not know a
  // temporary name.
  auto random = AtomicFile(dir / "no" / "x.json").open();
  ASSERT_FALSE(random.ok());
  EXPECT_EQ(random.error().message().rfind("open " + (dir / "no" / "x.json").string() + ": ", 0),
            0u)
      << random.error().message();
}

TEST(AtomicFile, OffsetsHolesAndALinkAtTheTarget) {
  TempDir dir;
  writeText(dir / "outside.txt", "untouched");
  const fs::path target = dir / "entry";
  fs::create_symlink(dir / "outside.txt", target);
  AtomicFile file(target);
  ASSERT_TRUE(file.open({.createMode = 0700}).ok());
  // Written out of order: "cd" at 2 leaves a hole at 0 and 1, "ab" fills it, and resize(6) adds
  // two zero bytes after the four written.
  ASSERT_TRUE(file.writeAt("cd", 2).ok());
  ASSERT_TRUE(file.writeAt("ab", 0).ok());
  ASSERT_TRUE(file.resize(6).ok());
  ASSERT_TRUE(file.commit().ok());
  EXPECT_FALSE(fs::is_symlink(target));
  // The length 6 is needed, since a string built from the bare literal would end at the first zero
  // byte.
  EXPECT_EQ(readText(target), std::string("abcd\0\0", 6));
  EXPECT_EQ(readText(dir / "outside.txt"), "untouched");
  EXPECT_EQ(regularFileMode(target) & 0700, 0700u);
  EXPECT_EQ(regularFileMode(dir / "none"), 0u);
}

TEST(CopyFile, ReplacesWholeOrNotAtAll) {
  TempDir dir;
  writeText(dir / "src.jar", "mod bytes");
  writeText(dir / "dst.jar", "previous");
  CopyOutcome done = copyFile(dir / "src.jar", dir / "dst.jar");
  EXPECT_EQ(done.step, CopyStep::kDone);
  EXPECT_EQ(readText(dir / "dst.jar"), "mod bytes");

  EXPECT_EQ(copyFile(dir / "src.jar", dir / "src.jar").step, CopyStep::kSameFile);
  EXPECT_EQ(readText(dir / "src.jar"), "mod bytes");
  // A hard link is the same file under another name, so comparing paths would not catch this.
  fs::create_hard_link(dir / "src.jar", dir / "alias.jar");
  EXPECT_EQ(copyFile(dir / "alias.jar", dir / "src.jar").step, CopyStep::kSameFile);

  CopyOutcome noSource = copyFile(dir / "none.jar", dir / "dst.jar");
  EXPECT_EQ(noSource.step, CopyStep::kOpenSource);
  ASSERT_TRUE(noSource.error.has_value());
  EXPECT_TRUE(noSource.error->is(kErrNotFound));

  EXPECT_EQ(copyFile(dir / "src.jar", dir / "no" / "dst.jar").step, CopyStep::kCreateDestination);
  fs::create_directory(dir / "folder.jar");
  EXPECT_EQ(copyFile(dir / "src.jar", dir / "folder.jar").step, CopyStep::kCreateDestination);

  // A folder is refused before anything is read.
  EXPECT_EQ(copyFile(dir / "folder.jar", dir / "dst.jar").step, CopyStep::kOpenSource);
  // A source that cannot be read to its end (a regular file whose first read fails) leaves
  // the destination as it was.
  CopyOutcome unreadable = copyFile("/proc/self/mem", dir / "dst.jar");
  EXPECT_EQ(unreadable.step, CopyStep::kCopy);
  EXPECT_EQ(readText(dir / "dst.jar"), "mod bytes");
  // src.jar, dst.jar, alias.jar and folder.jar: a temporary file left by a failed copy would make
  // five.
  EXPECT_EQ(entriesIn(dir.path()), 4u);
}

TEST(CopyFile, TakesTheModeAskedForWhateverTheUmask) {
  TempDir dir;
  writeText(dir / "src", "program");
  // None of the modes below equals 0600, so a match cannot come from the source.
  fs::permissions(dir / "src", static_cast<fs::perms>(0600));
  // Under a umask of 077, a file merely created with 0755 would end up as 0700, so the exact mode
  // has to be set apart from creation.
  const uint32_t modes[] = {0755, 0700, 0644};
  for (uint32_t mode : modes) {
    // to_string writes the mode in decimal, so 0755 gives "dst-493".
    const fs::path target = dir / ("dst-" + std::to_string(mode));
    CopyOutcome done = copyFile(dir / "src", target, {.mode = mode, .sync = true});
    ASSERT_EQ(done.step, CopyStep::kDone) << (done.error ? done.error->message() : "");
    EXPECT_EQ(readText(target), "program");
    EXPECT_EQ(regularFileMode(target), mode);
  }
  // Without a mode the copy gets the creation default, not the source's bits.
  ASSERT_EQ(copyFile(dir / "src", dir / "plain").step, CopyStep::kDone);
  EXPECT_EQ(regularFileMode(dir / "plain") & 0111, 0u);
}

}  // namespace
}  // namespace velmor::base
