/*
 * Checks how a game exit is turned into the title, message and suggestion shown to the user. The
 * wait error gives an exit code, the code selects the text, and a recent crash report may add a
 * short summary to it. The tests cover the whole path through the launcher as well as its steps:
 * reading the code, finding the report and summarizing it. Reports are real files in a temporary
 * folder whose modification times are set by hand, because age decides whether a report is used.
 */
#include "backend/play/crash_analysis.h"

#include <gtest/gtest.h>

#include "tests/backend/play/launcher_parts.h"
#include "tests/support/recording_ports.h"
#include "tests/support/temp_dir.h"

namespace velmor::backend {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeText;

// The text ends with a line break, so a summary appended after two more breaks is set off by two
// blank lines.
constexpr const char* kExit1Message =
    "Minecraft başlatılamadı (Exit Code 1)\n\n"
    "Olası nedenler:\n"
    "• Yetersiz RAM - Ayarlardan RAM miktarını düşürün\n"
    "• Java uyumsuzluğu - Java yeniden yüklenecek\n"
    "• Mod çakışması - Modları devre dışı bırakın\n"
    "• Antivirus engeli - Launcher'ı beyaz listeye ekleyin\n";

struct CrashFixture {
  // "parts" takes the path, the sink and the shell in its initializer, so those three must be
  // declared before it, and "launcher" after it because it refers into it.
  TempDir root;
  testing::RecordingEventSink sink;
  testing::FakeShellPort shell;
  testing::LauncherParts parts{base::Deployment{}, root.path(), sink, shell};
  Launcher& launcher = parts.launcher;
  // The marker file lives in the Java folder, so that folder is made before any test can cause a
  // marker to be written.
  CrashFixture() { fs::create_directories(parts.folders.java); }
  fs::path instance() const { return parts.folders.instances / "Velmor"; }
  fs::path reports() const { return instance() / "crash-reports"; }
  // Writes a report whose modification time lies `age` in the past.
  fs::path writeReport(const std::string& name, const std::string& text, std::chrono::seconds age) {
    fs::path path = reports() / name;
    writeText(path, text);
    // The time is set after writing, since writing would reset it. A negative age puts the report
    // in the future.
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
    return path;
  }
  bool marked() const { return fs::exists(parts.folders.java / ".needs_redownload"); }
};

TEST(CrashAnalysis, ExitCodeFromTheWaitError) {
  struct Case {
    std::optional<base::Error> error;
    int code;
  };
  // A missing error and a signal both give -1. The number is read only when the text starts with
  // "exit status ", so "wait: exit status 2" gives 0, as does a status that is not a number.
  // Values above the signed 32-bit range wrap: 3221225477 - 4294967296 = -1073741819.
  const Case cases[] = {
      {std::nullopt, -1},
      {base::Error("exit status 1"), 1},
      {base::Error("exit status 137"), 137},
      {base::Error("exit status -1073741819"), -1073741819},
      {base::Error("exit status 3221225477"), -1073741819},  // unsigned form of C0000005
      {base::Error("signal: killed"), -1},
      {base::Error("wait: exit status 2"), 0},
      {base::Error("exit status x"), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crashExitCode(c.error), c.code) << (c.error ? c.error->message() : "none");
  }
}

TEST(CrashAnalysis, RulesByExitCode) {
  struct Case {
    std::optional<base::Error> error;
    int exitCode;
    const char* title;
    std::string message;
  };
  // Codes without a rule of their own, such as 2, share one general title. Its message quotes the
  // error text when there is an error and uses a different first sentence when there is none.
  const Case cases[] = {
      {base::Error("exit status -1073741819"), -1073741819, "Bellek erişim hatası",
       "Minecraft bellek hatası verdi (Access Violation)\n\nOlası nedenler:\n• Grafik sürücüsü "
       "sorunu - Sürücüleri güncelleyin\n• Yetersiz RAM\n• Mod uyumsuzluğu\n"},
      {base::Error("exit status -1073740791"), -1073740791, "Stack taşması hatası",
       "Minecraft stack hatası verdi\n\nBu genellikle mod uyumsuzluğundan kaynaklanır.\n"
       "Kullanıcı modlarını devre dışı bırakmayı deneyin."},
      {base::Error("exit status 1"), 1, "Java hatası (Exit Code 1)", kExit1Message},
      {base::Error("exit status 2"), 2, "Oyun beklenmedik şekilde kapandı",
       "Minecraft başlatıldı ancak hemen kapandı:\nexit status 2\n\nOlası nedenler:\n• Java veya "
       "mod uyumsuzluğu\n• Yetersiz sistem kaynakları\n• Grafik sürücüsü sorunu"},
      {base::Error("signal: killed"), -1, "Oyun beklenmedik şekilde kapandı",
       "Minecraft başlatıldı ancak hemen kapandı:\nsignal: killed\n\nOlası nedenler:\n• Java veya "
       "mod uyumsuzluğu\n• Yetersiz sistem kaynakları\n• Grafik sürücüsü sorunu"},
      {std::nullopt, -1, "Oyun beklenmedik şekilde kapandı",
       "Minecraft beklenmedik şekilde kapandı.\n\nOlası nedenler:\n• Java veya mod uyumsuzluğu\n"
       "• Yetersiz sistem kaynakları\n• Grafik sürücüsü sorunu"},
  };
  for (const auto& c : cases) {
    // Each case gets a new fixture, so a marker written by one could not show up in the next.
    CrashFixture f;
    auto result = f.launcher.analyzeGameCrash(c.error);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.title;
    EXPECT_EQ(result.title, c.title);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(result.suggestion, "");
    EXPECT_EQ(result.crashReport, "");
    // Without a report even exit code 1 leaves no marker; the code alone is not enough.
    EXPECT_FALSE(f.marked()) << c.title;
  }
}

TEST(CrashAnalysis, ExitOneWithRecentJavaReportMarksJava) {
  CrashFixture f;
  const std::string report =
      "---- Minecraft Crash Report ----\n"
      "Description: Initializing game\n"
      "\n"
      "java.lang.OutOfMemoryError: Java heap space\n"
      "\tat net.minecraft.Foo.bar(Foo.java:1)\n";
  f.writeReport("crash-2026-01-01_10.00.00-client.txt", report, std::chrono::seconds(10));
  auto result = f.launcher.analyzeGameCrash(base::Error("exit status 1"));
  EXPECT_EQ(result.title, "Java hatası (Exit Code 1)");
  EXPECT_EQ(result.suggestion, "Java sorunu tespit edildi");
  EXPECT_EQ(result.crashReport, report);
  // Only the description reaches the message. The OutOfMemoryError line names an error, not an
  // exception, so the summary skips it, while crashReport still carries the full text.
  EXPECT_EQ(result.message,
            std::string(kExit1Message) + "\n\n📋 Crash Raporu:\nDescription: Initializing game");
  EXPECT_TRUE(f.marked());
}

TEST(CrashAnalysis, ExitOneWithoutRecentReport) {
  CrashFixture f;
  // The text mentions java, but at 31 seconds the report is too old, so it affects neither the
  // suggestion nor the marker.
  f.writeReport("crash-old.txt", "Description: x\njava stuff\n", std::chrono::seconds(31));
  auto result = f.launcher.analyzeGameCrash(base::Error("exit status 1"));
  EXPECT_EQ(result.message, kExit1Message);
  EXPECT_EQ(result.suggestion, "");
  EXPECT_EQ(result.crashReport, "");
  EXPECT_FALSE(f.marked());
}

TEST(CrashAnalysis, ReportWithoutKeyLinesAddsNothing) {
  CrashFixture f;
  f.writeReport("crash-a.txt", "just some text\nmore text\n", std::chrono::seconds(1));
  auto result = f.launcher.analyzeGameCrash(base::Error("exit status 2"));
  // The raw report is returned even though it yields no summary; the absent 📋 shows that no empty
  // report section was added to the message.
  EXPECT_EQ(result.crashReport, "just some text\nmore text\n");
  EXPECT_EQ(result.message.find("📋"), std::string::npos);
}

TEST(CrashReport, PicksTheNewestRecentCrashFile) {
  CrashFixture f;
  // The report folder does not exist yet, and that gives an empty text rather than an error.
  EXPECT_EQ(readLatestCrashReport(f.instance()), "") << "no folder";
  f.writeReport("crash-older.txt", "older", std::chrono::seconds(20));
  f.writeReport("crash-newer.txt", "newer", std::chrono::seconds(5));
  // This file is newer than both reports but its name does not start with "crash-". The folder
  // made next has a matching name and a fresh time, yet is not a file. Neither may win.
  f.writeReport("notes.txt", "not a crash report", std::chrono::seconds(0));
  fs::create_directories(f.reports() / "crash-folder");
  EXPECT_EQ(readLatestCrashReport(f.instance()), "newer");

  // A time in the future counts as recent.
  f.writeReport("crash-future.txt", "future", std::chrono::seconds(-60));
  EXPECT_EQ(readLatestCrashReport(f.instance()), "future");
}

TEST(CrashReport, WindowIsThirtySeconds) {
  struct Case {
    int age;
    const char* expected;
  };
  // The ages keep clear of the exact limit. Time passing during the test only makes a report
  // older, so 10 has ample room below 30 and 31 stays above it.
  for (const Case& c : {Case{10, "report"}, Case{31, ""}}) {
    CrashFixture f;
    f.writeReport("crash-x.txt", "report", std::chrono::seconds(c.age));
    EXPECT_EQ(readLatestCrashReport(f.instance()), c.expected) << c.age << "s";
  }
}

TEST(CrashReport, SameModificationTimeGoesToTheFirstName) {
  CrashFixture f;
  auto b = f.writeReport("crash-b.txt", "b", std::chrono::seconds(3));
  auto a = f.writeReport("crash-a.txt", "a", std::chrono::seconds(3));
  // Each report reads the clock separately, so the two times differ slightly. Copying one onto the
  // other makes a true tie, and "b" was created first, so creation order cannot explain why "a"
  // wins.
  fs::last_write_time(b, fs::last_write_time(a));
  EXPECT_EQ(readLatestCrashReport(f.instance()), "a");
}

TEST(CrashSummary, Limits) {
  struct Case {
    const char* name;
    std::string text;
    std::string summary;
  };
  // This line is 33 + 180 = 213 characters long. The summary drops it whole instead of shortening
  // it, and a later short exception still gets in.
  const std::string longException = "java.lang.IllegalStateException: " + std::string(180, 'x');
  // Leading spaces are trimmed from kept lines. In the first case the description and two
  // exceptions fill the summary and the other two are dropped. A cause that names an exception
  // matches two rules and appears twice. With four descriptions the first cause makes five lines,
  // so the second is left out.
  const Case cases[] = {
      {"description then four exceptions",
       "Description: Rendering\n  java.lang.NullPointerException: a\nfoo.BarException: b\n"
       "baz.QuxException: c\nlast.OneException: d\n",
       "Description: Rendering\njava.lang.NullPointerException: a\nfoo.BarException: b"},
      {"long exception lines are skipped",
       "Description: d\n" + longException + "\nshort.Exception\n",
       "Description: d\nshort.Exception"},
      {"caused-by naming an exception counts twice", "Caused by: java.io.IOException: disk\n",
       "Caused by: java.io.IOException: disk\nCaused by: java.io.IOException: disk"},
      {"caused-by lines stop at five",
       "Description: 1\nDescription: 2\nDescription: 3\nDescription: 4\nCaused by: x\n"
       "Caused by: y\n",
       "Description: 1\nDescription: 2\nDescription: 3\nDescription: 4\nCaused by: x"},
      {"nothing of interest", "hello\nworld\n", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extractCrashSummary(c.text), c.summary) << c.name;
}

}  // namespace
}  // namespace velmor::backend
