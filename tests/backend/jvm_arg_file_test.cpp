/*
 * Writes two JVM arguments through writeJvmArgFile into a new subfolder, then checks the folder
 * and file modes and the exact text.
 */
#include "backend/jvm_arg_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/temp_dir.h"

namespace velmor::backend {
namespace {

using testing::readText;

TEST(JvmArgFile, OwnerOnlyAndEveryValueStaysOneArgument) {
  testing::TempDir dir;
  auto folder = dir / "launch";
  auto path = writeJvmArgFile(folder, {"-Dvelmor.auth.token=p a\"s\\s", "-Dvelmor.play=x"});
  ASSERT_TRUE(path.ok()) << path.error().message();
  struct stat st {};
  ::stat(path->c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::stat(folder.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Arguments are quoted, one per line; inner quotes and backslashes gain a backslash.
  EXPECT_EQ(readText(*path), "\"-Dvelmor.auth.token=p a\\\"s\\\\s\"\n\"-Dvelmor.play=x\"\n");
}

}  // namespace
}  // namespace velmor::backend
