// The web view's data folder made from what the data directory holds under its name.
#include "shell/window/webview_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/support/temp_dir.h"

namespace velmor::shell {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::writeText;

// Each case puts one kind of thing at data/webview and calls makeWebViewDataDir with a fixed time.
// It then checks that the path is a folder, that whatever had to give way sits unchanged under a
// new name, and that the link target outside the data directory was left alone.
TEST(WebViewDataDir, WhatIsNoFolderIsMovedAsideAndTheFolderMade) {
  enum class Found { kNothing, kFolder, kFile, kDanglingLink, kLinkToFile, kLinkToFolder };
  const struct {
    const char* name;
    Found found;
    bool movedAside;
  } cases[] = {
      {"nothing yet", Found::kNothing, false},
      {"the folder with its data", Found::kFolder, false},
      {"a file", Found::kFile, true},
      {"a dangling link", Found::kDanglingLink, true},
      {"a link to a file", Found::kLinkToFile, true},
      {"a link to a folder", Found::kLinkToFolder, false},
  };
  // With the clock fixed, the name of a moved item can be predicted: second 1700000000 gives
  // webview.broken-1700000000.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path data = dir / "data";
    const fs::path webview = data / "webview";
    fs::create_directories(data);
    // Both working links point here. It lies outside data, so the listing below does not show it,
    // and its text shows at the end whether a link was moved or what it points at.
    writeText(dir / "elsewhere" / "cookies", "elsewhere");
    switch (c.found) {
      case Found::kNothing:
        break;
      case Found::kFolder:
        writeText(webview / "cookies", "kept");
        break;
      case Found::kFile:
        writeText(webview, "what a crash left");
        break;
      case Found::kDanglingLink:
        // The target is never made, so a check that follows links finds nothing here although the
        // name is taken.
        fs::create_symlink(dir / "gone", webview);
        break;
      case Found::kLinkToFile:
        fs::create_symlink(dir / "elsewhere" / "cookies", webview);
        break;
      case Found::kLinkToFolder:
        fs::create_directory_symlink(dir / "elsewhere", webview);
        break;
    }
    // An earlier broken one keeps its name.
    writeText(data / "webview.broken-1700000000", "earlier");

    base::Status st = makeWebViewDataDir(webview, now);
    ASSERT_TRUE(st.ok()) << st.error().message();
    EXPECT_TRUE(fs::is_directory(webview));

    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(data)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {"webview", "webview.broken-1700000000"};
    // The plain name is taken by the earlier item, so the next one gets "-2". Appended last, it
    // keeps the expected list sorted.
    if (c.movedAside) expected.push_back("webview.broken-1700000000-2");
    EXPECT_EQ(names, expected);
    EXPECT_EQ(readText(data / "webview.broken-1700000000"), "earlier");
    const fs::path aside = data / "webview.broken-1700000000-2";
    switch (c.found) {
      case Found::kFile:
        EXPECT_EQ(readText(aside), "what a crash left");
        break;
      case Found::kDanglingLink:
        // Reading the link itself works without a target and shows that the link was moved as a
        // link.
        EXPECT_EQ(fs::read_symlink(aside), dir / "gone");
        break;
      case Found::kLinkToFile:
        EXPECT_EQ(fs::read_symlink(aside), dir / "elsewhere" / "cookies");
        break;
      case Found::kFolder:
        EXPECT_EQ(readText(webview / "cookies"), "kept");
        break;
      case Found::kLinkToFolder:
        // is_symlink does not follow the link, so this fails if a real folder took its place.
        EXPECT_TRUE(fs::is_symlink(webview));
        break;
      case Found::kNothing:
        EXPECT_TRUE(fs::is_empty(webview));
        break;
    }
    EXPECT_EQ(readText(dir / "elsewhere" / "cookies"), "elsewhere");
  }
}

// The parent is a regular file, so no folder can be made beneath it. The call has to report that
// and must not clear the file out of the way.
TEST(WebViewDataDir, AFolderThatCannotBeMadeIsAnError) {
  testing::TempDir dir;
  writeText(dir / "data", "a file where the data directory should be");
  base::Status st = makeWebViewDataDir(dir / "data" / "webview");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(readText(dir / "data"), "a file where the data directory should be");
}

}  // namespace
}  // namespace velmor::shell
