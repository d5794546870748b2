/*
 * Checks the logger by starting it in a temporary folder, writing a few lines and reading app.log
 * back. initLogger has to run before the log calls, since it picks the file they go to and writes
 * the start line.
 */
#include "base/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "tests/support/temp_dir.h"

namespace velmor::base {
namespace {

using testing::readText;
using testing::TempDir;

// Splits at line feeds without adding an empty line after a final one: "a\nb" gives a and b, and
// "a\n" gives only a. When no line feed is left, end is npos and the oversized count makes substr
// run to the end of the text.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    lines.push_back(text.substr(pos, end - pos));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return lines;
}

TEST(Log, FirstLineAndLineFormat) {
  TempDir dir;
  auto appDir = dir / "data" / ".velmorlauncher";
  initLogger(appDir);
  // The log call must stay on the very next line, or the number expected below is wrong.
  const int logCallLine = __LINE__ + 1;
  VLOG("Java found at", "/x/java", 21, true);
  VLOGF("Downloading {} files", 3);
  auto lines = linesOf(readText(appDir / "app.log"));
  ASSERT_GE(lines.size(), 3u);
  const std::regex shape(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} [a-z_]+\.cpp:\d+: .*)");
  for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, shape)) << l;
  EXPECT_TRUE(lines[0].ends_with(": ==== Launcher started ===="));
  EXPECT_TRUE(lines[1].ends_with("log_test.cpp:" + std::to_string(logCallLine) +
                                 ": Java found at /x/java 21 true"))
      << lines[1];
  EXPECT_TRUE(lines[2].ends_with(": Downloading 3 files"));

  struct stat st {};
  ::stat((appDir / "app.log").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(Log, SecondStartAppends) {
  TempDir dir;
  initLogger(dir.path());
  VLOG("first run");
  initLogger(dir.path());
  VLOG("second run");
  auto text = readText(dir / "app.log");
  auto first = text.find("first run");
  auto second = text.find("second run");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  size_t starts = 0;
  // Adds 1 for each start line, so two starts must leave two of them in the same file.
  for (auto& l : linesOf(text)) starts += l.ends_with("==== Launcher started ====");
  EXPECT_EQ(starts, 2u);
}

TEST(Log, UnwritableFolderKeepsGoingOnStdout) {
  TempDir dir;
  // A plain file in the middle of the path makes creating the folder fail whatever rights the user
  // has.
  testing::writeText(dir / "blocker", "a file, not a folder");
  ::testing::internal::CaptureStdout();
  initLogger(dir / "blocker" / "sub");
  VLOG("still logging");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Failed to create app directory: "), std::string::npos);
  EXPECT_NE(out.find("still logging"), std::string::npos);
}

}  // namespace
}  // namespace velmor::base
