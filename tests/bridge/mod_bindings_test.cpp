// The mod operations as the page reaches them: by name, with positional arguments.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "backend/play/game_session.h"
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

// The pack operations by name, and the App's game session as what refuses them.
TEST(ModBindings, PacksAreReachedByNameAndWaitForTheGame) {
  ModBindings b;
  const auto instance = b.dir.path() / "instances" / "Velmor";
  std::filesystem::create_directories(instance / "resourcepacks");
  testing::writeZip(instance / "resourcepacks" / "a.zip",
                    {testing::ArchiveItem::file("pack.mcmeta", R"({"pack":{}})")});
  struct Case {
    const char* name;
    Json args;
    const char* message;  // nullptr: success
  };
  const std::vector<Case> cases = {
      {"App.SetResourcePackEnabled", Json::array({"a.zip", true}), nullptr},
      {"App.SetResourcePackEnabled", Json::array({"b.zip", true}), "Geçersiz dosya"},
      {"App.SetShaderPack", Json::array({""}), nullptr},
      {"App.RemovePack", Json::array({"shader", "a.zip"}), "Geçersiz dosya"},
  };
  for (backend::GameState state :
       {backend::GameState::Running, backend::GameState::Launching, backend::GameState::Exited}) {
    b.app.launcher().gameSession().setState(state);
    const bool running = state != backend::GameState::Exited;
    for (const Case& c : cases) {
      auto result = b.registry.call(c.name, c.args);
      ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().message();
      const char* message =
          running ? "⚠️ Oyun çalışırken paketler değiştirilemez" : c.message;
      EXPECT_EQ((*result)["success"], message == nullptr) << c.name << *result;
      if (message != nullptr) EXPECT_EQ((*result)["message"], message) << c.name;
    }
  }
  auto packs = b.registry.call("App.GetPacks", Json::array());
  ASSERT_TRUE(packs.ok());
  EXPECT_EQ((*packs)["resourcePacks"][0]["enabled"], true);
  EXPECT_FALSE(b.registry.call("App.SetResourcePackEnabled", Json::array({"a.zip"})).ok());
}

}  // namespace
}  // namespace velmor::bridge
