#include "internal/env/env.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace velmor::env {
namespace {

using testing::TempDir;

TEST(SetDirs, DerivesEveryFolderAndCreatesOnlyTheRoot) {
  TempDir dir;
  auto root = dir / "data" / ".velmorlauncher";
  ASSERT_TRUE(SetDirs(root).ok());
  EXPECT_EQ(RootDir, root);
  EXPECT_EQ(InstancesDir, root / "instances");
  EXPECT_EQ(LibrariesDir, root / "libraries");
  EXPECT_EQ(CachesDir, root / "caches");
  EXPECT_EQ(AssetsDir, root / "assets");
  EXPECT_EQ(TmpDir, root / "tmp");
  EXPECT_EQ(JavaDir, root / "java");
  EXPECT_TRUE(fs::is_directory(root));
  EXPECT_TRUE(fs::is_empty(root));
}

TEST(SetDirs, ChangesSettingsEvenWhenCreationFails) {
  TempDir dir;
  testing::writeText(dir / "file", "x");
  auto root = dir / "file" / "root";
  auto st = SetDirs(root);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message().rfind("create root directory: ", 0), 0u) << st.error().message();
  ASSERT_NE(st.error().cause(), nullptr);
  EXPECT_EQ(RootDir, root);
  EXPECT_EQ(JavaDir, root / "java");
}

TEST(InitDefaultDirs, CreatesMinecraftFolderInHome) {
  TempDir dir;
  testing::ScopedEnv home("HOME", dir.path().c_str());
  initDefaultDirs();
  EXPECT_EQ(RootDir, dir / ".minecraft");
  EXPECT_TRUE(fs::is_directory(dir / ".minecraft"));
}

}  // namespace
}  // namespace velmor::env
