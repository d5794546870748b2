// The mod operations as the page reaches them: by name, with positional arguments.
#include <gtest/gtest.h>

#include "bridge/bindings.h"
#include "tests/support/archive_builder.h"
#include "tests/support/png_file.h"
#include "tests/support/temp_dir.h"

namespace velmor::bridge {
namespace {

struct ModBindings {
  testing::TempDir dir;
  backend::App app{base::Deployment{}, dir.path()};
  backend::Auth auth{base::Deployment{}};
  Registry registry;
  ModBindings() {
    app.setAuth(&auth);
    bindAll(registry, app, auth);
  }
};

TEST(ModBindings, TheIconIsAskedForByFileName) {
  ModBindings b;
  const auto modsDir = b.app.userMods().getUserModsDir();
  testing::writeZip(
      modsDir / "icon.jar",
      {testing::ArchiveItem::file(
           "fabric.mod.json",
           R"({"schemaVersion": 1, "id": "iconic", "version": "1", "icon": "i.png"})"),
       testing::ArchiveItem::file("i.png", testing::pngBytes(4, 4))});
  struct Case {
    Json args;
    bool success;
  };
  const std::vector<Case> cases = {
      {Json::array({"icon.jar"}), true},
      {Json::array({"../icon.jar"}), false},
      {Json::array({"none.jar"}), false},
  };
  for (const Case& c : cases) {
    auto result = b.registry.call("App.GetModIcon", c.args);
    ASSERT_TRUE(result.ok()) << c.args << ": " << result.error().message();
    EXPECT_EQ((*result)["success"], c.success) << c.args;
    EXPECT_EQ(result->contains("dataUrl"), c.success) << c.args;
  }
  EXPECT_FALSE(b.registry.call("App.GetModIcon", Json::array()).ok());
}

}  // namespace
}  // namespace velmor::bridge
