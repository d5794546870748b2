#include "base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/temp_dir.h"

namespace velmor::base {
namespace {

using testing::readText;
using testing::TempDir;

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
  ASSERT_TRUE(writeFile(path, "second", kPrivateFileMode).ok());
  EXPECT_EQ(readText(path), "second");
  EXPECT_EQ(modeOf(path), 0600u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(WriteFile, FailsInAMissingFolderWithThePath) {
  TempDir dir;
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
  EXPECT_EQ(modeOf(dir / "a"), 0755u);
  EXPECT_TRUE(makeDirs(deep).ok());  // already there
  testing::writeText(dir / "file", "x");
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
  EXPECT_TRUE(isPlainFileName("..jar"));
  for (const char* bad : {"", ".", "..", "a/b.jar", "../x.jar", "/abs.jar"}) {
    EXPECT_FALSE(isPlainFileName(bad)) << bad;
  }
}

}  // namespace
}  // namespace velmor::base
