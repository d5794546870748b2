/*
 * Checks how a running program's file is swapped for a new build. Files are told apart by inode as
 * well as by content, which shows that the running file itself survived and not a copy of it.
 */
#include "base/os.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/temp_dir.h"

namespace velmor::base {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::writeText;

TEST(SelfSwap, TheBundleOnMacOSTheExecutableElsewhere) {
  EXPECT_EQ(selfSwap(), osName() == "darwin" ? SelfSwap::kAppBundle : SelfSwap::kExecutable);
}

// Uses lstat, so a symbolic link would give its own inode. A missing file gives 0, which differs
// from the inode of an existing one.
ino_t inodeOf(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(ReplaceExecutable, TheRunningBuildKeepsASecondNameOrNothingChanges) {
  const struct {
    const char* name;
    bool fresh;         // the new build is there
    bool oldFolder;     // a folder with content stands where ".old" goes
    std::string error;  // how the error begins ("" none)
  } cases[] = {
      {"swapped", true, false, ""},
      {"no new build", false, false, "rename "},
      {"a folder under the old name", true, true, "remove "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path exe = dir / "velmorlauncher";
    const fs::path fresh = dir / "velmorlauncher.new";
    const fs::path old = dir / "velmorlauncher.old";
    writeText(exe, "running");
    if (c.fresh) writeText(fresh, "new");
    if (c.oldFolder) {
      writeText(old / "inside", "x");
    } else {
      // A leftover from an earlier swap must not block the new one.
      writeText(old, "stale");
    }
    const ino_t running = inodeOf(exe);
    Status st = replaceExecutable(exe, fresh, old);
    if (c.error.empty()) {
      ASSERT_TRUE(st.ok()) << st.error().message();
      EXPECT_EQ(readText(exe), "new");
      // The same inode under the old name means that the running file was kept, not copied.
      EXPECT_EQ(inodeOf(old), running);
      EXPECT_FALSE(fs::exists(fresh));
      EXPECT_TRUE(syncFolder(dir.path()).ok());
      continue;
    }
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message().rfind(c.error, 0), 0u) << st.error().message();
    // After a failure the executable must be untouched, both as a file and in its content.
    EXPECT_EQ(inodeOf(exe), running);
    EXPECT_EQ(readText(exe), "running");
    EXPECT_NE(inodeOf(old), running);
  }
  EXPECT_FALSE(syncFolder("/nonexistent-folder").ok());
}

}  // namespace
}  // namespace velmor::base
