/*
 * Drives the path from the published list of Java runtimes to files and symlinks on disk. The
 * first fixture test serves a list, fetches a component's manifest through it and swaps the list
 * to reach each failure. The later tests fill a JavaManifest by hand, so no request is made:
 * DownloadEntries compares it with the runtime's folder and returns what is missing, and
 * CreateLinks then makes the missing links. Containment is tested at both steps, since a link can
 * change where another path leads. The env folders are shared state and must be set before a path
 * is built from them.
 */
#include "internal/meta/minecraft/java_runtime.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "base/digest.h"
#include "base/os.h"
#include "base/text.h"
#include "internal/env/env.h"
#include "tests/support/installer_services.h"
#include "tests/support/temp_dir.h"

namespace velmor::meta {
namespace {

namespace fs = std::filesystem;
using testing::InstallerServices;
using testing::TempDir;
using testing::writeText;

constexpr const char* kListPath =
    "/piston-meta/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";

// The key can't be made by joining the two names: amd64 adds nothing on darwin and linux but
// "-x64" on windows, and 386 turns into "i386".
TEST(JavaPlatformKey, NamesEverySystemAsTheListDoes) {
  struct Case {
    const char* os;
    const char* arch;
    const char* key;
  };
  for (const Case& c :
       {Case{"darwin", "amd64", "mac-os"}, Case{"darwin", "arm64", "mac-os-arm64"},
        Case{"linux", "amd64", "linux"}, Case{"linux", "386", "linux-i386"},
        Case{"windows", "amd64", "windows-x64"}, Case{"windows", "386", "windows-i386"},
        Case{"windows", "arm64", "windows-arm64"}}) {
    EXPECT_EQ(JavaPlatformKey(c.os, c.arch), c.key) << c.os << " " << c.arch;
  }
}

class JavaRuntimeTest : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so no test writes to folders outside
  // the temporary root.
  void SetUp() override { ASSERT_TRUE(env::SetDirs(root_.path()).ok()); }

  // The host's own key, so that a runtime published under it is found on whichever system the
  // tests run.
  std::string platform() const { return JavaPlatformKey(base::osName(), base::archName()); }

  TempDir root_;
  // Must stay above publisher_, which is built from it; members are initialised in order of
  // declaration.
  InstallerServices services_;
  testing::FakePublisher publisher_{services_};
};

TEST_F(JavaRuntimeTest, ListIsStoredOnceAndLookedUpByPlatform) {
  publisher_.addJavaRuntime(platform(), "java-runtime-delta", {{"bin/java", "#!java"}}, {});
  // Listed, but for a foreign platform only, so asking for it below shows that the lookup starts
  // from this host's key.
  publisher_.addJavaRuntime("some-other-os", "jre-legacy", {{"bin/java", "x"}}, {});
  const base::Deployment& d = services_.deployment();

  auto manifest = FetchJavaManifest(d, "java-runtime-delta");
  ASSERT_TRUE(manifest.ok()) << manifest.error().message();
  ASSERT_TRUE(manifest->Files.contains("bin/java"));
  EXPECT_TRUE(manifest->Files.at("bin/java").Executable);
  EXPECT_TRUE(fs::exists(env::CachesDir / "minecraft" / "java_all.json"));
  EXPECT_TRUE(fs::exists(env::CachesDir / "minecraft" / "java-runtime-delta.json"));

  auto otherComponent = FetchJavaManifest(d, "jre-legacy");
  ASSERT_FALSE(otherComponent.ok());
  EXPECT_EQ(otherComponent.error().message(), "invalid name");
  // The list was fetched once and is read from disk ever after.
  EXPECT_EQ(services_.hits(kListPath), 1);

  // A list that lacks this platform, and a component without runtimes.
  fs::remove(env::CachesDir / "minecraft" / "java_all.json");
  // The stored list had to be deleted first, because a list on disk is used without a request.
  // This one parses but has no key for the host.
  services_.putJson(kListPath, {{"gamecore", base::Json::object()},
                                {"some-other-os", {{"x", base::Json::array()}}}});
  auto unsupported = FetchJavaManifest(d, "java-runtime-delta");
  ASSERT_FALSE(unsupported.ok());
  EXPECT_EQ(unsupported.error().message(), "system is unsupported");
  EXPECT_TRUE(unsupported.error().is(ErrSystemUnsupported));

  fs::remove(env::CachesDir / "minecraft" / "java_all.json");
  // Here the component is known but its array of runtimes is empty. That gives a different error
  // from a component that is not listed at all, which was "invalid name" above.
  services_.putJson(kListPath, {{platform(), {{"java-runtime-delta", base::Json::array()}}}});
  auto unavailable = FetchJavaManifest(d, "java-runtime-delta");
  ASSERT_FALSE(unavailable.ok());
  EXPECT_EQ(unavailable.error().message(), "required version unavailable for this system");
  EXPECT_TRUE(unavailable.error().is(ErrVersionUnavailable));

  fs::remove(env::CachesDir / "minecraft" / "java_all.json");
  // The component's own manifest is still in the cache from the first call, yet it does not help:
  // the list is needed first, and now it is neither stored nor served.
  services_.remove(kListPath);
  auto offline = FetchJavaManifest(d, "java-runtime-delta");
  ASSERT_FALSE(offline.ok());
  // rfind with position 0 tests for a prefix; the rest of the message depends on how the request
  // failed.
  EXPECT_EQ(offline.error().message().rfind(
                "retrieve java manifest list: data not cached and request failed: ", 0),
            0u)
      << offline.error().message();
}

// The checksum is taken from the content, so writing the same text to disk makes the file count as
// present. The URL is only carried along, as these tests never download it.
JavaFile file(const std::string& content, bool executable) {
  JavaFile f;
  f.Type = "file";
  f.Executable = executable;
  f.Downloads.Raw = {base::sha1Hex(content), static_cast<int64_t>(content.size()),
                     "http://127.0.0.1:1/" + content};
  return f;
}

JavaFile link(const std::string& target) {
  JavaFile f;
  f.Type = "link";
  f.Target = target;
  return f;
}

TEST_F(JavaRuntimeTest, EntriesAndLinksOfWhatIsMissing) {
  JavaManifest manifest;
  manifest.Files = {{"bin/java", file("java binary", true)},
                    {"lib/modules", file("modules", false)},
                    {"bin/keytool", file("keytool", true)},
                    {"lib/present", file("present", false)},
                    {"legal", JavaFile{"directory", false, "", {}}},
                    {"lib/link-new", link("modules")},
                    {"lib/link-old", link("present")},
                    {"lib/link-dangling", link("nowhere")}};
  // Only bin/java (absent) and lib/modules (stale) should be asked for, and only lib/link-new
  // made. The directory entry yields neither a download nor a link.
  const fs::path base = env::JavaDir / "java-runtime-delta";
  // Right content without the executable bit still counts; wrong content does not.
  writeText(base / "bin" / "keytool", "keytool");
  fs::permissions(base / "bin" / "keytool", fs::perms::owner_read | fs::perms::owner_write);
  writeText(base / "lib" / "modules", "stale");
  writeText(base / "lib" / "present", "present");
  fs::create_symlink("present", base / "lib" / "link-old");
  // The target doesn't exist, but the link already says what the manifest says. It must count as
  // present, so the check has to read the link itself rather than follow it.
  fs::create_symlink("nowhere", base / "lib" / "link-dangling");

  auto files = manifest.DownloadEntries("java-runtime-delta");
  ASSERT_TRUE(files.ok()) << files.error().message();
  std::map<std::string, uint32_t> modes;
  for (const auto& entry : files->Entries) {
    modes[fs::relative(entry.Path, base).string()] = entry.FileMode;
    EXPECT_EQ(entry.Sha1,
              manifest.Files.at(fs::relative(entry.Path, base).string()).Downloads.Raw.Sha1);
  }
  EXPECT_EQ(modes, (std::map<std::string, uint32_t>{{"bin/java", 0755}, {"lib/modules", 0}}));
  ASSERT_EQ(files->Links.size(), 1u);
  // The key is the link's full path, while the value stays the manifest's relative text,
  // unresolved.
  EXPECT_EQ(files->Links.begin()->first, base / "lib" / "link-new");
  EXPECT_EQ(files->Links.begin()->second, "modules");
}

TEST_F(JavaRuntimeTest, PathsAndLinksLeavingTheRuntimeAreRefused) {
  struct Case {
    std::string path;
    JavaFile entry;
  };
  // Paths are judged after their dots are worked out: "bin/../../x" ends one level above the
  // runtime. A link's target counts from the link's folder, so "../../other" from lib also ends
  // one level above. Absolute paths and targets are refused too.
  for (const Case& c : {Case{"../escape", file("x", false)}, Case{"/etc/passwd", file("x", false)},
                        Case{"bin/../../x", file("x", false)}, Case{"lib/out", link("../../other")},
                        Case{"lib/abs", link("/usr/bin")}}) {
    SCOPED_TRACE(c.path);
    JavaManifest manifest;
    manifest.Files = {{c.path, c.entry}};
    auto files = manifest.DownloadEntries("java-runtime-delta");
    ASSERT_FALSE(files.ok());
    EXPECT_NE(files.error().message().find(c.path), std::string::npos) << files.error().message();
  }
  JavaManifest inside;
  // From lib, "../bin/java" is bin/java inside the runtime, and "." is the runtime itself, which
  // is allowed. The same manifest fails below once the component name climbs.
  inside.Files = {{"lib/up", link("../bin/java")}, {"Home", link(".")}};
  EXPECT_TRUE(inside.DownloadEntries("java-runtime-delta").ok());
  EXPECT_FALSE(inside.DownloadEntries("../x").ok());
}

// Counts direct children only. A missing folder throws, which fails the test instead of passing as
// zero.
size_t entriesIn(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST_F(JavaRuntimeTest, LinksAreContainedByWhereTheyLeadOnDisk) {
  struct Case {
    std::string name;
    std::map<std::string, JavaFile> files;
    std::string error;
  };
  // Judged by text alone, both cases stay inside: "z/../.." from a is the runtime's root. Once a/z
  // leads to that root, the same two steps up end two levels above it.
  const Case cases[] = {
      // a/b is the runtime itself, so a/b/c would sit beside it and lead above it.
      {"chain of links",
       {{"a/b", link("..")}, {"a/b/c", link("..")}, {"a/b/c/escape", file("x", false)}},
       "runtime link \"a/b/c\" points outside the runtime"},
      // Fine when made, until a/z turns its first step into the runtime itself.
      {"link made later redirects an earlier one",
       {{"a/e", link("z/../..")}, {"a/z", link("..")}},
       "runtime link \"a/e\" points outside the runtime"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh root for each case, so links from one can't affect the next.
    ASSERT_TRUE(env::SetDirs(root_ / c.name).ok());
    JavaManifest manifest;
    manifest.Files = c.files;
    auto files = manifest.DownloadEntries("java-runtime-delta");
    // Nothing is on disk yet, so this step has no link to follow and accepts the manifest; the
    // refusal has to come from CreateLinks.
    ASSERT_TRUE(files.ok()) << files.error().message();
    base::Status st = files->CreateLinks();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), c.error);
    // Nothing beside the runtime, and no link of this run left inside it.
    EXPECT_EQ(entriesIn(env::JavaDir), 1u);
    for (const auto& [path, target] : files->Links) {
      // symlink_status looks at the link itself. A plain exists would follow it and miss one whose
      // target is absent.
      EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    }
  }
}

TEST_F(JavaRuntimeTest, LinksAlreadyOnDiskAreFollowedByTheChecks) {
  const fs::path base = env::JavaDir / "java-runtime-delta";
  fs::create_directories(base / "a");
  // a/b leads to the runtime's root and c to the folder above it. So "a/b/c/escape" is really a
  // file beside the runtime, although its text looks contained. With these links already there,
  // DownloadEntries itself must refuse.
  fs::create_symlink("..", base / "a" / "b");
  fs::create_symlink("..", base / "c");
  struct Case {
    std::string path;
    JavaFile entry;
    std::string error;
  };
  const Case cases[] = {
      {"a/b/c/escape", file("x", false), "runtime file \"a/b/c/escape\" lies outside the runtime"},
      {"a/b/c/l", link("x"), "runtime link \"a/b/c/l\" points outside the runtime"},
      {"a/l", link("b/../.."), "runtime link \"a/l\" points outside the runtime"},
  };
  for (const Case& c : cases) {
    JavaManifest manifest;
    manifest.Files = {{c.path, c.entry}};
    auto files = manifest.DownloadEntries("java-runtime-delta");
    ASSERT_FALSE(files.ok()) << c.path;
    EXPECT_EQ(files.error().message(), c.error);
  }
  // Through a link that stays inside, files and links are fine.
  JavaManifest inside;
  inside.Files = {{"a/b/bin/java", file("java", true)}, {"a/b/lib/l", link("../bin/java")}};
  auto files = inside.DownloadEntries("java-runtime-delta");
  ASSERT_TRUE(files.ok()) << files.error().message();
  ASSERT_TRUE(files->CreateLinks().ok());
  // The link was asked for as a/b/lib/l and lands in lib, because a/b is the root. Its target text
  // is kept as given.
  EXPECT_EQ(fs::read_symlink(base / "lib" / "l"), "../bin/java");
}

}  // namespace
}  // namespace velmor::meta
