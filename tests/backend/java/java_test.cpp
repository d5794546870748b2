/*
 * Exercises the handling of the Java runtime: finding an executable, judging it by what it prints,
 * and downloading, checking and unpacking an archive when none is usable. Small shell scripts play
 * the executable and a loopback HTTP server plays the archive address, so results show up as
 * files, recorded events and a download count. JavaFixture ties these together; its serve methods
 * set the body and, when a digest is published, replace the JavaRuntime. Changes to the data
 * folder or the disk needs therefore go before serveArchive(), while settings made on the runtime
 * object go after it.
 */
#include "backend/java/java.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>

#include "backend/play/game_session.h"
#include "base/digest.h"
#include "base/disk_space.h"
#include "base/files.h"
#include "base/log.h"
#include "tests/support/archive_builder.h"
#include "tests/support/fake_java.h"
#include "tests/support/http_fixture.h"
#include "tests/support/recording_ports.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmpfs_mount.h"

namespace velmor::backend {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveItem;
using testing::kGoodJava;
using testing::readText;
using testing::TempDir;
using testing::writeText;

// Exits with status 0, since the echo is its last command, so only the printed text gives it away
// as broken.
constexpr const char* kBrokenJava =
    "#!/bin/sh\n"
    "echo 'Error: could not open lib/jvm.cfg' >&2\n";

// A failed ASSERT leaves only this helper, which is why it returns void; the calling test runs on
// with the failure recorded.
void writeScript(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  // Written whole, close-on-exec, then renamed: never "text file busy" when run.
  ASSERT_TRUE(base::writeFile(path, body, static_cast<fs::perms>(0755)).ok());
}

std::vector<std::string> statusMessages(const testing::RecordingEventSink& sink) {
  std::vector<std::string> out;
  for (const auto& e : sink.named("status")) out.push_back(e.payload["message"]);
  return out;
}

// Compares the whole message, so a status that merely contains the text does not count.
bool hasStatus(const testing::RecordingEventSink& sink, const std::string& message) {
  auto all = statusMessages(sink);
  return std::find(all.begin(), all.end(), message) != all.end();
}

// A data directory and a runtime whose OpenJDK address is a loopback fixture serving
// whatever archive the test sets.
struct JavaFixture {
  TempDir root;
  fs::path data = root.path();  // the data folder
  JavaDiskNeeds needs = kJavaDiskNeeds;
  testing::RecordingEventSink sink;
  std::atomic<int> downloads{0};
  std::mutex bodyMutex;
  std::string body;             // what the archive address answers
  testing::HttpFixture server;  // stops before the members its handler uses go
  base::Deployment deployment;
  // Last member, so it is destroyed before the sink it reports to and the server it downloads
  // from.
  std::unique_ptr<JavaRuntime> java;

  JavaFixture() {
    // The handler is registered before start() and runs on a thread of the server, hence the
    // atomic counter and the mutex around body.
    server.server().Get(archivePath(), [this](const httplib::Request&, httplib::Response& res) {
      ++downloads;
      std::lock_guard lock(bodyMutex);
      res.set_content(body, "application/gzip");
    });
    const std::string base = server.start();
    base::Deployment d;
    d.OpenJdkArchiveBaseUrl = base;
    makeRuntime(d);
  }

  // Reads data and needs as they are now, so a test that changes either must have this run again
  // before checkJava(). The old JavaRuntime is destroyed, and with it whatever was set on it, such
  // as verify limits or a repair hold; what it wrote to disk stays for the next one.
  void makeRuntime(const base::Deployment& d) {
    deployment = d;
    java = std::make_unique<JavaRuntime>(d, env::foldersUnder(data), sink, needs);
  }

  static std::string archiveName() { return javaArchiveTable().at(javaArchiveKey()).fileName; }
  static std::string archivePath() { return std::string(kOpenJdkArchivePath) + archiveName(); }

  // Serves the archive made of `items` and lets the deployment expect its digest.
  void serveArchive(const std::vector<ArchiveItem>& items, bool publishDigest = true) {
    // The folder and the archive in it go when this method ends; by then the bytes have been read
    // into memory.
    TempDir scratch;
    const fs::path file = scratch / "jdk.tar.gz";
    testing::writeTarGz(file, items);
    serveBody(readText(file), publishDigest);
  }

  // With publishDigest false the runtime and the digest it expects stay as they were. Serving the
  // right archive first and other bytes afterwards thus gives a download that fails the check,
  // while a lone call with false leaves the fixture without a digest.
  void serveBody(const std::string& bytes, bool publishDigest) {
    {
      std::lock_guard lock(bodyMutex);
      body = bytes;
    }
    if (publishDigest) {
      base::Deployment d = deployment;
      d.OpenJdkArchiveSha256[javaArchiveKey()] = base::sha256Hex(bytes);
      makeRuntime(d);
    }
  }

  // The java script is stored with mode 0755; unpacking has to keep the execute bits, or running
  // it afterwards would fail.
  static std::vector<ArchiveItem> goodJdk() {
    return {ArchiveItem::dir("jdk-21.0.2/"), ArchiveItem::dir("jdk-21.0.2/bin/"),
            ArchiveItem::file("jdk-21.0.2/bin/java", kGoodJava, 0755),
            ArchiveItem::file("jdk-21.0.2/release", "JAVA_VERSION=\"21.0.2\"\n")};
  }

  fs::path javaDir() const { return env::foldersUnder(data).java; }
};

TEST(JavaTable, DownloadAddressPerSystem) {
  base::Deployment d;
  d.OpenJdkArchiveBaseUrl = "https://jdk.example";
  struct Case {
    const char* os;
    const char* arch;
    const char* file;
  };
  // The keys say amd64 and arm64 where the file names say x64 and aarch64, so the names cannot be
  // pasted together from the keys. Windows is the one row with a zip, the others being tar.gz.
  const Case cases[] = {
      {"linux", "amd64", "openjdk-21.0.2_linux-x64_bin.tar.gz"},
      {"linux", "arm64", "openjdk-21.0.2_linux-aarch64_bin.tar.gz"},
      {"darwin", "amd64", "openjdk-21.0.2_macos-x64_bin.tar.gz"},
      {"darwin", "arm64", "openjdk-21.0.2_macos-aarch64_bin.tar.gz"},
      {"windows", "amd64", "openjdk-21.0.2_windows-x64_bin.zip"},
  };
  for (const auto& c : cases) {
    auto url = getJavaDownloadURL(d, c.os, c.arch);
    ASSERT_TRUE(url.ok()) << c.os << c.arch;
    EXPECT_EQ(*url, std::string("https://jdk.example/java/GA/jdk21.0.2/"
                                "f2283984656d49d69e91c558476027ac/13/GPL/") +
                        c.file);
  }
  auto missing = getJavaDownloadURL(d, "plan9", "mips");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "no OpenJDK URL defined for plan9/mips");
  // An entry added to the table fails here, a reminder to give it a row in the cases above.
  EXPECT_EQ(javaArchiveTable().size(), 5u);
}

TEST(JavaTable, DownloadProgressReadsAsABar) {
  constexpr int64_t kMiB = 1024 * 1024;
  struct Case {
    int64_t received, total;
    const char* text;
  };
  // 38 * 100 / 196 is 19.38 and reads %19. A total of -1 stands for an unknown size, so both
  // percentage and total are left out, and 5 MiB plus 7 bytes reads 5 MB.
  for (const Case& c : {Case{38 * kMiB, 196 * kMiB, "Java indiriliyor... %19 (38 / 196 MB)"},
                        Case{0, 196 * kMiB, "Java indiriliyor... %0 (0 / 196 MB)"},
                        Case{196 * kMiB, 196 * kMiB, "Java indiriliyor... %100 (196 / 196 MB)"},
                        Case{5 * kMiB + 7, -1, "Java indiriliyor... (5 MB)"}}) {
    EXPECT_EQ(javaDownloadMessage(c.received, c.total), c.text);
  }
}

TEST(JavaSearchTest, NamesOrderAndKinds) {
  TempDir dir;
  writeText(dir / "b/JAVA.EXE", "");
  writeText(dir / "a/bin/javac", "");
  writeText(dir / "c/java", "");
  fs::create_symlink(dir / "nowhere", dir / "a/dangling");  // a broken link is no error
  // Both b and c hold a match, and the first in name order is returned.
  auto found = findJavaExecutable(dir.path(), JavaSearch::kFilesStrict);
  ASSERT_TRUE(found.ok());
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ(**found, dir / "b/JAVA.EXE");  // upper case counts; "a" holds none

  // A folder comes before its contents; only the lenient search takes a folder.
  fs::create_directories(dir / "a/java");
  writeText(dir / "a/java/javaw.exe", "");
  // The new match under a comes earlier in name order, so b/JAVA.EXE is no longer the answer.
  found = findJavaExecutable(dir.path(), JavaSearch::kFilesStrict);
  ASSERT_TRUE(found.ok() && found->has_value());
  EXPECT_EQ(**found, dir / "a/java/javaw.exe");
  found = findJavaExecutable(dir.path(), JavaSearch::kAnyLenient);
  ASSERT_TRUE(found.ok() && found->has_value());
  EXPECT_EQ(**found, dir / "a/java");

  // Case is ignored, and java counts with or without .exe, but javaw counts only with it.
  for (const char* name : {"java", "Java.exe", "JAVAW.EXE"})
    EXPECT_TRUE(isJavaExecutableName(name));
  for (const char* name : {"javac", "java.sh", "javaw", "jav"}) {
    EXPECT_FALSE(isJavaExecutableName(name)) << name;
  }
  TempDir empty;
  found = findJavaExecutable(empty.path(), JavaSearch::kFilesStrict);
  ASSERT_TRUE(found.ok());
  EXPECT_FALSE(found->has_value());
  // A missing folder is an error, unlike the empty one above, which is a success without a value.
  EXPECT_FALSE(findJavaExecutable(empty / "missing", JavaSearch::kFilesStrict).ok());
}

TEST(VerifyJava, OutcomesByWhatTheExecutablePrints) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string script;
    std::string expectedError;  // "" = success; otherwise a prefix of the error
  };
  // The rows also show which sign wins. The word error, with a capital or a small first letter,
  // outweighs a version in the same output, as in lower-error; a non-zero exit outweighs a printed
  // version, as in exit1. Output with neither an error nor a version is quoted back as invalid.
  const Case cases[] = {
      {"good", kGoodJava, ""},
      {"prints-error", kBrokenJava, "Java hatası: Error: could not open lib/jvm.cfg"},
      {"lower-error", "#!/bin/sh\necho 'version 21 with error inside'\n", "Java hatası: "},
      {"exit1", "#!/bin/sh\necho 'openjdk version 21' >&2\nexit 1\n",
       "Java çalıştırılamadı: exit status 1"},
      {"no-version", "#!/bin/sh\necho 'hello'\n", "geçersiz Java çıktısı: hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path exe = dir / c.name / "java";
    writeScript(exe, c.script);
    base::Status st = verifyJavaExecutable(exe.string());
    if (c.expectedError.empty()) {
      EXPECT_TRUE(st.ok()) << st.error().message();
    } else {
      ASSERT_FALSE(st.ok());
      // rfind with start 0 can match only at the beginning, so this is a prefix test; the full
      // message is printed when it fails.
      EXPECT_EQ(st.error().message().rfind(c.expectedError, 0), 0u) << st.error().message();
    }
  }

  auto missing = verifyJavaExecutable((dir / "nope/java").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message().rfind("Java çalıştırılamadı: ", 0), 0u);

  // exec replaces the shell with sleep, so ending the started process ends the sleep itself and
  // leaves no child holding the output open. The run would take 30 s against a limit of 300 ms.
  writeScript(dir / "slow/java", "#!/bin/sh\nexec sleep 30\n");
  auto slow = verifyJavaExecutable((dir / "slow/java").string(), std::chrono::milliseconds(300));
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().message().rfind("Java çalıştırılamadı: ", 0), 0u);
}

TEST(VerifyJava, TimeLimitCoversTheWholeRunAndTheOutputIsLogged) {
  TempDir dir;
  // Has to come before the runs below, since the app.log in this folder is read back at the end.
  base::initLogger(dir.path());
  struct Case {
    const char* name;
    const char* script;
  };
  const Case cases[] = {
      // Prints, shuts its output and hangs: the end of the output is not the end of the run.
      {"closes-then-hangs",
       "#!/bin/sh\necho 'openjdk version \"21.0.2\"' >&2\nexec >&- 2>&-\nexec sleep 30\n"},
      {"hangs", "#!/bin/sh\necho 'openjdk version \"21.0.2\"' >&2\nexec sleep 30\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path exe = dir / c.name / "java";
    writeScript(exe, c.script);
    // The limit is 500 ms and the scripts sleep 30 s. The loose bound of 20 s leaves room for a
    // slow machine, yet still fails if the sleep was waited out.
    const auto started = std::chrono::steady_clock::now();
    base::Status st = verifyJavaExecutable(exe.string(), std::chrono::milliseconds(500));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message().rfind("Java çalıştırılamadı: signal: killed", 0), 0u)
        << st.error().message();
  }
  const std::string log = readText(dir / "app.log");
  // Each hit is one logged failure. The piece examined runs from the hit to the first line end
  // after "output: ", so the version text must belong to that same entry; the search then resumes
  // one character further on.
  size_t logged = 0;
  for (size_t at = log.find("Java verification failed: signal: killed"); at != std::string::npos;
       at = log.find("Java verification failed: signal: killed", at + 1)) {
    const size_t end = log.find('\n', log.find("output: ", at));
    EXPECT_NE(log.substr(at, end - at).find("output: openjdk version \"21.0.2\""),
              std::string::npos)
        << log;
    ++logged;
  }
  // One entry for each script, so the output of the one that closed its streams early is kept and
  // logged as well.
  EXPECT_EQ(logged, 2u) << log;
}

TEST(VerifyJava, FolderAndJavawPaths) {
  TempDir dir;
  // A folder is accepted in place of an executable: the java inside it is found and run.
  writeScript(dir / "jdk/bin/java", kGoodJava);
  EXPECT_TRUE(verifyJavaExecutable((dir / "jdk").string()).ok());

  fs::create_directories(dir / "empty");
  auto none = verifyJavaExecutable((dir / "empty").string());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "dizinde Java bulunamadı: " + (dir / "empty").string());

  // A broken javaw.exe beside a working java.exe: the console one is run.
  writeScript(dir / "win/javaw.exe", kBrokenJava);
  writeScript(dir / "win/java.exe", kGoodJava);
  EXPECT_TRUE(verifyJavaExecutable((dir / "win/javaw.exe").string()).ok());
  // Without java.exe the javaw.exe itself is run.
  writeScript(dir / "alone/javaw.exe", kBrokenJava);
  EXPECT_FALSE(verifyJavaExecutable((dir / "alone/javaw.exe").string()).ok());
}

TEST(CheckJava, WorkingRuntimeIsUsedWithoutDownload) {
  JavaFixture f;
  // Nothing is served and no digest is published, so success can come from this file alone. It is
  // run under its own name, which is why a shell script called JAVA.EXE will do.
  writeScript(f.javaDir() / "jdk/bin/JAVA.EXE", kGoodJava);
  auto path = f.java->checkJava();
  ASSERT_TRUE(path.ok()) << path.error().message();
  EXPECT_EQ(*path, (f.javaDir() / "jdk/bin/JAVA.EXE").string());
  EXPECT_EQ(statusMessages(f.sink),
            (std::vector<std::string>{"☕ Java doğrulanıyor...", "☕ Java bulundu ✓"}));
  EXPECT_EQ(f.downloads.load(), 0);
  EXPECT_TRUE(f.sink.named("modal").empty());
}

TEST(CheckJava, DownloadsVerifiesAndUnpacksTheArchive) {
  JavaFixture f;
  // This publishes the digest as well, which checkJava() needs before it will ask for the archive.
  f.serveArchive(JavaFixture::goodJdk());
  auto path = f.java->checkJava();
  ASSERT_TRUE(path.ok()) << path.error().message();
  const fs::path java = f.javaDir() / "jdk-21.0.2/bin/java";
  EXPECT_EQ(*path, java.string());
  EXPECT_EQ(f.downloads.load(), 1);
  // The mask 0111 picks the execute bits of owner, group and others; for the stored mode, 0755 &
  // 0111 gives 0111.
  struct stat st {};
  ASSERT_EQ(::stat(java.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0111u) << "the stored execute bits survive";
  // The archive stays beside the runtime.
  EXPECT_TRUE(fs::is_regular_file(f.javaDir() / JavaFixture::archiveName()));
  // Comparing the whole list pins the order too: the fresh runtime is verified after the message
  // that the install is complete, and the "found" message is not sent on this route.
  EXPECT_EQ(statusMessages(f.sink),
            (std::vector<std::string>{"☕ Java indiriliyor... (yaklaşık 200MB)",
                                      "📦 Java arşivi indirme tamamlandı, çıkartılıyor...",
                                      "✅ Java kurulumu tamamlandı!", "☕ Java doğrulanıyor..."}));
  // The first modal says what comes; the next ones how far the archive has come.
  auto modals = f.sink.named("modal");
  // Only a lower bound, as the test does not fix how many progress modals follow the first.
  ASSERT_GE(modals.size(), 2u);
  EXPECT_EQ(modals[0].payload["type"], "loading");
  EXPECT_EQ(modals[0].payload["title"], "☕ Java Yükleniyor");
  EXPECT_EQ(modals[0].payload["message"],
            "Java 21 indiriliyor...\n\nBu işlem internet hızınıza bağlı olarak birkaç dakika "
            "sürebilir.");
  EXPECT_EQ(modals[1].payload["title"], "☕ Java Yükleniyor");
  EXPECT_EQ(modals[1].payload["message"].get<std::string>().rfind("Java indiriliyor... %", 0), 0u)
      << modals[1].payload.dump();

  // The next launch finds it and downloads nothing.
  f.sink.clear();
  ASSERT_TRUE(f.java->checkJava().ok());
  EXPECT_EQ(f.downloads.load(), 1);
  EXPECT_TRUE(hasStatus(f.sink, "☕ Java bulundu ✓"));
}

TEST(CheckJava, MarkedRuntimeIsDiscardedAndFetchedAgain) {
  JavaFixture f;
  // This runtime works, so the marker alone is the reason it is thrown away.
  writeScript(f.javaDir() / "old/bin/java", kGoodJava);
  writeText(f.javaDir() / "old/leftover", "x");
  // The mark is a file, not state of the object: serveArchive() below replaces the JavaRuntime,
  // and the new one still acts on it.
  f.java->markJavaForRedownload();
  const fs::path marker = f.javaDir() / ".needs_redownload";
  ASSERT_EQ(readText(marker), "1");
  struct stat st {};
  ASSERT_EQ(::stat(marker.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  f.serveArchive(JavaFixture::goodJdk());
  auto path = f.java->checkJava();
  ASSERT_TRUE(path.ok()) << path.error().message();
  EXPECT_EQ(statusMessages(f.sink).front(), "🔄 Java yeniden indiriliyor (önceki hata)");
  EXPECT_EQ(f.sink.named("status").front().payload["type"], "warning");
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(fs::exists(f.javaDir() / "old"));
  EXPECT_EQ(f.downloads.load(), 1);
  EXPECT_EQ(*path, (f.javaDir() / "jdk-21.0.2/bin/java").string());
}

TEST(CheckJava, BrokenRuntimeIsRemovedAndFetchedAgain) {
  JavaFixture f;
  // This one is found by name and starts without trouble; the error it prints is what condemns it.
  writeScript(f.javaDir() / "broken/bin/java", kBrokenJava);
  f.serveArchive(JavaFixture::goodJdk());
  auto path = f.java->checkJava();
  ASSERT_TRUE(path.ok()) << path.error().message();
  auto statuses = statusMessages(f.sink);
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses[0], "☕ Java doğrulanıyor...");
  EXPECT_EQ(statuses[1], "⚠️ Java bozuk, yeniden indiriliyor...");
  EXPECT_FALSE(fs::exists(f.javaDir() / "broken"));
  EXPECT_EQ(f.downloads.load(), 1);
}

// A runtime that answers "-version" too slowly once (a machine busy hashing the game's files)
// is run again with the longer limit and kept; one that never answers in time is broken.
TEST(CheckJava, ASlowRuntimeGetsALongerLimitBeforeItCountsAsBroken) {
  struct Case {
    const char* name;
    int slowRuns;  // the first runs that answer late
    bool kept;
  };
  // With slowRuns 1, the first run counts one line, sleeps 2 s and misses the 300 ms limit; the
  // second counts two lines, skips the sleep and answers within 1500 ms, so the runtime is kept.
  // With 100, both runs sleep past their limits and the archive is fetched.
  const Case cases[] = {{"slow once", 1, true}, {"always too slow", 100, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JavaFixture f;
    f.serveArchive(JavaFixture::goodJdk());
    // Has to follow serveArchive(), which puts a new JavaRuntime without these limits in place.
    f.java->setVerifyLimits(
        {.first = std::chrono::milliseconds(300), .retry = std::chrono::milliseconds(1500)});
    // Each start of the script appends a line to this file, which carries the count from one
    // process to the next. The script has its own first line, so the one of kGoodJava is cut off
    // before the rest is appended.
    const fs::path runs = f.root / "runs";
    // Two seconds late: past both limits; a run after the
    // `slowRuns` first answers at once.
    writeScript(f.javaDir() / "jdk/bin/java",
                fmt::format("#!/bin/sh\necho run >> '{}'\n"
                            "if [ $(wc -l < '{}') -le {} ]; then sleep 2; fi\n",
                            runs.string(), runs.string(), c.slowRuns) +
                    std::string(kGoodJava).substr(std::string("#!/bin/sh\n").size()));
    auto path = f.java->checkJava();
    ASSERT_TRUE(path.ok()) << path.error().message();
    if (c.kept) {
      EXPECT_EQ(*path, (f.javaDir() / "jdk/bin/java").string());
      EXPECT_EQ(f.downloads.load(), 0);
      EXPECT_FALSE(hasStatus(f.sink, "⚠️ Java bozuk, yeniden indiriliyor..."));
      // The two lines are the run that timed out and its one repeat; a third run would show here.
      EXPECT_EQ(readText(runs), "run\nrun\n");
    } else {
      EXPECT_EQ(f.downloads.load(), 1);
      EXPECT_TRUE(hasStatus(f.sink, "⚠️ Java bozuk, yeniden indiriliyor..."));
    }
  }
}

TEST(CheckJava, HtmlPageInsteadOfArchiveIsRejectedAndDeleted) {
  JavaFixture f;
  f.serveArchive(JavaFixture::goodJdk());  // the deployment expects the real archive
  f.serveBody("<html><body>Service Unavailable</body></html>", /*publishDigest=*/false);
  auto path = f.java->checkJava();
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error().message(),
            "İndirilen Java arşivi doğrulanamadı (SHA-256 uyuşmuyor). Arşiv silindi, lütfen "
            "tekrar deneyin.");
  EXPECT_TRUE(fs::is_empty(f.javaDir())) << "archive deleted, nothing unpacked";
  EXPECT_FALSE(hasStatus(f.sink, "📦 Java arşivi indirme tamamlandı, çıkartılıyor..."));

  // The next launch tries again and succeeds once the real archive is served.
  f.serveArchive(JavaFixture::goodJdk());
  EXPECT_TRUE(f.java->checkJava().ok());
  // One request for the page and one for the archive: a failed digest check is not followed by
  // another download within the same call.
  EXPECT_EQ(f.downloads.load(), 2);
}

TEST(CheckJava, ArchiveWithWrongDigestIsNeverUnpacked) {
  JavaFixture f;
  f.serveArchive(JavaFixture::goodJdk());
  auto items = JavaFixture::goodJdk();
  // The archive is well formed and still holds the working java, so nothing but the digest can
  // turn it down.
  items.push_back(ArchiveItem::file("jdk-21.0.2/bin/extra", "tampered", 0755));
  f.serveArchive(items, /*publishDigest=*/false);
  auto path = f.java->checkJava();
  ASSERT_FALSE(path.ok());
  EXPECT_NE(path.error().message().find("SHA-256"), std::string::npos);
  EXPECT_FALSE(fs::exists(f.javaDir() / "jdk-21.0.2"));
  EXPECT_FALSE(fs::exists(f.javaDir() / JavaFixture::archiveName()));
}

TEST(CheckJava, NoPublishedDigestMeansNoDownload) {
  JavaFixture f;
  // The archive is there to fetch, but without a digest to compare it with, it is not even
  // requested. The error names the table key that has no digest.
  f.serveArchive(JavaFixture::goodJdk(), /*publishDigest=*/false);
  auto path = f.java->checkJava();
  ASSERT_FALSE(path.ok());
  EXPECT_NE(path.error().message().find(javaArchiveKey()), std::string::npos);
  EXPECT_EQ(f.downloads.load(), 0);
}

TEST(CheckJava, TraversalEntryEndsUnpackingInsideTheJavaFolder) {
  JavaFixture f;
  // The digest of this archive is published, so the check passes and unpacking is reached. The
  // working java comes first, which shows that a usable runtime already written does not turn the
  // failure into a success.
  f.serveArchive({ArchiveItem::file("jdk-21.0.2/bin/java", kGoodJava, 0755),
                  ArchiveItem::file("../escaped.txt", "owned")});
  auto path = f.java->checkJava();
  ASSERT_FALSE(path.ok());
  EXPECT_NE(path.error().message().find("../escaped.txt"), std::string::npos)
      << path.error().message();
  EXPECT_FALSE(fs::exists(f.root / "escaped.txt"));
  EXPECT_FALSE(hasStatus(f.sink, "✅ Java kurulumu tamamlandı!"));
}

TEST(CheckJava, ArchiveWithoutJavaOrWithBrokenJavaFails) {
  {
    JavaFixture f;
    // The digest matches and the archive unpacks; the failure comes from the search for an
    // executable afterwards.
    f.serveArchive({ArchiveItem::file("jdk-21.0.2/release", "x")});
    auto path = f.java->checkJava();
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error().message(), "failed to find java executable after extraction");
  }
  {
    JavaFixture f;
    // Here an executable is found, but the verification fails, and its own message follows the
    // prefix checked below.
    f.serveArchive({ArchiveItem::file("jdk-21.0.2/bin/java", kBrokenJava, 0755)});
    auto path = f.java->checkJava();
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error().message().rfind("indirilen Java çalışmıyor: Java hatası: ", 0), 0u)
        << path.error().message();
  }
}

TEST(CheckJava, UnreachableServerFailsWithTheTransportError) {
  JavaFixture f;
  base::Deployment d = f.deployment;
  d.OpenJdkArchiveBaseUrl = "http://127.0.0.1:1";
  // Some digest must be present, or the check would end before a connection is tried. It is not
  // compared with anything, as no archive arrives.
  d.OpenJdkArchiveSha256[javaArchiveKey()] = std::string(64, '0');
  f.makeRuntime(d);
  auto path = f.java->checkJava();
  ASSERT_FALSE(path.ok());
  EXPECT_FALSE(path.error().message().empty());
  EXPECT_FALSE(fs::exists(f.javaDir() / "jdk-21.0.2"));
}

TEST(ResetJava, RemovesTheFolderAndLeavesItEmpty) {
  JavaFixture f;
  writeScript(f.javaDir() / "jdk/bin/java", kGoodJava);
  auto result = f.java->ResetJava();
  EXPECT_EQ(result, (base::Json{{"success", true},
                                {"message",
                                 "Java sıfırlandı. Bir sonraki oyun başlatmada yeniden "
                                 "indirilecek."}}));
  EXPECT_TRUE(fs::is_directory(f.javaDir()));
  EXPECT_TRUE(fs::is_empty(f.javaDir()));
  EXPECT_EQ(statusMessages(f.sink),
            (std::vector<std::string>{"🔄 Java sıfırlanıyor...",
                                      "✅ Java sıfırlandı - sonraki başlatmada indirilecek"}));

  // Without a Java folder at all.
  fs::remove_all(f.javaDir());
  // The reset also works from nothing: it reports success and makes the empty folder anew.
  result = f.java->ResetJava();
  EXPECT_EQ(result["success"], true);
  EXPECT_TRUE(fs::is_directory(f.javaDir()));
  EXPECT_TRUE(fs::is_empty(f.javaDir()));
}

// While a repair holds the session the folder it checks and fetches is not reset; once the
// repair is over it is.
TEST(ResetJava, RefusedWhileARepairRuns) {
  JavaFixture f;
  writeScript(f.javaDir() / "jdk/bin/java", kGoodJava);
  // Declared after the fixture, so it is destroyed first; the hold set below refers to it and must
  // not be called after that. The hold belongs to the present runtime, so makeRuntime() must not
  // run once it is set.
  GameSession session;
  f.java->holdAgainstRepairsWith([&] { return session.holdAgainstRepair(); });
  ASSERT_TRUE(session.claimRepair());
  EXPECT_EQ(f.java->ResetJava(),
            (base::Json{{"success", false},
                        {"message", "⚠️ Onarım sürüyor, bitince tekrar deneyin"}}));
  EXPECT_TRUE(fs::exists(f.javaDir() / "jdk/bin/java"));
  // The refusal is told through the return value alone; not even the status that a reset has begun
  // is sent.
  EXPECT_TRUE(f.sink.events().empty());
  session.endRepair();
  EXPECT_EQ(f.java->ResetJava()["success"], true);
  EXPECT_FALSE(fs::exists(f.javaDir() / "jdk"));
}

// The room for the archive and the runtime it unpacks to is looked for before the first
// request: a disk without it ends the check with the figures, and nothing is asked for.
TEST(CheckJavaDisk, ADiskWithoutRoomStopsBeforeTheFirstRequest) {
  // Declared before the fixture, so the runtime and its server are gone before the disk is.
  testing::TmpfsMount disk(4 * 1024 * 1024);
  VELMOR_REQUIRE_TMPFS(disk);
  JavaFixture f;
  // Moves the data folder to the small disk. The change takes effect because serveArchive() then
  // builds a new runtime from it.
  f.data = disk / "data";
  f.serveArchive(JavaFixture::goodJdk());
  auto path = f.java->checkJava();
  ASSERT_FALSE(path.ok());
  EXPECT_TRUE(path.error().is(base::kErrNoSpace));
  // (220 + 400 MB) and a tenth more.
  EXPECT_EQ(path.error().message(),
            "Yetersiz disk alanı: 682 MB gerekiyor, " + f.javaDir().string() +
                " klasörünün bulunduğu diskte yalnızca 4 MB boş alan var. Diskte yer açıp tekrar "
                "deneyin.");
  EXPECT_EQ(f.downloads.load(), 0);
  // fs::is_empty throws for a missing path, so this also requires that the Java folder exists
  // after the refusal.
  EXPECT_TRUE(fs::is_empty(f.javaDir()));
}

// An archive whose runtime does not fit: the unpacking stops at the full disk, and neither
// half a runtime nor the archive is left to take the room or pass for a runtime.
TEST(CheckJavaDisk, UnpackingIntoAFullDiskLeavesNoHalfRuntime) {
  testing::TmpfsMount disk(4 * 1024 * 1024);
  VELMOR_REQUIRE_TMPFS(disk);
  JavaFixture f;
  f.data = disk / "data";
  // These needs get past the room check that stops the previous test: twice 64 KiB and a tenth
  // more is about 141 KiB, far below the 4 MiB of the disk.
  f.needs = {64 * 1024, 64 * 1024};  // the archive is small; what it unpacks to is not
  std::vector<ArchiveItem> jdk = JavaFixture::goodJdk();
  // 8 MiB of one repeated byte compresses to a small fraction of that, so the archive fits on the
  // 4 MiB disk while the unpacked file cannot.
  jdk.push_back(ArchiveItem::file("jdk-21.0.2/lib/modules", std::string(8 * 1024 * 1024, '\0')));
  f.serveArchive(jdk);
  auto path = f.java->checkJava();
  ASSERT_FALSE(path.ok());
  EXPECT_TRUE(path.error().is(base::kErrNoSpace));
  // With needs this far below a megabyte the message still says 1 MB, not 0.
  EXPECT_EQ(path.error().message().rfind(
                "Yetersiz disk alanı: 1 MB gerekiyor, " + f.javaDir().string() + " klasörünün", 0),
            0u)
      << path.error().message();
  // The one request shows that the room check was passed and the failure came later, while
  // unpacking.
  EXPECT_EQ(f.downloads.load(), 1);
  EXPECT_TRUE(fs::is_directory(f.javaDir()));
  EXPECT_TRUE(fs::is_empty(f.javaDir()));
  // The free space equals the full size of the mount again, so no file content is left anywhere on
  // this disk, the archive included.
  EXPECT_EQ(base::freeSpace(disk.path()), 4 * 1024 * 1024);
}

}  // namespace
}  // namespace velmor::backend
