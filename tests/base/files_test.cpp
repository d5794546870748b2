/*
 * Checks the file helpers against real files in a TempDir, and the path checks on names alone.
 * Results are read back by other means (readText, stat, directory listings) instead of trusting
 * the returned status. Failures are expected to carry both a kind, such as kErrNotFound, and a
 * message that starts with the failed operation and the path. InputFile and OutputFile are also
 * moved while open, to show that the new owner can go on using the file.
 */
#include "base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/temp_dir.h"

namespace velmor::base {
namespace {

using testing::readText;
using testing::TempDir;

// Follows links and keeps the permission, setuid, setgid and sticky bits, dropping the file type.
// If stat fails, the zeroed struct gives 0.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(WriteFile, ReplacesContentAndAppliesExactMode) {
  TempDir dir;
  auto path = dir / "settings.json";
  ASSERT_TRUE(writeFile(path, "first version, long", kFileMode).ok());
  ::chmod(path.c_str(), 0666);
  // The file is 0666 by now, so 0600 must come from this call and not from the file it replaces.
  // The shorter text would also reveal a tail of the first version.
  ASSERT_TRUE(writeFile(path, "second", kPrivateFileMode).ok());
  EXPECT_EQ(readText(path), "second");
  EXPECT_EQ(modeOf(path), 0600u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(WriteFile, FailsInAMissingFolderWithThePath) {
  TempDir dir;
  // writeFile does not create parent folders; that is left to makeDirs.
  auto st = writeFile(dir / "missing" / "x.json", "{}");
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message().find("missing"), std::string::npos);
  EXPECT_TRUE(st.error().is(kErrNotFound));
}

TEST(MakeDirs, CreatesParentsWith0755) {
  TempDir dir;
  ::umask(022);
  auto deep = dir / "a" / "b" / "c";
  ASSERT_TRUE(makeDirs(deep).ok());
  EXPECT_TRUE(fs::is_directory(deep));
  // An intermediate folder is checked, not just the last one. The umask is pinned above so the
  // result does not depend on the shell that runs the tests.
  EXPECT_EQ(modeOf(dir / "a"), 0755u);
  EXPECT_TRUE(makeDirs(deep).ok());  // already there
  testing::writeText(dir / "file", "x");
  // A regular file stands where a parent folder is needed, so this cannot succeed.
  EXPECT_FALSE(makeDirs(dir / "file" / "sub").ok());
}

TEST(ReadFile, MissingFileIsNotFound) {
  TempDir dir;
  auto r = readFile(dir / "nope");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(kErrNotFound));
}

TEST(IsInside, RefusesEscapesAndSiblings) {
  const fs::path folder = "/data/user_mods";
  struct Case {
    fs::path path;
    bool inside;
  };
  // ".." is resolved before comparing, so "sub/../a.jar" stays inside while "../settings.json"
  // leaves. "user_mods2" begins with the folder's text but is another component, so a plain string
  // prefix test would wrongly accept it. The folder does not count as inside itself.
  const Case cases[] = {
      {"/data/user_mods/a.jar", true},
      {"/data/user_mods/sub/../a.jar", true},
      {"/data/user_mods/../settings.json", false},
      {"/data/user_mods2/x.jar", false},
      {"/data/user_mods", false},
      {"/etc/passwd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isInside(folder, c.path), c.inside) << c.path;
}

TEST(IsPlainFileName, AcceptsOnlyOneComponent) {
  EXPECT_TRUE(isPlainFileName("fabric-api.jar"));
  // Two leading dots do not make a parent reference: this is one ordinary name, which a mere
  // search for ".." would refuse.
  EXPECT_TRUE(isPlainFileName("..jar"));
  for (const char* bad : {"", ".", "..", "a/b.jar", "../x.jar", "/abs.jar"}) {
    EXPECT_FALSE(isPlainFileName(bad)) << bad;
  }
}

TEST(FileFacts, TellsRegularFilesSizesAndLinks) {
  TempDir dir;
  testing::writeText(dir / "game.jar", "12345");
  fs::create_directory(dir / "mods");
  fs::create_symlink("game.jar", dir / "link");
  // A link's own size is the length of its target text: "nowhere/at/all" is 14 characters, as
  // "game.jar" is 8.
  fs::create_symlink("nowhere/at/all", dir / "dangling");
  struct Case {
    const char* name;
    bool follow;
    bool ok;
    bool regular;
    int64_t size;
  };
  // A size of -1 means the size is not compared, because a folder's size depends on the file
  // system. The dangling link is found when looked at itself, but is not found when followed.
  const Case cases[] = {
      {"game.jar", true, true, true, 5},    {"game.jar", false, true, true, 5},
      {"mods", true, true, false, -1},      {"link", true, true, true, 5},  // the file behind it
      {"link", false, true, false, 8},  // the link itself: "game.jar"
      {"dangling", false, true, false, 14}, {"dangling", true, false, false, 0},
      {"missing", false, false, false, 0},
  };
  for (const auto& c : cases) {
    const fs::path path = dir / c.name;
    auto facts = c.follow ? fileFacts(path) : linkFacts(path);
    // Must stop the test on a mismatch, since the lines below read either the error or the facts.
    ASSERT_EQ(facts.ok(), c.ok) << c.name << " follow=" << c.follow;
    if (!c.ok) {
      EXPECT_TRUE(facts.error().is(kErrNotFound)) << c.name;
      EXPECT_EQ(facts.error().message(),
                (c.follow ? "stat " : "lstat ") + path.string() + ": No such file or directory");
      continue;
    }
    EXPECT_EQ(facts->regular, c.regular) << c.name << " follow=" << c.follow;
    if (c.size >= 0) {
      EXPECT_EQ(facts->size, c.size) << c.name << " follow=" << c.follow;
    }
  }
}

TEST(IsWritable, FalseWhereNothingCanBeWritten) {
  TempDir dir;
  EXPECT_TRUE(isWritable(dir.path()));
  EXPECT_FALSE(isWritable(dir / "missing"));
  // The answer is about the path itself, not about the nearest parent that exists, which here is
  // writable.
  EXPECT_FALSE(isWritable(dir / "missing" / "deeper"));
}

TEST(RemoveFile, RemovesFilesAndLinksButNeverFolders) {
  TempDir dir;
  testing::writeText(dir / "target", "kept");
  fs::create_symlink(dir / "target", dir / "link");
  fs::create_directory(dir / "folder");

  ASSERT_TRUE(removeFile(dir / "link").ok());
  // symlink_status looks at the link itself; exists() on the plain path would follow it, and would
  // also say false for a link left dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
  EXPECT_EQ(readText(dir / "target"), "kept");  // only the link went

  Status folder = removeFile(dir / "folder");
  ASSERT_FALSE(folder.ok());
  // A refusal must differ from "not found", so that a caller who accepts a file already gone does
  // not take a folder for one.
  EXPECT_FALSE(folder.error().is(kErrNotFound));
  EXPECT_TRUE(fs::is_directory(dir / "folder"));

  ASSERT_TRUE(removeFile(dir / "target").ok());
  Status again = removeFile(dir / "target");
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.error().is(kErrNotFound));
  EXPECT_EQ(again.error().message(),
            "remove " + (dir / "target").string() + ": No such file or directory");
}

TEST(ReadFileHead, StopsAtTheLimit) {
  TempDir dir;
  // Longer than one read block, so the limit falls inside a later block.
  std::string content(200 * 1024, 'x');
  // The letters repeat every 26 bytes, which divides no power of two. If a block of 65536 bytes
  // were skipped, for example, the rest would be shifted by 16 letters and the comparison would
  // fail.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  testing::writeText(dir / "big.png", content);
  testing::writeText(dir / "empty.png", "");
  struct Case {
    const char* name;
    size_t limit;
    size_t expected;
  };
  // The limit is a maximum, not a demand: asking for one byte more than the file holds gives the
  // whole file, and an empty file gives empty text without an error.
  const Case cases[] = {
      {"big.png", 0, 0},
      {"big.png", 1, 1},
      {"big.png", 70 * 1024 + 3, 70 * 1024 + 3},
      {"big.png", content.size(), content.size()},
      {"big.png", content.size() + 1, content.size()},
      {"empty.png", 10, 0},
  };
  for (const auto& c : cases) {
    auto head = readFileHead(dir / c.name, c.limit);
    ASSERT_TRUE(head.ok()) << c.name << " " << c.limit;
    EXPECT_EQ(*head, content.substr(0, c.expected)) << c.name << " " << c.limit;
  }
  auto missing = readFileHead(dir / "missing.png", 10);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is(kErrNotFound));
  // Linux lets a folder be opened for reading and fails at the first read, hence "read" in the
  // message and not "open".
  auto folder = readFileHead(dir.path(), 10);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message(), "read " + dir.path().string() + ": Is a directory");
}

TEST(InputFile, ReadsInPiecesAndSeeks) {
  TempDir dir;
  testing::writeText(dir / "launcher", "MZ-header-PE");
  auto file = InputFile::open(dir / "launcher");
  ASSERT_TRUE(file.ok());
  char buf[32] = {};
  auto n = file->read(buf, 2);
  ASSERT_TRUE(n.ok());
  // read adds no terminator, so the string is built from the count it returned.
  EXPECT_EQ(std::string(buf, *n), "MZ");
  // Offset 10 is just past "MZ-header-", leaving exactly the two bytes "PE".
  ASSERT_TRUE(file->seek(10).ok());
  n = file->read(buf, 2);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, *n), "PE");
  // Asked for more than is left: what is left, then nothing.
  n = file->read(buf, sizeof buf);
  ASSERT_TRUE(n.ok());
  // The end of the file is a successful read of 0 bytes, not an error.
  EXPECT_EQ(*n, 0u);

  InputFile moved = std::move(*file);
  // Seeking back works after the end was reached, and through the new owner.
  ASSERT_TRUE(moved.seek(0).ok());
  n = moved.read(buf, 3);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, *n), "MZ-");

  auto missing = InputFile::open(dir / "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "open " + (dir / "nope").string() + ": No such file or directory");
}

TEST(OutputFile, CreatesTruncatesOrRefusesAndNeverFollowsItsName) {
  TempDir dir;
  ::umask(022);
  const fs::path path = dir / "launcher.new";
  testing::writeText(path, "an older, longer content");

  // kRefuse fails on an existing name and must leave its content alone.
  auto refused = OutputFile::create(path, 0755, OutputFile::Existing::kRefuse);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "open " + path.string() + ": File exists");
  EXPECT_EQ(readText(path), "an older, longer content");

  auto truncated = OutputFile::create(path, 0644, OutputFile::Existing::kTruncate);
  ASSERT_TRUE(truncated.ok());
  ASSERT_TRUE(truncated->write("new").ok());
  // The file existed before, so the mode given to create does not decide its final one; setMode
  // sets it exactly.
  ASSERT_TRUE(truncated->setMode(0700).ok());
  ASSERT_TRUE(truncated->syncToDisk().ok());
  // Closed by hand so that a failure at this point is seen, which a destructor could not return.
  ASSERT_TRUE(truncated->close().ok());
  EXPECT_EQ(readText(path), "new");
  EXPECT_EQ(modeOf(path), 0700u);

  // A link planted under the name is not written through, whichever way the file is made.
  testing::writeText(dir / "victim", "untouched");
  fs::create_symlink(dir / "victim", dir / "planted");
  for (auto existing : {OutputFile::Existing::kTruncate, OutputFile::Existing::kRefuse}) {
    // Both ways must fail on the link, even though the file behind it exists and could be
    // truncated.
    auto through = OutputFile::create(dir / "planted", 0666, existing);
    EXPECT_FALSE(through.ok());
  }
  EXPECT_EQ(readText(dir / "victim"), "untouched");

  // Created with the mode asked for, less the umask; dropping it keeps what was written.
  {
    auto fresh = OutputFile::create(dir / "fresh", 0777, OutputFile::Existing::kRefuse);
    ASSERT_TRUE(fresh.ok());
    // Both objects go out of scope without close; the full 102400 bytes must still be there.
    // Unlike AtomicFile, there is no commit to wait for.
    OutputFile moved = std::move(*fresh);
    ASSERT_TRUE(moved.write(std::string(100 * 1024, 'z')).ok());
  }
  // 0777 less the umask 022 is 0755.
  EXPECT_EQ(modeOf(dir / "fresh"), 0755u);
  EXPECT_EQ(fs::file_size(dir / "fresh"), 100u * 1024);
}

}  // namespace
}  // namespace velmor::base
