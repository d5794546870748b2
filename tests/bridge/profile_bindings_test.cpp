// The profile operations as the page reaches them: by name, with positional arguments.
#include <gtest/gtest.h>

#include "bridge/bindings.h"
#include "tests/support/temp_dir.h"

namespace velmor::bridge {
namespace {

TEST(ProfileBindings, ModeProfilesAreLinkedAndListedByName) {
  testing::TempDir dir;
  backend::App app(base::Deployment::fromBuild(), dir.path());
  backend::Auth auth(base::Deployment::fromBuild());
  Registry r;
  bindAll(r, app, auth);
  ASSERT_TRUE(r.call("App.SaveProfile", Json::array({"Hafif"})).ok());

  struct Case {
    const char* name;
    Json args;
    Json result;
  };
  const Case cases[] = {
      {"App.SetModeProfile", Json::array({"bedwars", "Hafif"}),
       Json{{"success", true}, {"message", "Profil oyun moduna bağlandı"}}},
      {"App.GetModeProfiles", Json::array(),
       Json{{"success", true}, {"modeProfiles", {{"bedwars", "Hafif"}}}}},
      {"App.SetModeProfile", Json::array({"bedwars", ""}),
       Json{{"success", true}, {"message", "Oyun modunun profil bağlantısı kaldırıldı"}}},
      {"App.GetModeProfiles", Json::array(),
       Json{{"success", true}, {"modeProfiles", Json::object()}}},
  };
  for (const Case& c : cases) {
    auto got = r.call(c.name, c.args);
    ASSERT_TRUE(got.ok()) << c.name << c.args << ": " << got.error().message();
    EXPECT_EQ(*got, c.result) << c.name << c.args;
  }
  EXPECT_FALSE(r.call("App.SetModeProfile", Json::array({"bedwars"})).ok());
}

}  // namespace
}  // namespace velmor::bridge
