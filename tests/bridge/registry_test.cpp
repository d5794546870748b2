#include "bridge/registry.h"

#include <gtest/gtest.h>

#include "bridge/bindings.h"
#include "tests/support/temp_dir.h"

namespace velmor::bridge {
namespace {

enum class Mode : int8_t { Off = 0, On = 1 };

struct Probe {
  int calls = 0;
  Mode mode = Mode::Off;
  std::string Join(const std::string& a, int n, bool flag, const std::vector<std::string>& list) {
    ++calls;
    std::string out = a + ":" + std::to_string(n) + ":" + (flag ? "t" : "f");
    for (auto& s : list) out += "," + s;
    return out;
  }
  base::Result<int> Fails() {
    ++calls;
    return base::Error("invalid character 'x' looking for beginning of value");
  }
  base::WithError<Json> Defaults() { return {Json{{"ramAllocation", 4}}, base::Error("bad file")}; }
  void Nothing() { ++calls; }
  void SetMode(Mode m) {
    ++calls;
    mode = m;
  }
};

TEST(Registry, DecodesPositionalArgumentsAndEncodesResults) {
  Probe p;
  Registry r;
  r.bind("App.Join", &p, &Probe::Join);
  r.bind("App.Nothing", &p, &Probe::Nothing);
  auto ok = r.call("App.Join", Json::array({"x", 2, true, Json::array({"a", "b"})}));
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(*ok, "x:2:t,a,b");
  auto none = r.call("App.Nothing", Json::array());
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->is_null());
  r.bind("App.SetMode", &p, &Probe::SetMode);
  ASSERT_TRUE(r.call("App.SetMode", Json::array({1})).ok());
  EXPECT_EQ(p.mode, Mode::On);
}

TEST(Registry, RefusesBadCallsBeforeReachingTheOperation) {
  Probe p;
  Registry r;
  r.bind("App.Join", &p, &Probe::Join);
  r.bind("App.SetMode", &p, &Probe::SetMode);
  struct Case {
    const char* name;
    Json args;
    const char* fragment;
  };
  const Case cases[] = {
      {"App.DownloadUpdate", Json::array({"u", "f"}), "unknown operation App.DownloadUpdate"},
      {"App.Join", Json::array({"x"}), "expected 4 argument(s), got 1"},
      {"App.Join", Json::array({1, 2, true, Json::array()}), "argument 1 must be a string"},
      {"App.Join", Json::array({"x", "2", true, Json::array()}), "argument 2 must be an integer"},
      {"App.Join", Json::array({"x", 2, "yes", Json::array()}), "argument 3 must be a boolean"},
      {"App.Join", Json::array({"x", 2, true, Json::array({1})}), "argument 4 must be a list"},
      {"App.Join", Json::object(), "arguments must be a list"},
      {"App.Join", Json::array({"x", 4294967298LL, true, Json::array()}),
       "argument 2 must be an integer in range"},
      {"App.SetMode", Json::array({1e99}), "argument 1 must be an integer"},
      {"App.SetMode", Json::array({1.0}), "argument 1 must be an integer"},
      {"App.SetMode", Json::array({257}), "argument 1 must be an integer in range"},
      {"App.SetMode", Json::array({-129}), "argument 1 must be an integer in range"},
  };
  for (const auto& c : cases) {
    auto res = r.call(c.name, c.args);
    ASSERT_FALSE(res.ok()) << c.name;
    EXPECT_NE(res.error().message().find(c.fragment), std::string::npos) << res.error().message();
  }
  EXPECT_EQ(p.calls, 0);
}

TEST(Registry, OperationErrorsRejectWithTheirOwnText) {
  Probe p;
  Registry r;
  r.bind("App.Fails", &p, &Probe::Fails);
  r.bind("App.Defaults", &p, &Probe::Defaults);
  auto res = r.call("App.Fails", Json::array());
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().message(), "invalid character 'x' looking for beginning of value");
  auto defaults = r.call("App.Defaults", Json::array());
  ASSERT_FALSE(defaults.ok());
  EXPECT_EQ(defaults.error().message(), "bad file");
}

TEST(Bindings, BindsTheAppOperations) {
  testing::TempDir dir;
  backend::App app(base::Deployment::fromBuild(), dir.path());
  backend::Auth auth(base::Deployment::fromBuild());
  Registry r;
  bindAll(r, app, auth);
  auto greet = r.call("App.Greet", Json::array({"Ada"}));
  ASSERT_TRUE(greet.ok());
  EXPECT_EQ(*greet, "Hello Ada, It's show time!");
  EXPECT_FALSE(r.has("App.DownloadUpdate"));
  EXPECT_FALSE(r.has("App.ApplyUpdate"));
  EXPECT_FALSE(r.has("Auth.Register"));
}

TEST(Bindings, SetGameStateTakesOnlyGameStates) {
  testing::TempDir dir;
  backend::App app(base::Deployment::fromBuild(), dir.path());
  backend::Auth auth(base::Deployment::fromBuild());
  Registry r;
  bindAll(r, app, auth);
  ASSERT_TRUE(r.call("App.SetGameState", Json::array({3})).ok());
  for (int value : {-1, 5, 42}) {
    auto refused = r.call("App.SetGameState", Json::array({value}));
    ASSERT_FALSE(refused.ok()) << value;
    EXPECT_EQ(refused.error().message(), "invalid game state: " + std::to_string(value));
    EXPECT_EQ(app.launcher().GetGameState(), backend::GameState::Exited) << value;
  }
}

TEST(Bindings, RepairAndItsStopAreBound) {
  testing::TempDir dir;
  backend::App app(base::Deployment::fromBuild(), dir.path());
  backend::Auth auth(base::Deployment::fromBuild());
  Registry r;
  bindAll(r, app, auth);
  EXPECT_TRUE(r.has("App.RepairInstallation"));
  auto stopped = r.call("App.StopRepair", Json::array());
  ASSERT_TRUE(stopped.ok()) << stopped.error().message();
  // No repair was running or on its way.
  EXPECT_EQ(*stopped, Json({{"success", true}, {"running", false}}));
  // A repair takes no argument.
  auto refused = r.call("App.RepairInstallation", Json::array({"x"}));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message().find("expected 0 argument(s), got 1"), std::string::npos)
      << refused.error().message();
}

// While a repair holds the session, what would change what it reads is refused through the
// bridge too, and the page's game state cannot free the session.
TEST(Bindings, ARepairRefusesProfileAndJavaChanges) {
  testing::TempDir dir;
  backend::App app(base::Deployment::fromBuild(), dir.path());
  backend::Auth auth(base::Deployment::fromBuild());
  Registry r;
  bindAll(r, app, auth);
  ASSERT_TRUE(r.call("App.SaveProfile", Json::array({"Hafif"})).ok());
  ASSERT_TRUE(app.launcher().gameSession().claimRepair());
  const Json refused{{"success", false},
                     {"message", "⚠️ Onarım sürüyor, bitince tekrar deneyin"}};
  struct Case {
    const char* name;
    Json args;
  };
  const Case cases[] = {{"App.SaveProfile", Json::array({"Yeni"})},
                        {"App.LoadProfile", Json::array({"Hafif"})},
                        {"App.ResetJava", Json::array()}};
  for (const Case& c : cases) {
    auto got = r.call(c.name, c.args);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, refused) << c.name;
  }
  auto state = r.call("App.SetGameState", Json::array({0}));
  ASSERT_FALSE(state.ok());
  EXPECT_EQ(state.error().message(), "the game session is held by a repair");
  app.launcher().gameSession().endRepair();
  EXPECT_EQ((*r.call("App.LoadProfile", Json::array({"Hafif"})))["success"], true);
  EXPECT_EQ((*r.call("App.ResetJava", Json::array()))["success"], true);
}

TEST(Bindings, PageAddressesAreTheDeploymentsFourCommunityAddresses) {
  testing::TempDir dir;
  base::Deployment d = base::Deployment::fromBuild();
  d.ServerApiBaseUrl = "http://127.0.0.1:1";
  d.WebSiteBaseUrl = "http://127.0.0.1:2/site";
  d.GameServerAddress = "play.example:25565";
  d.DiscordInviteUrl = "http://127.0.0.1:3/discord";
  backend::App app(d, dir.path());
  backend::Auth auth(d);
  Registry r;
  bindAll(r, app, auth);
  auto got = r.call("App.GetPageAddresses", Json::array());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, Json({{"ServerApiBaseUrl", "http://127.0.0.1:1"},
                        {"WebSiteBaseUrl", "http://127.0.0.1:2/site"},
                        {"GameServerAddress", "play.example:25565"},
                        {"DiscordInviteUrl", "http://127.0.0.1:3/discord"}}));
}

TEST(Bindings, TestConnectionsAnswersARowPerServiceOfTheDeployment) {
  testing::TempDir dir;
  base::Deployment d = base::Deployment::fromBuild();
  // Addresses that are not http(s) are answered without a request.
  d.ServerApiBaseUrl = "topluluk sunucusu";
  d.WebSiteBaseUrl = "ftp://127.0.0.1";
  d.OpenJdkArchiveBaseUrl = "";
  d.VersionManifestBaseUrl = "file:///tmp";
  d.ResourcesBaseUrl = "127.0.0.1:1";
  d.FabricMetaBaseUrl = "//127.0.0.1:1";
  backend::App app(d, dir.path());
  backend::Auth auth(d);
  Registry r;
  bindAll(r, app, auth);
  auto got = r.call("App.TestConnections", Json::array());
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ((*got)["success"], true);
  std::vector<std::string> services;
  for (const Json& row : (*got)["rows"]) {
    services.push_back(row["service"]);
    EXPECT_EQ(row["stage"], "address") << row.dump();
    EXPECT_EQ(row["host"], "");
    EXPECT_EQ(row["status"], 0);
  }
  // No stored version document: no libraries row.
  EXPECT_EQ(services, (std::vector<std::string>{"api", "mods", "web", "java", "versions", "assets",
                                                "loader"}));
  EXPECT_FALSE(r.call("App.TestConnections", Json::array({"api"})).ok());
}

}  // namespace
}  // namespace velmor::bridge
