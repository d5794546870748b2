// Files that are not what they seem: FIFOs, devices, folders and symbolic links met by the
// copy, the removal and the on-disk containment check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "base/files.h"
#include "tests/support/fifo_releaser.h"
#include "tests/support/temp_dir.h"

namespace velmor::base {
namespace {

using testing::FifoReleaser;
using testing::readText;
using testing::TempDir;
using testing::writeText;

// Counts direct entries only, a link as one. The tests compare counts to notice a temporary or
// partial file that a copy leaves beside its destination.
size_t entriesIn(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(CopyFile, OnlyRegularFilesAreCopied) {
  TempDir dir;
  writeText(dir / "dst.jar", "installed");
  fs::create_directory(dir / "folder.jar");
  // Opening a FIFO for reading normally waits for a writer, so a copy that simply opened this
  // source could hang instead of failing.
  ASSERT_EQ(::mkfifo((dir / "pipe.jar").c_str(), 0600), 0);
  fs::create_symlink(dir / "pipe.jar", dir / "to-pipe.jar");
  fs::create_symlink(dir / "folder.jar", dir / "to-folder.jar");
  FifoReleaser releaser(dir / "pipe.jar");

  struct Case {
    fs::path source;
    std::string reason;
  };
  // A link is judged by what it points to, so each link expects the same reason as its target.
  const Case cases[] = {
      {dir / "folder.jar", "Is a directory"},   {dir / "to-folder.jar", "Is a directory"},
      {dir / "pipe.jar", "not a regular file"}, {dir / "to-pipe.jar", "not a regular file"},
      {"/dev/null", "not a regular file"},
  };
  // Counted once all five fixtures exist, so any higher number after a copy means something was
  // left behind.
  const size_t before = entriesIn(dir.path());
  for (const Case& c : cases) {
    CopyOutcome outcome = copyFile(c.source, dir / "dst.jar");
    EXPECT_EQ(outcome.step, CopyStep::kOpenSource) << c.source;
    ASSERT_TRUE(outcome.error.has_value()) << c.source;
    // The message names the path as the caller gave it, even when a link's target is what caused
    // the refusal.
    EXPECT_EQ(outcome.error->message(), "open " + c.source.string() + ": " + c.reason);
    EXPECT_EQ(readText(dir / "dst.jar"), "installed") << c.source;
    EXPECT_EQ(entriesIn(dir.path()), before) << c.source;
  }

  // A link to a regular file is followed.
  writeText(dir / "real.jar", "real");
  fs::create_symlink(dir / "real.jar", dir / "to-real.jar");
  EXPECT_EQ(copyFile(dir / "to-real.jar", dir / "dst.jar").step, CopyStep::kDone);
  EXPECT_EQ(readText(dir / "dst.jar"), "real");
}

// Copies in a child with a small file-size limit, so that a copy that does read an endless
// source stops at 1 MiB instead of filling the disk; exits with 0 when it was refused at the
// source.
[[noreturn]] void copyUnderSizeLimitAndExit(const fs::path& source, const fs::path& dst) {
  // By default this signal kills the process at the size limit. Ignored, the write fails with an
  // error instead, and the child gets to report the step that failed.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{1 << 20, 1 << 20};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  CopyOutcome outcome = copyFile(source, dst);
  // Leaves without running exit handlers or static destructors, which belong to the test process
  // this child was forked from.
  std::_Exit(outcome.step == CopyStep::kOpenSource ? 0 : 1);
}

// A device that never ends is refused before a byte is read.
TEST(CopyFile, EndlessDeviceIsRefusedAtOnce) {
  TempDir dir;
  const fs::path dst = dir / "dst.jar";
  writeText(dst, "installed");
  // The statement runs in a child process, so the lowered limit and the ignored signal never reach
  // the other tests.
  EXPECT_EXIT(copyUnderSizeLimitAndExit("/dev/zero", dst), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(readText(dst), "installed");
  EXPECT_EQ(entriesIn(dir.path()), 1u);
}

// None of these paths needs to exist. In "a/../.." the first ".." cancels "a" and the second has
// nothing left to cancel, so it stays; at the root a surplus ".." is dropped.
TEST(CleanPath, ReducesTheTextOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {"/", "/"},
      {"/data/user_mods//x.jar", "/data/user_mods/x.jar"},
      {"/data/user_mods/x.jar/", "/data/user_mods/x.jar"},
      {"/data/user_mods/./a/../x.jar", "/data/user_mods/x.jar"},
      {"/data/user_mods/../settings.json", "/data/settings.json"},
      {"/../..", "/"},
      {"a/../..", ".."},
      {"../a/./b/", "../a/b"},
      {"a/b/../../c", "c"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(cleanPath(in), out) << in;
}

TEST(ResolveOnDisk, FollowsEveryLinkAlsoThoseNotYetComplete) {
  TempDir dir;
  // Expected results are compared exactly, so the root must itself be free of links in case the
  // temporary folder is reached through one.
  const fs::path root = fs::canonical(dir.path());
  const fs::path base = root / "rt";
  fs::create_directories(base / "a");
  // a/b → ".." is the runtime itself; a/b/c → ".." then lies beside it.
  fs::create_symlink("..", base / "a" / "b");
  // Relative targets count from the folder holding the link: a/b/c is first rt/c, and its ".."
  // then leads to root.
  fs::create_symlink("..", base / "c");
  fs::create_symlink("missing/deeper", base / "dangling");
  fs::create_symlink("loop2", base / "loop1");
  fs::create_symlink("loop1", base / "loop2");

  struct Case {
    fs::path path;
    fs::path resolved;
  };
  // Missing parts are kept as text and ".." still steps back over them: rt/new/../../y goes from
  // rt/new to rt, then to root, giving root/y.
  const Case cases[] = {
      {base / "a" / "b", base},
      {base / "a" / "b" / "c", root},
      {base / "a" / "b" / "c" / "x", root / "x"},
      {base / "a" / "b" / "c" / "rt" / "a", base / "a"},
      {base / "dangling" / "f", base / "missing" / "deeper" / "f"},
      {base / "new" / ".." / ".." / "y", root / "y"},
      {base / "." / "a" / "", base / "a"},
  };
  for (const Case& c : cases) {
    Result<fs::path> resolved = resolveOnDisk(c.path);
    ASSERT_TRUE(resolved.ok()) << c.path << ": " << resolved.error().message();
    EXPECT_EQ(*resolved, c.resolved) << c.path;
  }
  EXPECT_FALSE(resolveOnDisk(base / "loop1" / "x").ok());

  // a/b/f resolves to rt/f, which is inside although the path runs through a link. The base itself
  // counts as inside only when the third argument is true.
  EXPECT_TRUE(isInsideOnDisk(base, base / "a" / "b" / "f"));
  EXPECT_FALSE(isInsideOnDisk(base, base / "a" / "b"));
  EXPECT_TRUE(isInsideOnDisk(base, base / "a" / "b", true));
  EXPECT_FALSE(isInsideOnDisk(base, base / "a" / "b" / "c" / "f", true));
  // A path that cannot be resolved, here a link loop, counts as outside even when the base itself
  // is allowed.
  EXPECT_FALSE(isInsideOnDisk(base, base / "loop1", true));
}

TEST(RemoveBelow, NeverActsThroughALink) {
  TempDir dir;
  const fs::path folder = dir / "user_mods";
  writeText(dir / "outside" / "inner.jar", "outside");
  writeText(dir / "outside.jar", "outside file");
  writeText(folder / "sub" / "deep.jar", "deep");
  writeText(folder / "plain.jar", "plain");
  fs::create_directories(folder / "empty");
  fs::create_directory_symlink(dir / "outside", folder / "linkdir");
  fs::create_symlink(dir / "outside.jar", folder / "link.jar");

  struct Case {
    fs::path relative;
    bool removed;
  };
  // The order matters: the refused spellings of plain.jar come before the one that removes it, and
  // "sub" is tried while it still holds deep.jar.
  const Case cases[] = {
      {"linkdir/inner.jar", false},
      {"linkdir/../plain.jar", false},
      {"sub/../plain.jar", false},
      {"/plain.jar", false},
      {"", false},
      {"missing.jar", false},
      {"sub", false},
      {"link.jar", true},
      {"sub/deep.jar", true},
      {"plain.jar/", true},
      {"empty", true},
  };
  for (const Case& c : cases) {
    // Joining an absolute path replaces the folder, so for "/plain.jar" both the target and the
    // expected message are just "/plain.jar".
    const fs::path target = folder / c.relative;
    Status st = removeBelow(folder, c.relative);
    EXPECT_EQ(st.ok(), c.removed) << c.relative;
    if (!st.ok()) {
      EXPECT_EQ(st.error().message().rfind("remove " + target.string() + ": ", 0), 0u)
          << st.error().message();
    }
  }
  EXPECT_EQ(readText(dir / "outside" / "inner.jar"), "outside");
  EXPECT_EQ(readText(dir / "outside.jar"), "outside file");
  // Looks at the link itself; a plain exists() would follow it and report on outside.jar instead.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "link.jar")));
  EXPECT_TRUE(fs::is_symlink(folder / "linkdir"));
  EXPECT_FALSE(fs::exists(folder / "sub" / "deep.jar"));
  EXPECT_TRUE(fs::is_directory(folder / "sub"));
  EXPECT_FALSE(fs::exists(folder / "plain.jar"));
  EXPECT_FALSE(fs::exists(folder / "empty"));
  // A missing file has its own error code, so callers can tell it from a refusal.
  EXPECT_TRUE(removeBelow(folder, "missing.jar").error().is(kErrNotFound));
}

TEST(RemoveTree, RemovesEverythingBelowAndNoLinkIsFollowed) {
  TempDir dir;
  const fs::path outside = dir / "outside";
  writeText(outside / "folder" / "keep.txt", "folder file");
  writeText(outside / "file.txt", "single file");
  const fs::path tree = dir / "cache";
  writeText(tree / "a.bin", "a");
  writeText(tree / "deep" / "er" / "b.bin", "b");
  fs::create_directories(tree / "empty");
  fs::create_directory_symlink(outside / "folder", tree / "to-folder");
  fs::create_symlink(outside / "file.txt", tree / "deep" / "to-file");
  fs::create_symlink(outside / "missing", tree / "dangling");
  // A FIFO inside the tree must be unlinked like a file; opening it could block.
  ASSERT_EQ(::mkfifo((tree / "deep" / "pipe").c_str(), 0600), 0);
  // The path itself a link: the link goes, its folder stays.
  fs::create_directory_symlink(outside / "folder", dir / "linked");

  for (const fs::path& path : {tree, dir / "linked"}) {
    Status st = removeTree(path);
    EXPECT_TRUE(st.ok()) << st.error().message();
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
  }
  EXPECT_EQ(readText(outside / "folder" / "keep.txt"), "folder file");
  EXPECT_EQ(readText(outside / "file.txt"), "single file");

  // The loop above has already removed this tree, so a second removal reports not found rather
  // than success.
  Status missing = removeTree(dir / "cache");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is(kErrNotFound));
  EXPECT_EQ(missing.error().message(),
            "remove " + (dir / "cache").string() + ": No such file or directory");
  // This path leads back to the temporary folder itself; it must be refused before anything below
  // is deleted, which the surviving file confirms.
  EXPECT_FALSE(removeTree(dir / "outside" / "..").ok());
  EXPECT_TRUE(fs::exists(outside / "file.txt"));
}

}  // namespace
}  // namespace velmor::base
