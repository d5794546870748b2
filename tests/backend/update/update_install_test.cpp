#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <random>
#include <thread>
#include <utility>

#include "backend/update/updater.h"
#include "base/digest.h"
#include "base/process.h"
#include "tests/support/archive_builder.h"
#include "tests/support/http_fixture.h"
#include "tests/support/programs.h"
#include "tests/support/recording_ports.h"
#include "tests/support/temp_dir.h"

namespace velmor::backend {
namespace {

namespace fs = std::filesystem;
using base::Json;
using testing::ArchiveItem;
using testing::readText;
using testing::waitForFile;
using testing::writeText;

// A real executable that serves as the new build. Once started it leaves a file named after itself
// plus ".started", which is how the tests learn that the updater launched it.
const fs::path kStub = testing::program("velmor-update-stub");

// The digest an archive was downloaded with, as the install steps get it.
std::string digestOf(const fs::path& archive) {
  // A hashing error becomes an empty string here, so it surfaces later in the install step and not
  // in this helper.
  auto digest = base::hashFile(archive, base::HashAlgorithm::kSha256);
  return digest ? *digest : "";
}

TEST(UnzipToDir, RefusesEntriesThatLeaveTheFolderBeforeWritingAnything) {
  // The placeholder {root} stands for the temporary folder, whose path is known only at run time.
  // From "out", both "../evil.txt" and "app/../../evil.txt" resolve to evil.txt in that folder.
  const struct {
    const char* entry;
    std::string message;  // "" for success
  } cases[] = {
      {"app/ok.txt", ""},
      {"../evil.txt", "invalid file path: {root}/evil.txt"},
      {"app/../../evil.txt", "invalid file path: {root}/evil.txt"},
      {"/tmp/evil.txt", "invalid file path: /tmp/evil.txt"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const fs::path zip = dir / "u.zip";
    // The harmless entry comes first on purpose. An unpacker that checked each name just before
    // writing it would already have created first.txt when it reached the bad one.
    testing::writeZip(zip, {ArchiveItem::file("first.txt", "1"), ArchiveItem::file(c.entry, "x")});
    auto st = unzipToDir(zip, dir / "out");
    if (c.message.empty()) {
      ASSERT_TRUE(st.ok()) << st.error().message();
      EXPECT_EQ(readText(dir / "out" / "app" / "ok.txt"), "x");
      continue;
    }
    ASSERT_FALSE(st.ok()) << c.entry;
    std::string expected = c.message;
    if (auto at = expected.find("{root}"); at != std::string::npos) {
      // Six is the length of "{root}". The path is normalised because the message reports the
      // resolved target.
      expected.replace(at, 6, dir.path().lexically_normal().string());
    }
    EXPECT_EQ(st.error().message(), expected);
    EXPECT_FALSE(fs::exists(dir / "evil.txt"));
    EXPECT_FALSE(fs::exists(dir / "out" / "first.txt")) << "nothing is written";
  }
}

TEST(BundlePathOf, TheAppFolderAroundTheExecutableOrTheExecutableItself) {
  // The executable must sit in Contents/MacOS under a folder ending in .app. The last case shows
  // that a .app folder directly above the executable is not enough, and the executable itself is
  // returned.
  EXPECT_EQ(bundlePathOf("/Applications/X.app/Contents/MacOS/launcher"),
            fs::path("/Applications/X.app"));
  EXPECT_EQ(bundlePathOf("/opt/velmor/velmorlauncher"), fs::path("/opt/velmor/velmorlauncher"));
  EXPECT_EQ(bundlePathOf("/a/X.app/launcher"), fs::path("/a/X.app/launcher"));
}

TEST(FirstAppBundle, FirstInNameOrderFileOrFolder) {
  testing::TempDir dir;
  // An empty path means that no bundle was found.
  EXPECT_EQ(firstAppBundle(dir.path()), fs::path());
  writeText(dir / "readme.txt", "x");
  writeText(dir / ".app", "too short a name? no: four characters is enough");
  fs::create_directories(dir / "Zeta.app");
  fs::create_directories(dir / "Beta.app");
  fs::create_directories(dir / "apple");
  // The dot sorts before letters, so the plain file ".app" wins over both folders. Once it is
  // gone, Beta comes before Zeta although Zeta was created first, and "apple" is passed over for
  // lacking the suffix.
  EXPECT_EQ(firstAppBundle(dir.path()), dir / ".app");
  fs::remove(dir / ".app");
  EXPECT_EQ(firstAppBundle(dir.path()), dir / "Beta.app");
}

// The swap script run by the real bash with hostile names: every path stays one word and
// nothing in them is executed.
TEST(SwapScript, PathsAreArgumentsNeverShellText) {
  testing::TempDir dir;
  // Mixes quotes, spaces, both forms of command substitution and a command separator. If the
  // script ever evaluated a path as shell text, a PWNED file would appear in the working folder.
  const std::string hostile = "Velmor \"quoted\" $(touch PWNED) `touch PWNED2` ; rm -rf ~";
  const fs::path installed = dir / ("apps " + hostile) / "Velmor.app";
  const fs::path extract = dir / ("extract " + hostile);
  const fs::path fresh = extract / ("New " + hostile + ".app");
  writeText(installed / "Contents" / "old", "old");
  writeText(fresh / "Contents" / "new", "new");
  // A stand-in for the system's "open" that records its arguments.
  const fs::path bin = dir / "bin";
  // Records the argument count before the first argument. A path split at its spaces would give a
  // count above 1, which the path alone might not reveal.
  writeText(bin / "open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"$OPEN_RECORD\"\n");
  fs::permissions(bin / "open", static_cast<fs::perms>(0755));
  const fs::path script = dir / "update_velmor.sh";
  writeText(script, swapScriptText());

  // Searching from position 0 and expecting 0 is a prefix test. The pause at the start gives the
  // launcher time to quit before its bundle is moved.
  EXPECT_EQ(swapScriptText().rfind("#!/bin/bash\nsleep 2\n", 0), 0u);
  const std::string lastLine = "rm -- \"$0\"\n";
  EXPECT_EQ(swapScriptText().substr(swapScriptText().size() - lastLine.size()), lastLine);
  base::ProcessSpec spec;
  // The script takes its three paths by position: the installed bundle, the new bundle, and the
  // folder to delete afterwards.
  spec.argv = {"bash", script.string(), installed.string(), fresh.string(), extract.string()};
  spec.workDir = dir.path();
  spec.env = std::vector<std::string>{"PATH=" + bin.string() + ":/usr/bin:/bin",
                                      "OPEN_RECORD=" + (dir / "open.txt").string(),
                                      "HOME=" + (dir / "home").string()};
  auto run = base::runWithTimeout(spec, std::chrono::seconds(20));
  ASSERT_TRUE(run.ok()) << run.error().message();
  EXPECT_TRUE(run->status.success()) << run->output;

  EXPECT_EQ(readText(installed / "Contents" / "new"), "new");
  EXPECT_FALSE(fs::exists(installed / "Contents" / "old"));
  EXPECT_FALSE(fs::exists(extract));
  EXPECT_FALSE(fs::exists(script)) << "the script removes itself";
  EXPECT_EQ(readText(dir / "open.txt"), "1\n" + installed.string() + "\n");
  EXPECT_FALSE(fs::exists(dir / "PWNED"));
  EXPECT_FALSE(fs::exists(dir / "PWNED2"));
}

// Stand-ins for the swap script's commands: "sleep" returns at once, "open" records its
// argument, "mv" fails at its call number $MV_FAIL_AT (leaving part of the destination
// behind when $MV_PARTIAL is set, as a move to another volume does), "rm" given an
// operand that contains $RM_FAIL_ON removes one file of it and fails, and "sync" does
// nothing. "mv", "rm" and "sync" write their command lines to $COMMANDS in order.
void writeStandIns(const fs::path& bin) {
  const std::pair<const char*, const char*> tools[] = {
      {"sleep", "#!/bin/sh\nexit 0\n"},
      {"open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$OPEN_RECORD\"\n"},
      {"sync", "#!/bin/sh\necho sync >> \"$COMMANDS\"\n"},
      {"mv",
       "#!/bin/sh\n"
       "echo mv \"$@\" >> \"$COMMANDS\"\n"
       "n=$(( $(cat \"$MV_COUNT\" 2>/dev/null || echo 0) + 1 ))\n"
       "echo \"$n\" > \"$MV_COUNT\"\n"
       "if [ \"$n\" = \"$MV_FAIL_AT\" ]; then\n"
       "  if [ -n \"$MV_PARTIAL\" ]; then\n"
       "    for last; do :; done\n"
       "    mkdir -p \"$last/Contents\" && echo partial > \"$last/Contents/partial\"\n"
       "  fi\n"
       "  echo 'mv: no space left on device' >&2\n"
       "  exit 1\n"
       "fi\n"
       "exec /bin/mv \"$@\"\n"},
      {"rm",
       "#!/bin/sh\n"
       "echo rm \"$@\" >> \"$COMMANDS\"\n"
       "if [ -n \"$RM_FAIL_ON\" ]; then\n"
       "  for a; do\n"
       "    case \"$a\" in *\"$RM_FAIL_ON\"*)\n"
       "      f=$(find \"$a\" -type f | head -n 1)\n"
       "      [ -n \"$f\" ] && /bin/rm -f \"$f\"\n"
       "      echo 'rm: permission denied' >&2\n"
       "      exit 1;;\n"
       "    esac\n"
       "  done\n"
       "fi\n"
       "exec /bin/rm \"$@\"\n"},
  };
  for (const auto& [name, text] : tools) {
    writeText(bin / name, text);
    fs::permissions(bin / name, static_cast<fs::perms>(0755));
  }
}

// The swap script under the real bash with stand-in bundles: whatever fails, a bundle is
// at the installed path, and nothing is deleted before the new one is in place and synced.
// A failed swap removes its extract folder once the old bundle is back.
TEST(SwapScript, ABundleRemainsAtTheInstalledPathWhateverFails) {
  // The first mv puts the installed bundle aside and the second brings the new one in, so failing
  // call 1 or 2 selects the step. In the last case the half-moved bundle cannot be deleted either,
  // so it has to be renamed out of the way before the old one can return.
  const struct {
    const char* name;
    int mvFailAt;
    bool partial;
    const char* rmFailOn;   // rm fails part-way on operands that contain it
    const char* installed;  // the marker file found at the installed path afterwards
    bool swapped;           // the script got past the swap (extract folder and script gone)
    const char* beside;     // what is left beside the installed path ("" nothing)
  } cases[] = {
      {"success", 0, false, "", "new", true, ""},
      {"moving the installed bundle aside fails", 1, false, "", "old", false, ""},
      {"moving the new bundle in fails part-way", 2, true, "", "old", false, ""},
      {"removing the old bundle fails part-way", 0, false, ".old.", "new", true, "Velmor.app.old."},
      {"moving in and removing what it left both fail part-way", 2, true, "apps/Velmor.app", "old",
       false, "Velmor.app.failed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path apps = dir / "apps";
    const fs::path installed = apps / "Velmor.app";
    const fs::path work = dir / "work";
    // The new bundle lies inside the folder passed as the third argument, so removing that folder
    // after a failed swap discards the new bundle as well.
    const fs::path fresh = work / "velmor_update_extract" / "Velmor.app";
    writeText(installed / "Contents" / "old", "old");
    // A second file in the old bundle shows whether it came back whole, and whether anything of it
    // was mixed into the new one.
    writeText(installed / "Contents" / "Resources" / "more", "more");
    writeText(fresh / "Contents" / "new", "new");
    writeStandIns(dir / "bin");
    const fs::path script = dir / "update_velmor.sh";
    writeText(script, swapScriptText());

    base::ProcessSpec spec;
    spec.argv = {"bash", script.string(), installed.string(), fresh.string(), work.string()};
    spec.workDir = dir.path();
    // A fail number of 0 matches no call, because counting starts at 1. The variable "left" names
    // the whole test folder: a script that used an inherited value of that name instead of setting
    // its own could delete everything here.
    spec.env = std::vector<std::string>{"PATH=" + (dir / "bin").string() + ":/usr/bin:/bin",
                                        "OPEN_RECORD=" + (dir / "open.txt").string(),
                                        "COMMANDS=" + (dir / "commands.txt").string(),
                                        "MV_COUNT=" + (dir / "mv-count").string(),
                                        "MV_FAIL_AT=" + std::to_string(c.mvFailAt),
                                        std::string("MV_PARTIAL=") + (c.partial ? "1" : ""),
                                        std::string("RM_FAIL_ON=") + c.rmFailOn,
                                        "left=" + dir.path().string(),
                                        "HOME=" + (dir / "home").string()};
    auto run = base::runWithTimeout(spec, std::chrono::seconds(20));
    ASSERT_TRUE(run.ok()) << run.error().message();
    // The exit status follows the swap and not the cleanup: failing to remove the old bundle still
    // counts as success.
    EXPECT_EQ(run->status.success(), c.swapped) << run->output;

    const bool isNew = std::string(c.installed) == "new";
    EXPECT_EQ(readText(installed / "Contents" / c.installed), c.installed);
    // The new bundle has no such file, so an empty read is expected after a swap, and the full
    // text after a rollback.
    EXPECT_EQ(readText(installed / "Contents" / "Resources" / "more"), isNew ? "" : "more");
    EXPECT_EQ(fs::exists(installed / "Contents" / (isNew ? "old" : "new")), false);
    EXPECT_FALSE(fs::exists(installed / "Contents" / "partial"));
    // When the destination is an existing folder, mv puts the source inside it. Restoring the old
    // bundle without first clearing the path would therefore nest it here.
    EXPECT_FALSE(fs::exists(installed / "Velmor.app")) << "the old bundle inside another";
    // The player is never left without a running launcher: the bundle there is opened.
    EXPECT_EQ(readText(dir / "open.txt"), installed.string() + "\n");
    EXPECT_FALSE(fs::exists(work));
    // The script deletes itself in its last line, which a failed swap does not reach.
    EXPECT_EQ(fs::exists(script), !c.swapped);
    // Only a removal that failed leaves something beside the installed bundle.
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(apps)) {
      if (e.path() != installed) beside.push_back(e.path().filename());
    }
    if (*c.beside == '\0') {
      EXPECT_EQ(beside, std::vector<std::string>{});
    } else {
      ASSERT_EQ(beside.size(), 1u);
      // Only the prefix is compared, since the script adds a further part to the name that the
      // test does not fix.
      EXPECT_EQ(beside[0].rfind(c.beside, 0), 0u) << beside[0];
    }
    EXPECT_TRUE(fs::exists(dir.path())) << "an inherited variable names nothing to remove";
    // Nothing of the old bundle is removed before the new one reached the disk.
    if (c.swapped) {
      const std::string commands = readText(dir / "commands.txt");
      const size_t sync = commands.find("sync\n");
      const size_t removal = commands.find("rm -rf -- " + installed.string() + ".old.");
      // This check has to come first. A missing removal would be npos, the largest value, and
      // would satisfy the comparison below. A missing sync is npos too, but there it makes the
      // comparison fail.
      ASSERT_NE(removal, std::string::npos) << commands;
      EXPECT_LT(sync, removal) << commands;
    }
  }
}

// Member order matters: TMPDIR is set from the folder, and the updater is built last from the sink
// and shell, so it is also destroyed before them. With TMPDIR and the data folder inside the same
// temporary folder, whatever the updater leaves behind can be found there.
struct InstallFixture {
  testing::TempDir dir;
  testing::ScopedEnv tmp{"TMPDIR", dir.path().c_str()};
  testing::RecordingEventSink sink;
  testing::FakeShellPort shell;
  Updater updater{base::Deployment::fromBuild(), env::foldersUnder(dir / "data"), sink, shell};

  std::vector<Json> modals() const {
    std::vector<Json> out;
    for (auto& e : sink.named("modal")) out.push_back(e.payload);
    return out;
  }
};

// The complete payload of an error dialog. Where a test knows only the start of the message, it
// passes the received message back in, so the remaining fields are still compared exactly.
Json installError(const std::string& message) {
  return {
      {"type", "error"}, {"title", "Güncelleme Hatası"}, {"message", message}, {"autoClose", true}};
}

TEST(LinuxUpdate, SwapsTheExecutableKeepsTheOldOneAsideAndStartsTheNewOne) {
  InstallFixture f;
  const std::string stub = readText(kStub);
  ASSERT_FALSE(stub.empty()) << kStub;
  const fs::path zip = f.dir / "update.zip";
  // The second entry shows that the launcher is picked by name from an archive that holds other
  // files as well.
  testing::writeZip(zip, {ArchiveItem::file("velmorlauncher", stub, 0755),
                          ArchiveItem::file("payload.bin", std::string(4096, 'p'))});
  const fs::path exe = f.dir / "opt" / "velmor-installed";
  // The installed file is plain text and is never run. That is enough, because the updater is told
  // its path and has only to keep it.
  writeText(exe, "the running build");

  f.updater.applyLinuxUpdate(zip.string(), digestOf(zip), exe);

  EXPECT_TRUE(f.modals().empty()) << Json(f.modals()).dump();
  EXPECT_EQ(readText(exe), stub);
  EXPECT_EQ(readText(exe.string() + ".old"), "the running build");
  EXPECT_FALSE(fs::exists(exe.string() + ".new"));
  EXPECT_EQ(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // The new build runs as a separate process, so its marker file may appear some time after the
  // update call returns.
  ASSERT_TRUE(waitForFile(exe.string() + ".started")) << "the new build was not started";
  EXPECT_EQ(readText(exe.string() + ".started").rfind("started pid=", 0), 0u);
  EXPECT_EQ(f.shell.quitCount(), 1);

  // The next start's chore removes the old build.
  int sleeps = 0;
  // The first attempt succeeds, so the wait callback must not be called at all.
  EXPECT_TRUE(removeOldExecutable(exe, 10, std::chrono::milliseconds(1), [&](auto) {
    ++sleeps;
    return true;
  }));
  EXPECT_FALSE(fs::exists(exe.string() + ".old"));
  EXPECT_EQ(sleeps, 0);
}

// Gives 0 when the file cannot be examined. The inode number stays with a file across renames and
// extra hard links, so it tells the original file from a copy with the same content.
ino_t inodeOf(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The executable's path holds a program at every moment of the swap: the running build
// gets its second name ".old" (a stale one is replaced), and a single rename puts the new
// build over the name. The kernel's record of the folder shows the name never leaving.
TEST(LinuxUpdate, TheExecutablePathNeverLacksAProgram) {
  InstallFixture f;
  const std::string stub = readText(kStub);
  ASSERT_FALSE(stub.empty()) << kStub;
  const fs::path zip = f.dir / "update.zip";
  testing::writeZip(zip, {ArchiveItem::file("velmorlauncher", stub, 0755)});
  const fs::path opt = f.dir / "opt";
  const fs::path exe = opt / "velmor-installed";
  writeText(exe, "the running build");
  // A leftover from an earlier update already holds the second name, and creating a hard link
  // fails when its name exists. The swap has to deal with that.
  writeText(exe.string() + ".old", "an earlier build");
  const ino_t running = inodeOf(exe);

  // The kernel queues the events, so they can be read after the update has finished. Without the
  // non-blocking flag the final read would wait forever on an empty queue.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // A rename reports the source name as moved away, not the name it replaces. Moving the new build
  // over the executable therefore reports the ".new" name, while moving the executable aside first
  // would report the executable's own.
  ASSERT_GE(::inotify_add_watch(watch, opt.c_str(), IN_MOVED_FROM | IN_DELETE), 0);
  f.updater.applyLinuxUpdate(zip.string(), digestOf(zip), exe);
  std::vector<std::string> gone;
  // One read can return several events, and the buffer is aligned because its bytes are viewed as
  // event structures.
  alignas(inotify_event) char buf[16384];
  for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;) {
    for (char* at = buf; at < buf + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      if (event->len > 0) gone.emplace_back(event->name);
      // Events vary in size: a fixed header followed by len bytes of padded name. Stepping by the
      // header size alone would land in the middle of a name.
      at += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watch);

  EXPECT_TRUE(f.modals().empty()) << Json(f.modals()).dump();
  EXPECT_EQ(std::count(gone.begin(), gone.end(), "velmor-installed"), 0)
      << "the executable's name was moved away or removed";
  EXPECT_EQ(readText(exe), stub);
  // An equal inode proves that ".old" is a second name for the running file and not a copy of it.
  EXPECT_EQ(inodeOf(exe.string() + ".old"), running) << "the running build itself is kept";
  EXPECT_EQ(readText(exe.string() + ".old"), "the running build");
  EXPECT_FALSE(fs::exists(exe.string() + ".new"));
  ASSERT_TRUE(waitForFile(exe.string() + ".started")) << "the new build was not started";
}

TEST(LinuxUpdate, RefusedArchivesLeaveTheRunningExecutableAlone) {
  const std::string stub = readText(kStub);
  // Messages are compared as prefixes, because the climbing entry's message ends in a temporary
  // path. The padded script shows that size alone does not make a program, and the bare four bytes
  // show that the ELF magic alone does not either. That literal is split because E is a hex digit
  // and would otherwise be read as part of the escape.
  const struct {
    const char* name;
    std::vector<ArchiveItem> items;
    std::string message;
  } cases[] = {
      {"climbing entry",
       {ArchiveItem::file("velmorlauncher", stub, 0755), ArchiveItem::file("../../evil", "x")},
       "[LNX-02] Güncelleme paketi açılamadı: invalid file path: "},
      {"absolute entry",
       {ArchiveItem::file("/evil", "x")},
       "[LNX-02] Güncelleme paketi açılamadı: invalid file path: /evil"},
      {"script, not a program",
       {ArchiveItem::file("velmorlauncher", "#!/bin/sh\necho hi\n" + std::string(2048, '#'), 0755)},
       "[LNX-03] İndirilen pakette uygulama bulunamadı"},
      {"only the magic",
       {ArchiveItem::file("velmorlauncher",
                          "\x7f"
                          "ELF",
                          0755)},
       "[LNX-03] İndirilen pakette uygulama bulunamadı"},
      {"no executable",
       {ArchiveItem::file("VelmorLauncher.app/Contents/Info.plist", "<plist/>")},
       "[LNX-03] İndirilen pakette uygulama bulunamadı"},
      {"folder of that name",
       {ArchiveItem::dir("velmorlauncher/")},
       "[LNX-03] İndirilen pakette uygulama bulunamadı"},
  };
  for (const auto& c : cases) {
    InstallFixture f;
    const fs::path zip = f.dir / "update.zip";
    testing::writeZip(zip, c.items);
    const fs::path exe = f.dir / "opt" / "velmorlauncher";
    writeText(exe, "the running build");
    f.updater.applyLinuxUpdate(zip.string(), digestOf(zip), exe);
    auto modals = f.modals();
    ASSERT_EQ(modals.size(), 1u) << c.name;
    const std::string message = modals[0]["message"];
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << c.name << ": " << message;
    // The received message goes back into the expected payload, which checks the title, type and
    // closing behaviour whatever the message ends with.
    EXPECT_EQ(modals[0], installError(message));
    EXPECT_EQ(readText(exe), "the running build") << c.name;
    // No ".old" name may exist, so the refusal has to come before the first step of the swap.
    EXPECT_FALSE(fs::exists(exe.string() + ".old")) << c.name;
    EXPECT_FALSE(fs::exists(exe.string() + ".new")) << c.name;
    EXPECT_FALSE(fs::exists(f.dir / "evil")) << c.name;
    EXPECT_FALSE(fs::exists("/evil")) << c.name;
    EXPECT_EQ(f.shell.quitCount(), 0) << c.name;
  }
}

TEST(LinuxUpdate, AFolderThatCannotBeWrittenBelongsToThePackageManager) {
  // A folder that even the superuser cannot write; the executable path need not exist.
  const fs::path folder = "/proc/sys";
  // Where the folder turns out to be writable the refusal cannot be provoked, so the test is
  // skipped instead of writing there.
  if (::access(folder.c_str(), W_OK) == 0) GTEST_SKIP() << folder << " is writable here";
  InstallFixture f;
  const fs::path zip = f.dir / "update.zip";
  testing::writeZip(zip, {ArchiveItem::file("velmorlauncher", readText(kStub), 0755)});
  f.updater.applyLinuxUpdate(zip.string(), digestOf(zip), folder / "velmorlauncher");
  EXPECT_EQ(f.modals(), (std::vector<Json>{installError(
                            "[LNX-01] Uygulama klasörüne yazılamıyor. Bu kurulum sistemin paket "
                            "yöneticisine ait; güncellemeyi paket yöneticisiyle yapın.")}));
  // The folder is checked before the archive is opened, so the unpack folder is not even created.
  EXPECT_FALSE(fs::exists(f.dir / "data" / "update")) << "nothing unpacked";
  EXPECT_EQ(f.shell.quitCount(), 0);
}

TEST(MacUpdate, ABundleFolderThatCannotBeWrittenIsRefusedBeforeAnythingMoves) {
  // A folder that even the superuser cannot write.
  const fs::path folder = "/proc/sys";
  if (::access(folder.c_str(), W_OK) == 0) GTEST_SKIP() << folder << " is writable here";
  InstallFixture f;
  // A stand-in for bash records whether a script was started.
  const fs::path record = f.dir / "bash-args.txt";
  // Put first on PATH, this would run in place of the real bash if the updater started its script,
  // and would leave the record file behind.
  writeText(f.dir / "bin" / "bash", "#!/bin/sh\necho \"$@\" > '" + record.string() + "'\n");
  fs::permissions(f.dir / "bin" / "bash", static_cast<fs::perms>(0755));
  const std::string path = (f.dir / "bin").string() + ":" + std::getenv("PATH");
  testing::ScopedEnv env("PATH", path.c_str());
  const fs::path zip = f.dir / "update.zip";
  testing::writeZip(zip, {ArchiveItem::file("New.app/Contents/new", "new")});

  EXPECT_FALSE(f.updater.applyMacOSUpdate(zip.string(), digestOf(zip),
                                          folder / "Velmor.app/Contents/MacOS/x"));
  // The message names the folder that contains the bundle, since replacing the bundle means
  // renaming entries there. For /proc/sys/Velmor.app that is /proc/sys.
  EXPECT_EQ(f.modals(), (std::vector<Json>{installError(
                            "[MAC-05] Uygulamanın klasörüne yazılamıyor (/proc/sys). Yeni sürümü "
                            "siteden indirip kendiniz kurun.")}));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(f.dir.path())) left.push_back(e.path().filename());
  // Directory iteration has no defined order, so the names are sorted before the comparison.
  // TMPDIR is this same folder, so an extract folder or a script would show up in the list.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"bin", "update.zip"})) << "nothing unpacked";
  EXPECT_FALSE(fs::exists(record));
  EXPECT_EQ(f.shell.quitCount(), 0);
}

TEST(MacUpdate, ArchiveFailuresAreReportedAndNothingIsStarted) {
  const struct {
    const char* name;
    std::vector<ArchiveItem> items;
    std::string message;
  } cases[] = {
      {"climbing entry",
       {ArchiveItem::file("../outside.txt", "x")},
       "[MAC-01] Uygulama paketi açılamadı: invalid file path: "},
      {"no bundle",
       {ArchiveItem::file("readme.txt", "x"), ArchiveItem::dir("app/")},
       "[MAC-02] İndirilen pakette uygulama bulunamadı"},
  };
  for (const auto& c : cases) {
    InstallFixture f;
    const fs::path zip = f.dir / "update.zip";
    testing::writeZip(zip, c.items);
    // The executable path lies inside a bundle under the writable test folder, so the folder check
    // passes and the failure comes from the archive.
    f.updater.applyMacOSUpdate(zip.string(), digestOf(zip),
                               f.dir / "X.app" / "Contents" / "MacOS" / "launcher");
    auto modals = f.modals();
    ASSERT_EQ(modals.size(), 1u) << c.name;
    const std::string message = modals[0]["message"];
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << c.name;
    EXPECT_EQ(modals[0], installError(message));
    EXPECT_FALSE(fs::exists(f.dir / "outside.txt"));
    // No script may be written when there is no bundle to install.
    EXPECT_FALSE(fs::exists(f.dir / "update_velmor.sh"));
    EXPECT_EQ(f.shell.quitCount(), 0);
  }
}

TEST(ApplyReadyUpdate, WithNothingPendingDoesNothing) {
  InstallFixture f;
  f.updater.ApplyReadyUpdate();
  // Checks all events and not just dialogs: a press with nothing ready is silent.
  EXPECT_TRUE(f.sink.events().empty());
  EXPECT_EQ(f.shell.quitCount(), 0);
}

// The fixed seed gives the same bytes on every run. Random bytes hardly compress, so an archive
// padded with n of them stays at least about that large.
std::string randomBytes(size_t n) {
  std::mt19937 rng(7);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Two presses side by side against a copy of the launcher: the second answers at once and
// changes nothing, the ".old" build stays the one that ran, and after a failure the player
// may press again.
TEST(ApplyReadyUpdate, OneAtATimeAndAgainAfterAFailure) {
  InstallFixture f;
  const std::string stub = readText(kStub);
  ASSERT_FALSE(stub.empty()) << kStub;
  const fs::path served = f.dir / "served.zip";
  // The padding lifts the archive over the minimum size the updater accepts for a download.
  testing::writeZip(served, {ArchiveItem::file("velmorlauncher", stub, 0755),
                             ArchiveItem::file("padding.bin", randomBytes(kMinUpdateSize))});
  const std::string archive = readText(served);
  testing::HttpFixture http;
  // The handler refers to the archive text without copying it, so that string is declared before
  // the server and outlives it.
  http.server().Get("/u.zip", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(archive, "application/zip");
  });
  UpdateManifest manifest;
  manifest.Version = "9.9.9";
  manifest.Downloads["linux"] = http.start() + "/u.zip";
  manifest.SHA256["linux"] = base::sha256Hex(archive);
  // Downloads the archive and marks it ready. Without this step the presses below would have
  // nothing to install.
  f.updater.autoUpdate(manifest);
  ASSERT_EQ(f.updater.readyUpdate().second, "9.9.9") << Json(f.modals()).dump();

  const fs::path exe = f.dir / "opt" / "velmor-installed";
  const fs::path old = exe.string() + ".old";
  writeText(exe, "the running build");
  std::atomic<int> calls{0};
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  // The updater asks for its own path during a press, which makes this probe a place to fail or
  // pause one. The first call fails, the second reports that it has arrived and waits, and later
  // calls would answer at once. The wait is limited to 20 seconds so that a broken run ends.
  f.updater.setExecutableProbe([&]() -> base::Result<fs::path> {
    const int n = ++calls;
    if (n == 1) return base::Error("no executable here");
    if (n == 2) {
      entered.set_value();
      released.wait_for(std::chrono::seconds(20));
    }
    return exe;
  });

  f.updater.ApplyReadyUpdate();
  ASSERT_EQ(
      f.modals(),
      (std::vector<Json>{installError("[EXEC-01] Uygulama yolu alınamadı: no executable here")}));

  // The async policy is required. A deferred task would start only at get(), and the wait for it
  // to enter the probe would block forever.
  auto first = std::async(std::launch::async, [&] { f.updater.ApplyReadyUpdate(); });
  entered.get_future().wait();
  // The first press is now known to be paused inside the probe, so this one overlaps it.
  f.updater.ApplyReadyUpdate();
  // One call came from the failed press and one from the paused press. A third would mean that the
  // overlapping press got as far as asking for the path.
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(readText(exe), "the running build");
  EXPECT_FALSE(fs::exists(old));
  EXPECT_EQ(f.shell.quitCount(), 0);
  release.set_value();
  // Waits for the paused press to finish, so the checks below see the completed swap.
  first.get();

  // The one dialog is still that of the first failure. The refused press and the successful one
  // add none.
  EXPECT_EQ(f.modals().size(), 1u) << Json(f.modals()).dump();
  EXPECT_EQ(readText(exe), stub);
  EXPECT_EQ(readText(old), "the running build");
  ASSERT_TRUE(waitForFile(exe.string() + ".started"));
  EXPECT_EQ(f.shell.quitCount(), 1);

  // Once handed over, a further press does nothing either.
  f.updater.ApplyReadyUpdate();
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(readText(old), "the running build");
  EXPECT_EQ(f.shell.quitCount(), 1);
}

// Sets the process's umask for the object's lifetime.
class ScopedUmask {
 public:
  // Setting the mask returns the previous one, which the destructor puts back. The mask belongs to
  // the whole process, so it also applies to threads running meanwhile.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// The archive waits in the shared temporary folder between its download and the press that
// installs it. Under a umask of 0 it is still the owner's alone; and a file that changed
// meanwhile, even into another good build, is not unpacked: the digest of the download is
// checked again right before, with or without a published one. Such a file is no longer
// ready, and the next check fetches the build again.
TEST(ApplyReadyUpdate, TheArchiveIsTheOwnersAloneAndUnpackedOnlyAsDownloaded) {
  const std::string stub = readText(kStub);
  ASSERT_FALSE(stub.empty()) << kStub;
  for (bool published : {true, false}) {
    SCOPED_TRACE(published ? "with a published digest" : "without one");
    InstallFixture f;
    const fs::path served = f.dir / "served.zip";
    testing::writeZip(served, {ArchiveItem::file("velmorlauncher", stub, 0755),
                               ArchiveItem::file("padding.bin", randomBytes(kMinUpdateSize))});
    const std::string archive = readText(served);
    testing::HttpFixture http;
    // Counts the downloads, to show later that the archive was fetched a second time. It is atomic
    // because the handler runs on a server thread.
    std::atomic<int> requests{0};
    http.server().Get("/u.zip", [&](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.set_content(archive, "application/zip");
    });
    UpdateManifest manifest;
    manifest.Version = "9.9.9";
    manifest.Downloads["linux"] = http.start() + "/u.zip";
    // Without this entry the manifest offers no digest, and the later check can rely only on what
    // was computed from the download itself.
    if (published) manifest.SHA256["linux"] = base::sha256Hex(archive);
    {
      // The inner block limits the open mask to the download. With a mask of 0 nothing is taken
      // away from the requested mode, so the 0600 seen below has to be asked for by the updater.
      ScopedUmask open(0);
      f.updater.autoUpdate(manifest);
    }
    const fs::path ready = f.updater.readyUpdate().first;
    ASSERT_EQ(ready, f.dir / kUpdateFileName) << Json(f.modals()).dump();
    EXPECT_EQ(testing::modeOf(ready), fs::perms::owner_read | fs::perms::owner_write);

    // Another build, as good as the first, put in its place.
    const fs::path other = f.dir / "other.zip";
    // Holds the same program with one more byte of padding. It would install without trouble, so
    // only its digest can give it away.
    testing::writeZip(other, {ArchiveItem::file("velmorlauncher", stub, 0755),
                              ArchiveItem::file("padding.bin", randomBytes(kMinUpdateSize + 1))});
    // Both files are in the same folder, so the rename replaces the ready archive in one step
    // under the path the updater remembers.
    fs::rename(other, ready);
    const fs::path exe = f.dir / "opt" / "velmor-installed";
    writeText(exe, "the running build");
    f.updater.setExecutableProbe([&]() -> base::Result<fs::path> { return exe; });
    f.updater.ApplyReadyUpdate();

    auto modals = f.modals();
    ASSERT_EQ(modals.size(), 1u) << Json(modals).dump();
    const std::string message = modals[0]["message"];
    // The message carries the first 16 hex digits of the expected digest. They are those of the
    // downloaded bytes in both rounds, including the one whose manifest had none.
    EXPECT_EQ(message.rfind("[HASH-02] İndirilen güncelleme dosyası sonradan değişmiş, kurulmadı: "
                            "hash uyuşmuyor (beklenen: " +
                                base::sha256Hex(archive).substr(0, 16),
                            0),
              0u)
        << message;
    EXPECT_EQ(modals[0], installError(message));
    EXPECT_EQ(readText(exe), "the running build");
    // The digest check comes before unpacking, so the launcher from the replaced archive must not
    // reach the unpack folder.
    EXPECT_FALSE(fs::exists(f.dir / "data" / kLinuxUpdateDirName / "velmorlauncher"));
    EXPECT_EQ(f.shell.quitCount(), 0);

    // No longer ready: a press does nothing, and the next offer downloads it again.
    EXPECT_EQ(f.updater.readyUpdate(), (std::pair<std::string, std::string>{"", ""}));
    f.updater.ApplyReadyUpdate();
    // The count is still the one from the refused install, so the press after it raised no second
    // dialog.
    EXPECT_EQ(f.modals().size(), 1u);
    f.updater.autoUpdate(manifest);
    // One request for the first download and one for this one. Had the updater still held the
    // replaced file as ready, the count could have stayed at 1.
    EXPECT_EQ(requests.load(), 2);
    EXPECT_EQ(readText(ready), archive);
  }
}

TEST(RemoveOldExecutable, TriesTenTimesThenLeavesIt) {
  testing::TempDir dir;
  const fs::path exe = dir / "velmorlauncher";
  int sleeps = 0;
  auto count = [&](std::chrono::milliseconds) {
    ++sleeps;
    return true;
  };
  // With no ".old" file the result is false too, so false does not by itself mean that a removal
  // failed. The wait count is what separates the two cases.
  EXPECT_FALSE(removeOldExecutable(exe, 10, std::chrono::milliseconds(1), count));
  EXPECT_EQ(sleeps, 0) << "no leftover, no attempt";

  // A folder under that name cannot be unlinked, by anyone.
  writeText(dir / "velmorlauncher.old" / "inside", "x");
  EXPECT_FALSE(removeOldExecutable(exe, 10, std::chrono::milliseconds(1), count));
  // A wait falls between attempts and not after the last one, so ten attempts make nine waits.
  EXPECT_EQ(sleeps, 9) << "ten attempts, a wait between each two";
  EXPECT_TRUE(fs::exists(dir / "velmorlauncher.old" / "inside"));

  // Quitting during the waits ends the chore early.
  sleeps = 0;
  // The callback's false result means that the wait was interrupted. The chore then gives up after
  // one attempt and one wait instead of using the remaining nine.
  EXPECT_FALSE(removeOldExecutable(exe, 10, std::chrono::milliseconds(1), [&](auto) {
    ++sleeps;
    return false;
  }));
  EXPECT_EQ(sleeps, 1);
}

}  // namespace
}  // namespace velmor::backend
