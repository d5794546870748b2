// The account operations as the page reaches them: by name, with positional arguments.
#include <gtest/gtest.h>

#include "bridge/bindings.h"
#include "tests/support/temp_dir.h"

namespace velmor::bridge {
namespace {

struct Bound {
  testing::TempDir dir;
  backend::App app{base::Deployment{}, dir.path()};
  backend::Auth auth{base::Deployment{}};
  Registry registry;
  Bound() {
    app.setAuth(&auth);
    bindAll(registry, app, auth);
  }
};

TEST(AccountBindings, CallsReachTheOperations) {
  Bound b;
  struct Case {
    const char* name;
    Json args;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"Auth.Logout", Json::array(),
       Json{{"success", true}, {"message", "Logged out successfully"}}},
      {"App.SetKeys", Json::array({" m ", "", "r"}),
       Json{{"success", true}, {"message", "Anahtarlar başarıyla kaydedildi"}}},
      {"App.GetKeys", Json::array(),
       Json{{"modKeySet", true}, {"opKeySet", false}, {"rehberKeySet", true}}},
      {"App.SaveRememberMeToken", Json::array({"t", "demo"}),
       Json{{"success", true}, {"message", "Remember me token saved successfully"}}},
      {"App.LoadRememberMeToken", Json::array(),
       Json{{"success", true},
            {"token", "t"},
            {"message", "Remember me token loaded successfully"}}},
      {"App.ClearRememberMeToken", Json::array(),
       Json{{"success", true}, {"message", "Remember me token cleared successfully"}}},
      {"App.CheckRememberMeToken", Json::array(),
       Json{{"success", false}, {"message", "No remember me token found"}, {"exists", false}}},
      {"App.GetCurrentSkin", Json::array(),
       Json{{"success", false}, {"message", "Oturum açmadınız!"}}},
      {"App.UploadSkin", Json::array(),
       Json{{"success", false}, {"message", "Dosya seçimi hatası: no window"}}},
      {"App.UploadCape", Json::array(),
       Json{{"success", false}, {"message", "Dosya seçimi hatası: no window"}}},
      {"Auth.Startup", Json::array({nullptr}), Json(nullptr)},
      {"Auth.Startup", Json::array(), Json(nullptr)},
  };
  for (const Case& c : cases) {
    auto result = b.registry.call(c.name, c.args);
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().message();
    EXPECT_EQ(*result, c.expected) << c.name;
  }
  for (const char* name : {"Auth.Login", "Auth.TokenAuth", "Auth.GetStats", "Auth.GetNews"}) {
    EXPECT_TRUE(b.registry.has(name)) << name;
  }
}

TEST(AccountBindings, BadArgumentsNeverReachTheOperations) {
  Bound b;
  EXPECT_FALSE(b.registry.call("App.SetKeys", Json::array({"m", "o"})).ok());
  EXPECT_FALSE(b.registry.call("Auth.Login", Json::array({"demo", 1234})).ok());
  EXPECT_FALSE(b.registry.call("Auth.Startup", Json::array({1, 2})).ok());
  EXPECT_FALSE(std::filesystem::exists(b.dir / "auth_keys.json"));
}

}  // namespace
}  // namespace velmor::bridge
