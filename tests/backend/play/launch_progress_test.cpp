#include "backend/play/launch_progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/recording_ports.h"
#include "tests/support/wait.h"

namespace velmor::backend {
namespace {

using namespace std::chrono_literals;
using Step = LaunchProgress::Step;

struct Shown {
  std::string type;
  std::string title;
  std::string message;
  int percent = -1;  // -1: the modal carried none
};

class LaunchProgressTest : public ::testing::Test {
 protected:
  std::vector<Shown> shown() const {
    std::vector<Shown> out;
    for (const auto& e : sink_.named("modal")) {
      const base::Json& p = e.payload;
      out.push_back({p["type"], p["title"], p["message"], p.value("percent", -1)});
    }
    return out;
  }
  Shown last() const { return shown().back(); }
  void tick(std::chrono::milliseconds by = 200ms) { now_.store(now_.load() + by); }

  testing::RecordingEventSink sink_;
  // Read by the progress's flush thread too.
  std::atomic<std::chrono::steady_clock::time_point> now_{std::chrono::steady_clock::time_point{} +
                                                          1h};
  // Last: destroyed first, its flush thread with it.
  LaunchProgress progress_{sink_, [this] { return now_.load(); }};
};

// The three steps of a cold start interleaved as they arrive from their threads: the figure
// only grows, the title stays with the step that holds up the start, and a burst of "(N/N)"
// from the mods never shows a finished launch.
TEST_F(LaunchProgressTest, OneBarForStepsThatRunSideBySide) {
  StepProgress& java = progress_.track(Step::kJava);
  StepProgress& mods = progress_.track(Step::kMods);
  StepProgress& prepare = progress_.track(Step::kPrepare);

  mods.report("Mod Kontrolü", "Modlar kontrol ediliyor: a.jar (1/2)", 0);
  EXPECT_EQ(last().title, "Mod Kontrolü");  // nothing else has spoken yet
  tick();
  java.report("☕ Java Yükleniyor", "Java 21 indiriliyor...", 0);
  EXPECT_EQ(last().title, "☕ Java Yükleniyor");
  tick();
  mods.report("Mod İndiriliyor", "İndiriliyor: b.jar (2/2)", 0.5);
  EXPECT_EQ(last().title, "☕ Java Yükleniyor") << "the mods run beside; Java holds the start";
  tick();
  java.report("☕ Java Yükleniyor", "Java indiriliyor... %50 (100 / 200 MB)", 0.45);
  tick();
  progress_.finish(Step::kMods);
  tick();
  java.report("☕ Java Yükleniyor", "Java indiriliyor... %90 (180 / 200 MB)", 0.81);
  tick();
  progress_.finish(Step::kJava);
  prepare.report("Oyun Başlatılıyor", "Başlatma hazırlıkları yapılıyor...", 0);
  EXPECT_EQ(last().title, "Oyun Başlatılıyor");
  tick();
  prepare.report("Dosyalar İndiriliyor", "Gerekli dosyalar indiriliyor... % 100 (9/9)", 0.95);
  progress_.finish(Step::kPrepare);
  progress_.track(Step::kStart)
      .report("Oyun Başlatılıyor", "Java sanal makinesi başlatılıyor...", 0);

  const auto all = shown();
  ASSERT_GE(all.size(), 6u);
  int before = 0;
  for (const auto& s : all) {
    EXPECT_EQ(s.type, "loading");
    EXPECT_GE(s.percent, before) << s.title << ": " << s.message;
    EXPECT_LT(s.percent, 100) << "100 before the game's process runs: " << s.message;
    before = s.percent;
  }
  EXPECT_EQ(last().message, "Java sanal makinesi başlatılıyor...");
  progress_.started();
  EXPECT_EQ(last().percent, 100);
  const size_t count = shown().size();
  // What arrives after the start is not shown.
  prepare.report("Dosyalar İndiriliyor", "late", 1);
  EXPECT_EQ(shown().size(), count);
}

// A step whose share goes back (a retry counting again) and one that reports after it
// finished leave the figure where it was.
TEST_F(LaunchProgressTest, TheFigureNeverGoesBack) {
  StepProgress& mods = progress_.track(Step::kMods);
  mods.report("Mod Kontrolü", "x (8/10)", 0.8);
  const int high = last().percent;
  tick();
  mods.report("Mod İndiriliyor", "x (2/10)", 0.2);
  EXPECT_EQ(last().percent, high);
  progress_.finish(Step::kMods);
  const int done = last().percent;
  tick();
  mods.report("Mod Kontrolü", "again (1/10)", 0.1);
  EXPECT_EQ(last().percent, done);
  EXPECT_NE(last().message, "again (1/10)");
}

// An error ends the bar: no later progress of the same launch, from any step, covers it.
TEST_F(LaunchProgressTest, AnErrorIsNeverCoveredByLaterProgress) {
  StepProgress& java = progress_.track(Step::kJava);
  StepProgress& mods = progress_.track(Step::kMods);
  mods.report("Mod Kontrolü", "x (1/3)", 0);
  java.fail("❌ Java Hatası", "Java indirme bağlantısı bulunamadı:\nboom");
  tick();
  mods.report("Mod İndiriliyor", "x (2/3)", 0.3);
  progress_.finish(Step::kMods);
  progress_.fail("❌ Java Hatası", "second");
  progress_.started();
  const auto all = shown();
  ASSERT_EQ(all.back().type, "error");
  EXPECT_EQ(all.back().message, "Java indirme bağlantısı bulunamadı:\nboom");
  EXPECT_EQ(all.back().percent, -1);
  EXPECT_EQ(sink_.named("modal").size(), 2u);
}

// Thousands of files must not flood the page: a message alone changes the modal at most every
// tenth of a second; a new title or figure shows at once, and the last message of a burst is
// shown once the gap has passed, though nothing else comes.
TEST_F(LaunchProgressTest, MessagesAloneAreThinnedButTheLastOneIsShown) {
  StepProgress& prepare = progress_.track(Step::kPrepare);
  StepProgress& mods = progress_.track(Step::kMods);
  prepare.report("Dosyalar İndiriliyor", "(0/1000)", 0.15);
  const size_t first = shown().size();
  for (int i = 1; i <= 5; ++i) {
    tick(1ms);
    prepare.report("Dosyalar İndiriliyor", "(" + std::to_string(i) + "/1000)", 0.15);
  }
  // The held message goes out on its own (after the gap, on a thread of the progress).
  EXPECT_TRUE(testing::waitUntil([&] { return last().message == "(5/1000)"; }, 10s));
  const auto burst = shown();
  ASSERT_GE(burst.size(), first + 1);
  EXPECT_LT(burst.size(), first + 5) << "every message of the burst was shown";
  EXPECT_EQ(last().title, "Dosyalar İndiriliyor");
  tick(1ms);
  prepare.report("Varlıklar", "title change", 0.15);
  EXPECT_EQ(last().title, "Varlıklar");
  mods.report("Mod Kontrolü", "m (1/1)", 0);
  progress_.finish(Step::kPrepare);
  EXPECT_EQ(last().title, "Mod Kontrolü");
}

// Reports from several threads at once: every modal is whole and the figure still only grows.
TEST_F(LaunchProgressTest, ReportsFromManyThreads) {
  LaunchProgress progress(sink_);
  std::vector<std::thread> threads;
  for (Step step : {Step::kJava, Step::kMods, Step::kPrepare}) {
    threads.emplace_back([&progress, step] {
      for (int i = 0; i <= 200; ++i) {
        progress.track(step).report("t", "m" + std::to_string(i), i / 200.0);
      }
      progress.finish(step);
    });
  }
  for (auto& t : threads) t.join();
  int before = 0;
  for (const auto& s : shown()) {
    EXPECT_GE(s.percent, before);
    before = s.percent;
  }
  EXPECT_EQ(progress.percent(), 99);
}

}  // namespace
}  // namespace velmor::backend
