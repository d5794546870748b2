/*
 * Checks how tar.gz and zip archives are unpacked and how zips are read in place, using small
 * archives built on the spot in a temporary folder. Rules shared by both formats run through a
 * table that pairs a writer with its unpacker, so one test body covers each format in turn. Rules
 * about links or damaged headers call a single format directly, and the zip cases patch the raw
 * bytes after writing to get states the writer was not asked for. The checks look at the returned
 * status and also at what is, or is not, on disk afterwards.
 */
#include "base/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/temp_dir.h"

namespace velmor::base {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveItem;
using testing::readText;
using testing::TempDir;
using testing::writeText;

// Uses lstat so that a link reports its own mode and not its target's. The mask drops the file
// type bits: a regular file with mode 0100600 gives 0600. A failed lstat gives 0, which cannot
// match the non-zero modes expected below.
mode_t permOf(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

struct Format {
  const char* name;
  const char* extension;
  std::function<void(const fs::path&, const std::vector<ArchiveItem>&)> write;
  std::function<Status(const fs::path&, const fs::path&)> unpack;
};

// A row added here runs through every test that loops over the table, so its writer and unpacker
// must take the same arguments as these two.
const Format kFormats[] = {
    {"tar.gz", ".tar.gz", testing::writeTarGz, untarGz},
    {"zip", ".zip", testing::writeZip, unzip},
};

TEST(Archive, UnpacksFilesAndFoldersWithStoredPermissions) {
  for (const auto& format : kFormats) {
    SCOPED_TRACE(format.name);
    TempDir dir;
    const fs::path archive = dir / (std::string("a") + format.extension);
    // There is no entry for jdk/bin, jdk/lib or jdk/lib/deep, so the unpacker has to create
    // missing parent folders itself.
    format.write(archive, {
                              ArchiveItem::dir("jdk/", 0755),
                              ArchiveItem::file("jdk/bin/java", "#!/bin/sh\necho hi\n", 0755),
                              ArchiveItem::file("jdk/release", "JAVA_VERSION=21", 0600),
                              ArchiveItem::file("jdk/lib/deep/x.txt", "deep", 0644),
                          });
    const fs::path dest = dir / "out";
    fs::create_directories(dest);
    ASSERT_TRUE(format.unpack(archive, dest).ok());
    EXPECT_EQ(readText(dest / "jdk/bin/java"), "#!/bin/sh\necho hi\n");
    // Only the execute bits are compared here, so the other bits of 0755 are not pinned, while
    // jdk/release below must match 0600 exactly.
    EXPECT_EQ(permOf(dest / "jdk/bin/java") & 0111, 0111u) << "execute bits kept";
    EXPECT_EQ(permOf(dest / "jdk/release"), 0600u);
    EXPECT_EQ(readText(dest / "jdk/lib/deep/x.txt"), "deep");
    EXPECT_TRUE(fs::is_directory(dest / "jdk/lib/deep"));
  }
}

TEST(Archive, ReplacesExistingFilesWithoutFollowingLinks) {
  for (const auto& format : kFormats) {
    SCOPED_TRACE(format.name);
    TempDir dir;
    const fs::path archive = dir / (std::string("a") + format.extension);
    format.write(archive, {ArchiveItem::file("bin/java", "new", 0755)});
    const fs::path dest = dir / "out";
    writeText(dir / "outside.txt", "keep");
    fs::create_directories(dest / "bin");
    // A link planted where the entry goes must be replaced, not written through.
    fs::create_symlink(dir / "outside.txt", dest / "bin/java");
    ASSERT_TRUE(format.unpack(archive, dest).ok());
    // Reading bin/java alone would prove nothing: had the entry been written through the link,
    // that read would still return "new". The untouched outside file and the missing link are what
    // tell the two cases apart.
    EXPECT_EQ(readText(dir / "outside.txt"), "keep");
    EXPECT_FALSE(fs::is_symlink(dest / "bin/java"));
    EXPECT_EQ(readText(dest / "bin/java"), "new");
  }
}

TEST(Archive, RefusesEntriesThatLeaveTheDestination) {
  // With the destination at dir/java, the first two names both resolve to dir/evil.txt: the second
  // goes into jdk, back to java, then up once more. One existence check below therefore covers
  // both, and the absolute name needs its own.
  const char* names[] = {"../evil.txt", "jdk/../../evil.txt", "/tmp/velmor-evil-abs.txt"};
  for (const auto& format : kFormats) {
    for (const char* name : names) {
      SCOPED_TRACE(std::string(format.name) + " " + name);
      TempDir dir;
      const fs::path archive = dir / (std::string("a") + format.extension);
      // A harmless entry comes first, so the refusal has to happen even after an acceptable entry
      // has been met.
      format.write(archive, {ArchiveItem::file("jdk/ok.txt", "ok"), ArchiveItem::file(name, "x")});
      const fs::path dest = dir / "java";
      fs::create_directories(dest);
      Status st = format.unpack(archive, dest);
      ASSERT_FALSE(st.ok());
      EXPECT_NE(st.error().message().find(name), std::string::npos) << st.error().message();
      EXPECT_FALSE(fs::exists(dir / "evil.txt"));
      EXPECT_FALSE(fs::exists("/tmp/velmor-evil-abs.txt"));
    }
  }
}

TEST(Archive, KeepsEntriesThatStayInsideDespiteDots) {
  TempDir dir;
  const fs::path archive = dir / "a.tar.gz";
  // The dots in the first name cancel out to jdk/bin/java, and "./" is the destination itself.
  // Refusing every name that contains ".." would break this test.
  testing::writeTarGz(
      archive, {ArchiveItem::file("jdk/lib/../bin/java", "x", 0755), ArchiveItem::dir("./")});
  const fs::path dest = dir / "java";
  fs::create_directories(dest);
  ASSERT_TRUE(untarGz(archive, dest).ok());
  EXPECT_EQ(readText(dest / "jdk/bin/java"), "x");
}

TEST(Archive, SkipsLinksInTarArchives) {
  TempDir dir;
  const fs::path archive = dir / "a.tar.gz";
  // The last file follows the links to show that skipping them neither ends the unpacking nor
  // loses the reader's place in the stream.
  testing::writeTarGz(archive, {
                                   ArchiveItem::file("jdk/real", "data"),
                                   ArchiveItem::symlink("jdk/escape", "/etc/passwd"),
                                   ArchiveItem::symlink("jdk/up", "../../"),
                                   ArchiveItem::hardlink("jdk/hard", "jdk/real"),
                                   ArchiveItem::file("jdk/after", "after"),
                               });
  const fs::path dest = dir / "java";
  fs::create_directories(dest);
  ASSERT_TRUE(untarGz(archive, dest).ok());
  EXPECT_EQ(readText(dest / "jdk/real"), "data");
  EXPECT_EQ(readText(dest / "jdk/after"), "after");
  std::error_code ec;
  // symlink_status looks at the link itself. A plain exists follows links, so it would miss a link
  // that was created but points to nothing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "jdk/escape", ec)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "jdk/up", ec)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "jdk/hard", ec)));
}

TEST(Archive, FailsOnSomethingThatIsNoArchive) {
  for (const auto& format : kFormats) {
    SCOPED_TRACE(format.name);
    TempDir dir;
    const fs::path archive = dir / (std::string("a") + format.extension);
    writeText(archive, "<!DOCTYPE html><html><body>404 Not Found</body></html>\n");
    const fs::path dest = dir / "java";
    fs::create_directories(dest);
    Status st = format.unpack(archive, dest);
    ASSERT_FALSE(st.ok());
    // A failed unpack of a non-archive must leave nothing behind in the destination.
    EXPECT_TRUE(fs::is_empty(dest));
    // A missing archive is an error too.
    EXPECT_FALSE(format.unpack(dir / "missing", dest).ok());
  }
}

// An entry that says its name is UTF-8 when it is not has no readable name: the archive is
// refused with that reason, never unpacked or listed with an empty name.
TEST(Archive, RefusesAnEntryWhoseNameCannotBeRead) {
  TempDir dir;
  const fs::path zip = dir / "names.zip";
  // The byte 0xff never occurs in valid UTF-8, so the second name becomes unreadable once the flag
  // is set. The first name is plain ASCII and stays valid, which is why the expected reason names
  // entry 2, counting from 1.
  testing::writeZip(zip,
                    {ArchiveItem::file("first.txt", "a"), ArchiveItem::file("b\xff.txt", "b")});
  std::string bytes = readText(zip);
  // Sets the UTF-8 name flag (bit 11) in every local and central header.
  for (const auto& [signature, flagsAt] : {std::pair<std::string, size_t>{"PK\x03\x04", 6},
                                           std::pair<std::string, size_t>{"PK\x01\x02", 8}}) {
    for (size_t at = bytes.find(signature); at != std::string::npos;
         at = bytes.find(signature, at + 1)) {
      // The flags are a two-byte little-endian field, so bit 11 is bit 3 of the second byte: hence
      // the + 1 and 0x08.
      bytes[at + flagsAt + 1] = static_cast<char>(bytes[at + flagsAt + 1] | 0x08);
    }
  }
  writeText(zip, bytes);
  const std::string reason =
      "read archive " + zip.string() + ": entry 2 has a name that cannot be read";

  const fs::path dest = dir / "out";
  Status st = unzip(zip, dest);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), reason);
  // Listing must fail with exactly the same message as unpacking, so a change to the wording has
  // to reach both.
  auto names = zipEntryNames(zip);
  ASSERT_FALSE(names.ok());
  EXPECT_EQ(names.error().message(), reason);
}

// A zip entry whose data does not match its checksum is not unpacked under its name.
TEST(Archive, RefusesAnEntryWhoseDataFailsItsChecksum) {
  TempDir dir;
  const fs::path zip = dir / "crc.zip";
  testing::writeZip(zip, {ArchiveItem::file("kept.txt", "fine"),
                          ArchiveItem::file("bad.txt", std::string(1000, 'x'))});
  std::string bytes = readText(zip);
  // Changes bad.txt's CRC in its local and its central header alike, so the headers agree
  // and only the data tells.
  for (const auto& [signature, crcAt, nameAt] :
       {std::tuple<std::string, size_t, size_t>{"PK\x03\x04", 14, 30},
        std::tuple<std::string, size_t, size_t>{"PK\x01\x02", 16, 46}}) {
    for (size_t at = bytes.find(signature); at != std::string::npos;
         at = bytes.find(signature, at + 1)) {
      // The name check leaves kept.txt's headers alone. XOR with a non-zero value always changes
      // the byte, and using it on the same CRC byte in both headers keeps two equal copies equal.
      if (bytes.compare(at + nameAt, 7, "bad.txt") == 0) bytes[at + crcAt] ^= 0x5a;
    }
  }
  writeText(zip, bytes);

  const fs::path dest = dir / "out";
  // The destination is not created beforehand, so reading kept.txt below also relies on unzip
  // making it.
  Status st = unzip(zip, dest);
  ASSERT_FALSE(st.ok());
  // rfind with position 0 is a starts-with test, so any text after this prefix is left open.
  EXPECT_EQ(st.error().message().rfind("read bad.txt: ZIP bad CRC", 0), 0u) << st.error().message();
  // Entries unpacked before the failure stay in place; an error does not mean an empty
  // destination.
  EXPECT_EQ(readText(dest / "kept.txt"), "fine");
  EXPECT_FALSE(fs::exists(dest / "bad.txt"));
}

// Looking into a zip without unpacking it: entries in order with their type, a visit that
// stops early, and one entry's content only while it stays within its bound.
TEST(Archive, LooksIntoAZipWithoutUnpackingIt) {
  TempDir dir;
  const fs::path zip = dir / "a.zip";
  testing::writeZip(zip, {ArchiveItem::dir("shaders/"), ArchiveItem::file("pack.mcmeta", "meta"),
                          ArchiveItem::symlink("link", "pack.mcmeta"),
                          ArchiveItem::file("big", std::string(5000, 'b'))});
  std::vector<std::pair<std::string, bool>> seen;
  // Returning true asks for the next entry. The name is copied into a std::string, so the list
  // does not depend on the view outliving the call.
  ASSERT_TRUE(visitZipEntries(zip, [&](std::string_view name, bool regular) {
    seen.emplace_back(name, regular);
    return true;
  }));
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{
                      {"shaders/", false}, {"pack.mcmeta", true}, {"link", false}, {"big", true}}));
  seen.clear();
  // The result is 1 < 2 after the first entry and 2 < 2 after the second, so the visit ends with
  // two of four entries seen. Stopping this way still counts as success.
  ASSERT_TRUE(visitZipEntries(zip, [&](std::string_view name, bool regular) {
    seen.emplace_back(name, regular);
    return seen.size() < 2;
  }));
  EXPECT_EQ(seen.size(), 2u);

  // The limit is inclusive: "meta" is exactly 4 bytes. Likewise the 5000-byte entry below fails at
  // 4999 and is returned at 5000.
  auto meta = readZipEntry(zip, "pack.mcmeta", 4);
  ASSERT_TRUE(meta);
  EXPECT_EQ(*meta, std::optional<std::string>("meta"));
  EXPECT_FALSE(readZipEntry(zip, "big", 4999));
  EXPECT_EQ(*readZipEntry(zip, "big", 5000), std::optional<std::string>(std::string(5000, 'b')));
  // A link or an absent name is a successful call holding no value, unlike an entry over its limit
  // or a file that is no zip, which are errors. Callers have to check both levels.
  EXPECT_EQ(*readZipEntry(zip, "link", 100), std::nullopt);
  EXPECT_EQ(*readZipEntry(zip, "missing", 100), std::nullopt);

  writeText(dir / "page.zip", "<html>");
  EXPECT_FALSE(visitZipEntries(dir / "page.zip", [](std::string_view, bool) { return true; }));
  EXPECT_FALSE(readZipEntry(dir / "page.zip", "pack.mcmeta", 100));
}

}  // namespace
}  // namespace velmor::base
