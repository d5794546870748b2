/*
 * Drives App from outside and checks what it hands to its ports: events recorded by a sink and
 * quit requests counted by a fake shell, along with the folder getAppDataDir picks from the
 * environment. AppFixture calls startup() with both ports before a test body runs, and the tests
 * then read the ports back. One test leaves startup() out and pins that sending a status and
 * closing are harmless without ports.
 */
#include <gtest/gtest.h>

#include "backend/app.h"
#include "tests/support/recording_ports.h"
#include "tests/support/temp_dir.h"

namespace velmor::backend {
namespace {

using testing::FakeShellPort;
using testing::RecordingEventSink;

// The App is the last member, so it is built after the sink and shell it gets pointers to and
// destroyed before them.
struct AppFixture {
  testing::TempDir dir;
  RecordingEventSink sink;
  FakeShellPort shell;
  App app{base::Deployment::fromBuild(), dir.path()};
  AppFixture() { app.startup({&sink, &shell}); }
};

TEST(SendModal, AutoCloseOnlyFalseForExactlyLoading) {
  AppFixture f;
  const std::pair<const char*, bool> cases[] = {
      {"loading", false}, {"Loading", true}, {"error", true}, {"", true}, {"success", true}};
  for (const auto& [type, autoClose] : cases) {
    // The sink keeps events across cases, so the count of one below holds only after this.
    f.sink.clear();
    f.app.SendModal(type, "Başlık", "Mesaj");
    auto events = f.sink.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "modal");
    EXPECT_EQ(
        events[0].payload,
        (base::Json{
            {"type", type}, {"title", "Başlık"}, {"message", "Mesaj"}, {"autoClose", autoClose}}))
        << type;
  }
}

TEST(SendToast, EmitsTheSameStatusEventAsSendStatus) {
  AppFixture f;
  f.app.SendToast("Kaydedildi", "success");
  f.app.SendStatus("Kaydedildi", "success");
  auto events = f.sink.events();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    EXPECT_EQ(e.name, "status");
    EXPECT_EQ(e.payload, (base::Json{{"message", "Kaydedildi"}, {"type", "success"}}));
  }
}

TEST(App, GreetAndClose) {
  AppFixture f;
  EXPECT_EQ(f.app.Greet("Ada"), "Hello Ada, It's show time!");
  f.app.CloseApp();
  EXPECT_EQ(f.shell.quitCount(), 1);
}

TEST(App, EventsBeforeStartupAreDropped) {
  testing::TempDir dir;
  App app(base::Deployment::fromBuild(), dir.path());
  app.SendStatus("lost", "info");  // no sink yet: must not crash
  app.CloseApp();
  SUCCEED();
}

TEST(GetAppDataDir, FollowsHomeAndXdg) {
  testing::TempDir dir;
  testing::ScopedEnv home("HOME", dir.path().c_str());
  {
    testing::ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(getAppDataDir(".velmorlauncher"), dir / ".local" / "share" / ".velmorlauncher");
  }
  {
    testing::ScopedEnv xdg("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(getAppDataDir(".velmorlauncher"), std::filesystem::path("/srv/data/.velmorlauncher"));
  }
  {
    // A relative XDG_DATA_HOME counts as unset, so the answer equals that of the first block.
    testing::ScopedEnv xdg("XDG_DATA_HOME", "relative/ignored");
    EXPECT_EQ(getAppDataDir(".velmorlauncher"), dir / ".local" / "share" / ".velmorlauncher");
  }
}

}  // namespace
}  // namespace velmor::backend
