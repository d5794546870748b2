/*
 * Builds jars on disk, reads them and compares the facts found with what the mod loader would make
 * of the same file. Most jars come from JarMaker, which also turns a jar into bytes so that it can
 * become an entry of another; very large entries are streamed by writeBigEntryJar. The facts
 * separate three outcomes: a problem that refuses the jar (firstProblem()), a reading bound that
 * leaves the facts incomplete (partial()), and a file that could not be read (readFailed()).
 * Metadata rules are tested on bare text through parseModMetadata(), while nesting, class
 * versions, icons and bounds need real archives. Tables of cases drive the larger tests.
 */
#include "internal/meta/fabric/mod_facts.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "tests/support/archive_builder.h"
#include "tests/support/png_file.h"
#include "tests/support/temp_dir.h"

namespace velmor::meta {
namespace {

namespace fs = std::filesystem;
using base::Json;
using testing::ArchiveItem;
using testing::TempDir;

// Members of `extra` are merged over the three defaults at the top level, so a key given there
// replaces the default of the same name.
std::string modJson(const std::string& id, Json extra = Json::object()) {
  Json json = {{"schemaVersion", 1}, {"id", id}, {"version", "1.0.0"}};
  json.update(extra);
  return json.dump();
}

// The first bytes of a class file of that major version.
std::string classBytes(int major) {
  // The length is given because the literal contains zero bytes; without it the string would end
  // after the four magic bytes.
  std::string bytes("\xCA\xFE\xBA\xBE\x00\x00", 6);
  // Class files store the major version as two bytes, high byte first, after the two of the minor
  // version. For 65 that is 0x00 0x41.
  bytes += static_cast<char>(major >> 8);
  bytes += static_cast<char>(major & 0xff);
  return bytes + std::string(32, '\0');
}

// A jar whose entry `name` is `head` followed by `fill` up to `size` bytes, written fast
// (the least compression, in pieces) after the small `items`.
void writeBigEntryJar(const fs::path& path,
                      const std::vector<std::pair<std::string, std::string>>& items,
                      const std::string& name, const std::string& head, char fill, size_t size) {
  // The ASSERT macros return from the function they stand in, so this helper and the lambda in it
  // return void, and the path is passed in by the caller.
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  ASSERT_EQ(archive_write_set_options(a, "zip:compression-level=1"), ARCHIVE_OK);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  auto add = [&](const std::string& entryName, size_t length, auto&& writeData) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, entryName.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // The size goes into the header ahead of the data, so the bytes written afterwards have to add
    // up to it.
    archive_entry_set_size(e, static_cast<la_int64_t>(length));
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK);
    writeData();
    archive_entry_free(e);
  };
  for (const auto& [itemName, content] : items) {
    add(itemName, content.size(), [&] { archive_write_data(a, content.data(), content.size()); });
  }
  add(name, size, [&] {
    archive_write_data(a, head.data(), head.size());
    // One piece of 1 MiB is written again and again, so an entry of 50 MiB does not need that much
    // memory.
    const std::string piece(1 << 20, fill);
    // `size` must be at least the length of `head`: the subtraction is unsigned and would wrap to
    // a huge count. The last round writes just the remainder, because `n` is the smaller of what
    // is left and one piece.
    for (size_t left = size - head.size(); left > 0;) {
      size_t n = std::min(left, piece.size());
      archive_write_data(a, piece.data(), n);
      left -= n;
    }
  });
  // Closing finishes the archive by writing the zip's central directory, so it has to come before
  // the file is read.
  archive_write_close(a);
  archive_write_free(a);
}

// Owns a temporary folder for the jars of one test. The paths it returns are of use only while it
// lives, and a second write() under the same name targets the same file, so the cases of a test
// use different names.
class JarMaker {
 public:
  fs::path write(const std::string& name, const std::vector<ArchiveItem>& items) {
    fs::path path = dir_ / name;
    testing::writeZip(path, items);
    return path;
  }
  // A jar's bytes, for nesting it in another.
  std::string bytes(const std::vector<ArchiveItem>& items) {
    // Goes through a real file and reads it back. The counter gives each nested jar its own name,
    // which lets a test build several and put them inside one another.
    return testing::readText(write("nested-" + std::to_string(count_++) + ".jar", items));
  }
  const fs::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  int count_ = 0;
};

// One row of the table below: how to make the file and what must be read from it. `problem` and
// `bound` are separate because a bound or a failed read does not refuse the jar.
struct Shape {
  std::string name;
  // Run inside the loop, not while the table is built, so each file is made just before it is
  // read.
  std::function<fs::path(JarMaker&)> make;
  bool zip;
  bool fabricMod;
  std::optional<ModProblemKind> problem;  // the first refusing problem, metadata's included
  std::string id;
  std::optional<ModProblemKind> bound = std::nullopt;  // a bound reached or a read failure
};

// A missing file is a failed read and no verdict on the jar, while an empty file, a web page or a
// folder is refused. The fabricMod flag follows the presence of fabric.mod.json, so it is true
// even where the JSON inside is broken.
TEST(ModFactsTest, JarShapes) {
  const std::vector<Shape> shapes = {
      {"renamed web page",
       [](JarMaker& m) {
         fs::path p = m.dir() / "page.jar";
         testing::writeText(p, "<!DOCTYPE html><html><body>Download</body></html>");
         return p;
       },
       false, false, ModProblemKind::kNotZip, ""},
      {"empty file",
       [](JarMaker& m) {
         fs::path p = m.dir() / "empty.jar";
         testing::writeText(p, "");
         return p;
       },
       false, false, ModProblemKind::kNotZip, ""},
      {"missing file", [](JarMaker& m) { return m.dir() / "gone.jar"; }, false, false, std::nullopt,
       "", ModProblemKind::kReadFailed},
      {"folder named like a jar",
       [](JarMaker& m) {
         fs::create_directory(m.dir() / "folder.jar");
         return m.dir() / "folder.jar";
       },
       false, false, ModProblemKind::kUnreadable, ""},
      {"zip without a single entry",
       [](JarMaker& m) {
         fs::path p = m.dir() / "hollow.jar";
         // This is the smallest zip there is: an end of central directory record of 22 bytes, 4
         // for the signature and 18 zeros that say no entries and no comment.
         testing::writeText(p, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
         return p;
       },
       true, false, std::nullopt, ""},
      {"library without fabric.mod.json",
       [](JarMaker& m) {
         return m.write("lib.jar", {ArchiveItem::file("a/B.class", classBytes(52))});
       },
       true, false, std::nullopt, ""},
      {"valid mod",
       [](JarMaker& m) {
         return m.write("ok.jar", {ArchiveItem::file("fabric.mod.json", modJson("good_mod-2"))});
       },
       true, true, std::nullopt, "good_mod-2"},
      {"broken JSON",
       [](JarMaker& m) {
         return m.write("broken.jar", {ArchiveItem::file("fabric.mod.json", "{\"id\": ")});
       },
       true, true, ModProblemKind::kInvalidJson, ""},
      {"JSON that is no object",
       [](JarMaker& m) {
         return m.write("list.jar", {ArchiveItem::file("fabric.mod.json", "[1]")});
       },
       true, true, ModProblemKind::kInvalidJson, ""},
      {"id climbing out",
       [](JarMaker& m) {
         // A string id that breaks the rules is still reported in the metadata, so the row expects
         // both the problem and the id "../x".
         return m.write("dots.jar", {ArchiveItem::file("fabric.mod.json", modJson("../x"))});
       },
       true, true, ModProblemKind::kBadId, "../x"},
      {"upper-case id",
       [](JarMaker& m) {
         return m.write("upper.jar", {ArchiveItem::file("fabric.mod.json", modJson("A"))});
       },
       true, true, ModProblemKind::kBadId, "A"},
      {"id of one letter",
       [](JarMaker& m) {
         return m.write("short.jar", {ArchiveItem::file("fabric.mod.json", modJson("a"))});
       },
       true, true, ModProblemKind::kBadId, "a"},
      {"id of the wrong type",
       [](JarMaker& m) {
         // A number in place of the id is a type error and not a bad id, and nothing is kept as
         // the id.
         return m.write(
             "num.jar",
             {ArchiveItem::file("fabric.mod.json", R"({"schemaVersion":1,"id":5,"version":"1"})")});
       },
       true, true, ModProblemKind::kInvalidMetadata, ""},
      {"schema 2",
       [](JarMaker& m) {
         return m.write(
             "s2.jar", {ArchiveItem::file("fabric.mod.json", R"({"schemaVersion":2,"id":"abc"})")});
       },
       true, true, ModProblemKind::kUnsupportedSchema, ""},
      {"50 MB fabric.mod.json",
       [](JarMaker& m) {
         fs::path p = m.dir() / "huge.jar";
         // Spaces after the closing brace leave the JSON valid, so the size of 52,428,800 bytes is
         // the sole reason why the metadata is not read.
         writeBigEntryJar(p, {}, "fabric.mod.json", modJson("huge"), ' ', 50 << 20);
         return p;
       },
       true, true, std::nullopt, "", ModProblemKind::kMetadataTooLarge},
      {"10,000 entries",
       [](JarMaker& m) {
         std::vector<ArchiveItem> items;
         for (int i = 0; i < 10000; ++i) {
           items.push_back(ArchiveItem::file("assets/many/" + std::to_string(i) + ".txt", "x"));
         }
         // The metadata comes after the 10,000 other entries, so it is found only if the default
         // bounds let the reader list them all.
         items.push_back(ArchiveItem::file("fabric.mod.json", modJson("many")));
         return m.write("many.jar", items);
       },
       true, true, std::nullopt, "many"},
  };
  JarMaker maker;
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    ModFacts facts = readModFacts(shape.make(maker));
    EXPECT_EQ(facts.zip, shape.zip);
    EXPECT_EQ(facts.fabricMod, shape.fabricMod);
    const ModProblem* problem = facts.firstProblem();
    if (shape.problem) {
      ASSERT_NE(problem, nullptr);
      EXPECT_EQ(problem->kind, *shape.problem) << problem->detail;
      EXPECT_FALSE(problem->detail.empty());
    } else {
      // The detail is streamed only when the check fails, and then the pointer is not null.
      EXPECT_EQ(problem, nullptr) << problem->detail;
    }
    EXPECT_EQ(facts.metadata.id, shape.id);
    const bool failed = shape.bound == ModProblemKind::kReadFailed;
    EXPECT_EQ(facts.readFailed(), failed);
    // A failed read is kept apart from partial facts: partial() means that something was read and
    // a bound cut it short.
    EXPECT_EQ(facts.partial(), shape.bound.has_value() && !failed);
    if (shape.bound) {
      // A bound is expected as the sole problem in the list. isBoundProblem() holds for
      // kReadFailed as well, which is why firstProblem() stays null for both.
      ASSERT_EQ(facts.problems.size(), 1u);
      EXPECT_EQ(facts.problems[0].kind, *shape.bound);
      EXPECT_TRUE(isBoundProblem(facts.problems[0].kind));
    }
  }
}

// A jar marked for another loader, or as a resource pack, counts as skipped only when it has no
// fabric.mod.json. The last case has both kinds of file: it keeps its forge mark but is not
// skipped. None of this is a problem, so firstProblem() stays null throughout.
TEST(ModFactsTest, OtherLoadersAndResourcePacksAreMarked) {
  JarMaker maker;
  struct Case {
    std::vector<ArchiveItem> items;
    bool forge, neoForge, pack, skipped;
  };
  const std::vector<Case> cases = {
      {{ArchiveItem::file("META-INF/mods.toml", "modLoader=\"javafml\"")},
       true,
       false,
       false,
       true},
      {{ArchiveItem::file("META-INF/neoforge.mods.toml", "modLoader=\"javafml\"")},
       false,
       true,
       false,
       true},
      {{ArchiveItem::file("pack.mcmeta", R"({"pack":{"pack_format":46}})")},
       false,
       false,
       true,
       true},
      // Both loaders' files: the loader takes it as its own mod.
      {{ArchiveItem::file("META-INF/mods.toml", ""),
        ArchiveItem::file("fabric.mod.json", modJson("both"))},
       true,
       false,
       false,
       false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    ModFacts facts = readModFacts(maker.write(std::to_string(i) + ".jar", cases[i].items));
    EXPECT_TRUE(facts.zip) << i;
    EXPECT_EQ(facts.forgeMod, cases[i].forge) << i;
    EXPECT_EQ(facts.neoForgeMod, cases[i].neoForge) << i;
    EXPECT_EQ(facts.resourcePack, cases[i].pack) << i;
    EXPECT_EQ(facts.skippedByLoader(), cases[i].skipped) << i;
    EXPECT_EQ(facts.firstProblem(), nullptr) << i;
  }
}

TEST(ModFactsTest, ReadsTheDeclaredFields) {
  JarMaker maker;
  // Nested braces become a JSON object when each element is a pair that starts with a string, and
  // a list otherwise. So "icon" is an object with three sizes, "provides" a list of two names, and
  // "main" a list of a string and an object.
  Json extra = {
      {"name", "Sodium"},
      {"icon", {{"16", "icon16.png"}, {"128", "icon128.png"}, {"512", "icon512.png"}}},
      {"environment", "client"},
      {"provides", {"rubidium", "embeddium"}},
      {"entrypoints",
       {{"main", {"a.b.Main", {{"adapter", "kotlin"}, {"value", "a.b.Kt::init"}}}},
        {"client", {"a.b.Main"}}}},
      {"depends", {{"minecraft", "~1.21.4"}, {"fabricloader", {">=0.16", "0.15.x"}}}},
      {"recommends", {{"modmenu", "*"}}},
      {"breaks", {{"optifabric", "*"}}},
      {"conflicts", {{"iris", "<1.8"}}},
  };
  ModFacts facts = readModFacts(
      maker.write("sodium.jar", {ArchiveItem::file("fabric.mod.json", modJson("sodium", extra))}));
  ASSERT_EQ(facts.firstProblem(), nullptr) << facts.firstProblem()->detail;
  const ModMetadata& m = facts.metadata;
  EXPECT_EQ(m.schemaVersion, 1);
  EXPECT_EQ(m.version, "1.0.0");
  EXPECT_EQ(m.name, "Sodium");
  // Of 16, 128 and 512 the largest size that does not exceed 128 is taken.
  EXPECT_EQ(m.iconPath, "icon128.png");
  EXPECT_EQ(m.environment, ModEnvironment::kClient);
  EXPECT_EQ(m.provides, (std::vector<std::string>{"rubidium", "embeddium"}));
  // Three declarations give two classes: "a.b.Main" stands under both "main" and "client" but is
  // listed once, and "a.b.Kt::init" loses its member part, since the class alone is wanted.
  EXPECT_EQ(m.entrypointClasses, (std::vector<std::string>{"a.b.Main", "a.b.Kt"}));
  // A single predicate string and a list of them end up in the same form, a string being a list of
  // one.
  EXPECT_EQ(m.depends.at("minecraft"), std::vector<std::string>{"~1.21.4"});
  EXPECT_EQ(m.depends.at("fabricloader"), (std::vector<std::string>{">=0.16", "0.15.x"}));
  EXPECT_EQ(m.recommends.at("modmenu"), std::vector<std::string>{"*"});
  EXPECT_EQ(m.breaks.at("optifabric"), std::vector<std::string>{"*"});
  EXPECT_EQ(m.conflicts.at("iris"), std::vector<std::string>{"<1.8"});
}

TEST(ModMetadataTest, IconSizeAndOlderSchema) {
  // The largest at most 128, or the smallest of larger ones.
  EXPECT_EQ(parseModMetadata(modJson("ab", {{"icon", {{"64", "a"}, {"32", "b"}}}})).iconPath, "a");
  // Neither size is within 128, so the smaller one, 256, wins over 512. In the check above both
  // fit and the larger, 64, is taken. A key that is no number is an error in the metadata.
  EXPECT_EQ(parseModMetadata(modJson("ab", {{"icon", {{"512", "a"}, {"256", "b"}}}})).iconPath,
            "b");
  EXPECT_EQ(parseModMetadata(modJson("ab", {{"icon", {{"x", "a"}}}})).problem->kind,
            ModProblemKind::kInvalidMetadata);
  // No schemaVersion: the format before loader 0.4.
  ModMetadata old = parseModMetadata(
      R"({"id":"legacy","version":"0.1","side":"client","requires":{"fabric":"*"},"initializer":"x.Y"})");
  EXPECT_FALSE(old.problem.has_value());
  // Zero stands for the older format. Its own names are mapped to the common fields: "side" to the
  // environment, "requires" to depends and "initializer" to the entrypoint classes.
  EXPECT_EQ(old.schemaVersion, 0);
  EXPECT_EQ(old.id, "legacy");
  EXPECT_EQ(old.environment, ModEnvironment::kClient);
  EXPECT_EQ(old.depends.at("fabric"), std::vector<std::string>{"*"});
  EXPECT_EQ(old.entrypointClasses, std::vector<std::string>{"x.Y"});
  // A bad provided id is a problem too; a missing version is one in schema 1.
  EXPECT_EQ(parseModMetadata(modJson("ab", {{"provides", {"B!"}}})).problem->kind,
            ModProblemKind::kBadId);
  EXPECT_EQ(parseModMetadata(R"({"schemaVersion":1,"id":"ab"})").problem->kind,
            ModProblemKind::kInvalidMetadata);
  // The brackets balance, 100 levels deep. The text must come back as a problem like other bad
  // JSON.
  EXPECT_EQ(parseModMetadata(std::string(100, '[') + std::string(100, ']')).problem->kind,
            ModProblemKind::kInvalidJson);
}

// The major version is the Java version plus 44, so 65 means Java 21 and 66 means Java 22. A
// declared entrypoint "a.b.Main" is looked for as the entry "a/b/Main.class", and the name of the
// deciding entry is reported along with the version.
TEST(ModFactsTest, ClassVersionOfTheEntrypoints) {
  JarMaker maker;
  Json entry = {{"entrypoints", {{"main", {"a.b.Main"}}}}};
  // The entrypoint's class decides; another class compiled for a newer Java does not.
  ModFacts java21 = readModFacts(
      maker.write("j21.jar", {ArchiveItem::file("fabric.mod.json", modJson("jtwentyone", entry)),
                              ArchiveItem::file("a/b/Main.class", classBytes(65)),
                              ArchiveItem::file("a/b/Other.class", classBytes(66))}));
  // Other.class has 66, yet the result is 65: taking the highest version in the whole jar would
  // wrongly call this mod too new for Java 21.
  EXPECT_EQ(java21.classMajor, 65);
  EXPECT_EQ(java21.classMajorEntry, "a/b/Main.class");
  ModFacts java22 = readModFacts(
      maker.write("j22.jar", {ArchiveItem::file("fabric.mod.json", modJson("jtwentytwo", entry)),
                              ArchiveItem::file("a/b/Main.class", classBytes(66))}));
  EXPECT_EQ(java22.classMajor, 66);
  EXPECT_GT(java22.classMajor, kJava21ClassMajor);
  // Without entrypoints the first classes count; other Java versions' classes of a
  // multi-release jar do not.
  ModFacts plain = readModFacts(
      maker.write("plain.jar", {ArchiveItem::file("fabric.mod.json", modJson("plain")),
                                ArchiveItem::file("META-INF/versions/22/x/Y.class", classBytes(66)),
                                ArchiveItem::file("x/Y.class", classBytes(61)),
                                ArchiveItem::file("x/Z.class", classBytes(65))}));
  // Two classes count here, with 61 and 65, and the higher one decides together with its entry
  // name. The 66 below META-INF/versions/22 is left out, as such classes are meant for newer Java
  // versions.
  EXPECT_EQ(plain.classMajor, 65);
  EXPECT_EQ(plain.classMajorEntry, "x/Z.class");
}

TEST(ModFactsTest, NestedJarsAreReadRecursivelyAndBounded) {
  JarMaker maker;
  // Gives {"jars":[{"file":...}]}, to be merged into the metadata by modJson(). The extra braces
  // are what make the value a list holding one object.
  auto nests = [](const std::string& file) { return Json{{"jars", {{{"file", file}}}}}; };
  // Jars are built from the inside out, because the bytes of the inner one must exist before the
  // jar around it is written.
  std::string leaf = maker.bytes({ArchiveItem::file("fabric.mod.json", modJson("leaf")),
                                  ArchiveItem::file("l/L.class", classBytes(66))});
  std::string middle = maker.bytes(
      {ArchiveItem::file("fabric.mod.json", modJson("middle", nests("META-INF/jars/leaf.jar"))),
       ArchiveItem::file("META-INF/jars/leaf.jar", leaf)});
  ModFacts outer = readModFacts(maker.write(
      "outer.jar", {ArchiveItem::file("fabric.mod.json",
                                      modJson("outer", {{"jars",
                                                         {{{"file", "META-INF/jars/middle.jar"}},
                                                          {{"file", "META-INF/jars/gone.jar"}}}}})),
                    ArchiveItem::file("META-INF/jars/middle.jar", middle)}));
  // Two jars are declared and one is found. The absent gone.jar leaves neither a nested entry nor
  // a problem.
  ASSERT_EQ(outer.nested.size(), 1u);
  EXPECT_EQ(outer.nested[0].path, "META-INF/jars/middle.jar");
  EXPECT_EQ(outer.nested[0].facts.metadata.id, "middle");
  ASSERT_EQ(outer.nested[0].facts.nested.size(), 1u);
  EXPECT_EQ(outer.nested[0].facts.nested[0].facts.metadata.id, "leaf");
  // The leaf names no entrypoints, so its version comes from the first classes found, the same
  // rule as for a jar on disk.
  EXPECT_EQ(outer.nested[0].facts.nested[0].facts.classMajor, 66);
  // The missing one is ignored, as the loader ignores it.
  EXPECT_TRUE(outer.problems.empty());
  EXPECT_FALSE(outer.partial());

  // Five levels: the third nested one is read, what it nests is not.
  std::string chain = maker.bytes({ArchiveItem::file("fabric.mod.json", modJson("level5"))});
  // Starts with level5 and wraps it in level4, level3, level2 and level1; the file on disk is
  // level0. That makes five jars nested in one another below the top.
  for (int level = 4; level >= 1; --level) {
    chain =
        maker.bytes({ArchiveItem::file("fabric.mod.json",
                                       modJson("level" + std::to_string(level), nests("n.jar"))),
                     ArchiveItem::file("n.jar", chain)});
  }
  ModFacts top = readModFacts(maker.write(
      "top.jar", {ArchiveItem::file("fabric.mod.json", modJson("level0", nests("n.jar"))),
                  ArchiveItem::file("n.jar", chain)}));
  const ModFacts* at = &top;
  // Goes down one jar per round and ends on level3, the deepest one that is read.
  for (int level = 1; level <= 3; ++level) {
    ASSERT_EQ(at->nested.size(), 1u) << level;
    at = &at->nested[0].facts;
    EXPECT_EQ(at->metadata.id, "level" + std::to_string(level));
  }
  EXPECT_TRUE(at->nested.empty());
  // The problem is recorded on level3, whose declared jar was not opened, and not on the top jar.
  ASSERT_EQ(at->problems.size(), 1u);
  EXPECT_EQ(at->problems[0].kind, ModProblemKind::kTooDeep);
  // A bound of ours: the facts are incomplete, the jar is not refused.
  EXPECT_EQ(at->firstProblem(), nullptr);
  // partial() looks into the nested facts too: the bound was hit three levels down and still shows
  // at the top.
  EXPECT_TRUE(top.partial());
  EXPECT_EQ(top.firstProblem(), nullptr);
}

// The loader reads a nested jar of its parent's id like any other candidate.
TEST(ModFactsTest, AJarNestingItsOwnIdIsReadLikeAnyOther) {
  JarMaker maker;
  Json self = {{"jars", {{{"file", "META-INF/jars/loop.jar"}}}}};
  // Outer and inner jar carry the same metadata, id included. Recursion ends because the innermost
  // "jar" is plain text and not because the id is repeated.
  std::string inner = maker.bytes({ArchiveItem::file("fabric.mod.json", modJson("loop", self)),
                                   ArchiveItem::file("META-INF/jars/loop.jar", "not even a zip")});
  ModFacts facts = readModFacts(
      maker.write("loop.jar", {ArchiveItem::file("fabric.mod.json", modJson("loop", self)),
                               ArchiveItem::file("META-INF/jars/loop.jar", inner)}));
  ASSERT_EQ(facts.nested.size(), 1u);
  const ModFacts& nested = facts.nested[0].facts;
  EXPECT_EQ(nested.metadata.id, "loop");
  // Its own "nested" jar is no zip: ignored.
  EXPECT_TRUE(nested.nested.empty());
  EXPECT_TRUE(nested.problems.empty());
  EXPECT_FALSE(facts.partial());
}

TEST(ModFactsTest, ZipBombsAndCrowdsAreBounded) {
  JarMaker maker;
  // A nested jar that inflates past the bound for one nested jar.
  const fs::path bombJar = maker.dir() / "bomb.jar";
  // The entry starts with "PK" and goes on with zeros up to 40 MiB. Zeros compress extremely well,
  // so the jar on disk stays small while the nested one inflates past the default bound.
  writeBigEntryJar(
      bombJar,
      {{"fabric.mod.json", modJson("bomb", {{"jars", {{{"file", "META-INF/jars/b.jar"}}}}})}},
      "META-INF/jars/b.jar", "PK", '\0', 40 << 20);
  ModFacts bomb = readModFacts(bombJar);
  // The bound for one nested jar is noted on that jar's facts, so the outer jar's own list stays
  // empty and the nested entry is still present.
  EXPECT_TRUE(bomb.problems.empty());
  ASSERT_EQ(bomb.nested.size(), 1u);
  ASSERT_EQ(bomb.nested[0].facts.problems.size(), 1u);
  EXPECT_EQ(bomb.nested[0].facts.problems[0].kind, ModProblemKind::kTooLarge);

  // Many nested jars together past the bound for the whole file.
  std::vector<ArchiveItem> items;
  Json jars = Json::array();
  for (int i = 0; i < 4; ++i) {
    std::string file = "META-INF/jars/" + std::to_string(i) + ".jar";
    jars.push_back({{"file", file}});
    items.push_back(ArchiveItem::file(file, std::string(1 << 20, 'z')));
  }
  items.push_back(ArchiveItem::file("fabric.mod.json", modJson("crowd", {{"jars", jars}})));
  // Each of the four entries has 1 MiB and is below the 2 MiB allowed for one, but together they
  // make 4 MiB against 3 MiB for the whole file. This bound is noted on the outer jar.
  ModFacts crowd = readModFacts(maker.write("crowd.jar", items),
                                {.maxNestedJar = 2 << 20, .maxInflated = 3 << 20});
  ASSERT_FALSE(crowd.problems.empty());
  EXPECT_EQ(crowd.problems.back().kind, ModProblemKind::kTooLarge);

  // More entries than the reader looks at: counted while listing, never taken from the end
  // record.
  std::vector<ArchiveItem> many;
  // 300 empty entries against a bound of 200. They have no content to inflate, so their number
  // alone is what counts.
  for (int i = 0; i < 300; ++i) many.push_back(ArchiveItem::file("e" + std::to_string(i), ""));
  ModFacts crowded = readModFacts(maker.write("crowded.jar", many), {.maxEntries = 200});
  ASSERT_EQ(crowded.problems.size(), 1u);
  EXPECT_EQ(crowded.problems[0].kind, ModProblemKind::kTooManyEntries);
  ModFacts longName =
      readModFacts(maker.write("long.jar", {ArchiveItem::file(std::string(300, 'n'), "")}),
                   {.maxEntryName = 200});
  ASSERT_EQ(longName.problems.size(), 1u);
  EXPECT_EQ(longName.problems[0].kind, ModProblemKind::kNameTooLong);
}

// Icons are fetched separately, by the path from the metadata. The bytes come back unchanged, and
// a path or content that does not qualify gives an error instead.
TEST(ModFactsTest, IconBytesOnDemand) {
  JarMaker maker;
  const std::string png = testing::pngBytes(16, 16);
  fs::path jar = maker.write(
      "icons.jar",
      {ArchiveItem::file("fabric.mod.json", modJson("icons", {{"icon", "assets/i/icon.png"}})),
       ArchiveItem::file("assets/i/icon.png", png),
       ArchiveItem::file("assets/i/fake.png", "GIF89a not a png"),
       ArchiveItem::file("assets/i/big.png", png + std::string(70 * 1024, '\0')),
       ArchiveItem::file("x.png", png)});
  auto icon = readModIcon(jar, readModFacts(jar).metadata.iconPath);
  ASSERT_TRUE(icon.ok()) << icon.error().message();
  EXPECT_EQ(*icon, png);
  // The refused paths climb out of the jar, start at the root, are empty or name an entry that
  // does not exist. fake.png is no PNG, and big.png is the accepted image with 71,680 zero bytes
  // behind it, so its size is what counts against it.
  for (std::string refused : {"../x.png", "assets/../../x.png", "/x.png", "", "assets/i/fake.png",
                              "assets/i/big.png", "assets/i/none.png"}) {
    EXPECT_FALSE(readModIcon(jar, refused).ok()) << refused;
  }
  // The same entry that "../x.png" and "/x.png" seem to point at is readable under its plain name,
  // so those were refused for the form of the path.
  EXPECT_TRUE(readModIcon(jar, "x.png").ok());
}

// The list joins fixed entries with what the loader's jar declares: its version, the names it
// provides and the mods nested in it. Order matters, as whole vectors are compared.
TEST(ModFactsTest, BuiltinModsComeFromTheLoaderJar) {
  JarMaker maker;
  std::string mixinExtras = maker.bytes({ArchiveItem::file(
      "fabric.mod.json", R"({"schemaVersion":1,"id":"mixinextras","version":"0.5.0"})")});
  fs::path loader =
      maker.write("fabric-loader-0.18.0.jar",
                  {ArchiveItem::file(
                       "fabric.mod.json",
                       R"({"schemaVersion":1,"id":"fabricloader","version":"0.18.0",)"
                       R"("provides":["fabric-loader"],"jars":[{"file":"META-INF/jars/mx.jar"}]})"),
                   ArchiveItem::file("META-INF/jars/mx.jar", mixinExtras)});
  EXPECT_EQ(builtinMods(loader), (std::vector<BuiltinMod>{{"minecraft", "1.21.4"},
                                                          {"fabricloader", "0.18.0"},
                                                          {"java", "21"},
                                                          {"fabric-loader", "0.18.0"},
                                                          {"mixinextras", "0.5.0"}}));
  // A loader jar that is not there must not empty the list. Three entries are left, against five
  // with the provided name and the nested mod.
  EXPECT_EQ(builtinMods(maker.dir() / "missing.jar").size(), 3u);
}

// fabric.mod.json text with schema 1, id "mod", version "1.0", then `rest` (",..." members).
std::string v1(const std::string& rest) {
  // The text is joined by hand and not checked, so cases can hold what a JSON object could not:
  // v1(",") ends in a trailing comma, and a repeated key stays in the text twice.
  return R"({"schemaVersion":1,"id":"mod","version":"1.0")" + rest + "}";
}

// One metadata text with its expected outcome. Without a `problem` the text must be accepted;
// `check` is optional and looks at the parsed fields.
struct MetadataCase {
  std::string name;
  std::string text;
  std::optional<ModProblemKind> problem;
  std::function<void(const ModMetadata&)> check = nullptr;
};

TEST(ModMetadataTest, ReadAsTheLoaderReadsIt) {
  using Deps = std::map<std::string, std::vector<std::string>>;
  // Some rows differ in one detail that matters. Each malformed UTF-8 byte becomes one U+FFFD and
  // the valid characters next to it stay. A repeated "environment" takes the last value, but a
  // repeated "schemaVersion" is an error. A number beyond a double is fine under "custom" and
  // refused as the schema version. The id "minecraft" is reserved, yet accepted for a server-side
  // mod.
  const std::vector<MetadataCase> cases = {
      // Text the loader's reader takes.
      {"raw control characters in a string", v1(",\"name\":\"a\x01\t\nb\""), std::nullopt,
       [](const ModMetadata& m) { EXPECT_EQ(m.name, "a\x01\t\nb"); }},
      {"malformed UTF-8 read as U+FFFD", v1(",\"name\":\"x\xC3(y\xFF\""), std::nullopt,
       [](const ModMetadata& m) { EXPECT_EQ(m.name, "x\xEF\xBF\xBD(y\xEF\xBF\xBD"); }},
      {"text after the closing brace", v1("") + " ]] not json {", std::nullopt,
       [](const ModMetadata& m) { EXPECT_EQ(m.id, "mod"); }},
      {"byte order mark", "\xEF\xBB\xBF" + v1(""), std::nullopt},
      {"keywords in any case", v1(R"(,"custom":{"a":TRUE,"b":Null,"c":fAlSe})"), std::nullopt},
      {"a number beyond a double", v1(R"(,"custom":{"a":1e999,"b":-2E+999})"), std::nullopt},
      {"schemaVersion beyond a double", R"({"schemaVersion":1e999,"id":"mod","version":"1"})",
       ModProblemKind::kInvalidMetadata},
      {"escaped quote and line break", v1(",\"name\":\"it\\'s\\\n\""), std::nullopt,
       [](const ModMetadata& m) { EXPECT_EQ(m.name, "it's\n"); }},
      {"lone surrogate", v1(R"(,"name":"\ud800")"), std::nullopt,
       [](const ModMetadata& m) { EXPECT_EQ(m.name, "\xEF\xBF\xBD"); }},
      {"schemaVersion not first",
       R"({"id":"mod","schemaVersion":1,"version":"1.0","environment":"client"})", std::nullopt,
       [](const ModMetadata& m) { EXPECT_EQ(m.environment, ModEnvironment::kClient); }},
      {"schemaVersion 1.0", R"({"schemaVersion":1.0,"id":"mod","version":"1"})", std::nullopt,
       [](const ModMetadata& m) { EXPECT_EQ(m.schemaVersion, 1); }},
      {"\"requires\" in schema 1 is skipped", v1(R"(,"requires":5)"), std::nullopt},
      // Text it refuses.
      {"block comment", R"({"schemaVersion":1,/* c */"id":"mod","version":"1.0"})",
       ModProblemKind::kInvalidJson},
      {"line comment", "{\"schemaVersion\":1, // c\n\"id\":\"mod\",\"version\":\"1.0\"}",
       ModProblemKind::kInvalidJson},
      {"trailing comma in the object", v1(","), ModProblemKind::kInvalidJson},
      {"trailing comma in a list", v1(R"(,"provides":["ab",])"), ModProblemKind::kInvalidJson},
      {"single quotes", R"({'schemaVersion':1,"id":"mod","version":"1.0"})",
       ModProblemKind::kInvalidJson},
      {"unquoted string", v1(R"(,"name":abc)"), ModProblemKind::kInvalidJson},
      {"unknown escape", v1(R"(,"name":"\x")"), ModProblemKind::kInvalidJson},
      {"a list at the root", "[1]", ModProblemKind::kInvalidJson},
      {"empty file", "", ModProblemKind::kInvalidJson},
      // Types the loader checks.
      {"authors as a string", v1(R"(,"authors":"x")"), ModProblemKind::kInvalidMetadata},
      {"null name", v1(R"(,"name":null)"), ModProblemKind::kInvalidMetadata},
      {"null description", v1(R"(,"description":null)"), ModProblemKind::kInvalidMetadata},
      {"a person without a name", v1(R"(,"contributors":[{"email":"a"}])"),
       ModProblemKind::kInvalidMetadata},
      {"provides as a string", v1(R"(,"provides":"ab")"), ModProblemKind::kInvalidMetadata},
      {"environment as a number", v1(R"(,"environment":1)"), ModProblemKind::kInvalidMetadata},
      {"empty icon map", v1(R"(,"icon":{})"), ModProblemKind::kInvalidMetadata},
      {"icon size with a sign", v1(R"(,"icon":{"+64":"a.png"})"), std::nullopt,
       [](const ModMetadata& m) { EXPECT_EQ(m.iconPath, "a.png"); }},
      {"nested jar file as a number", v1(R"(,"jars":[{"file":1}])"),
       ModProblemKind::kInvalidMetadata},
      {"nested jar as a string", v1(R"(,"jars":["x.jar"])"), ModProblemKind::kInvalidMetadata},
      {"entrypoint without value", v1(R"(,"entrypoints":{"main":[{"adapter":"kotlin"}]})"),
       ModProblemKind::kInvalidMetadata},
      {"mixin config as a number", v1(R"(,"mixins":[{"config":5}])"),
       ModProblemKind::kInvalidMetadata},
      {"mixin entries of other types are skipped", v1(R"(,"mixins":[5,"a.json"])"), std::nullopt},
      {"contact value as a number", v1(R"(,"contact":{"home":1})"),
       ModProblemKind::kInvalidMetadata},
      {"license list of numbers", v1(R"(,"license":[1])"), ModProblemKind::kInvalidMetadata},
      {"custom as a list", v1(R"(,"custom":[])"), ModProblemKind::kInvalidMetadata},
      {"null access widener", v1(R"(,"accessWidener":null)"), ModProblemKind::kInvalidMetadata},
      {"schemaVersion as a string", R"({"schemaVersion":"1","id":"mod","version":"1"})",
       ModProblemKind::kInvalidMetadata},
      {"two schemaVersions", v1(R"(,"schemaVersion":0)"), ModProblemKind::kInvalidMetadata},
      {"predicate as a number", v1(R"(,"depends":{"x":5})"), ModProblemKind::kInvalidMetadata},
      {"schema 0 initializers as a string", R"({"id":"old","version":"1","initializers":"x.Y"})",
       ModProblemKind::kInvalidMetadata},
      {"schema 0 initializer and initializers",
       R"({"id":"old","version":"1","initializer":"a.B","initializers":["c.D"]})",
       ModProblemKind::kInvalidMetadata},
      {"schema 0 author of blanks only", R"({"id":"old","version":"1","authors":["  "]})",
       ModProblemKind::kInvalidMetadata},
      {"schema 0 author name as a number", R"({"id":"old","version":"1","authors":[{"name":1}]})",
       ModProblemKind::kInvalidMetadata},
      {"schema 0 links as a number", R"({"id":"old","version":"1","links":5})",
       ModProblemKind::kInvalidMetadata},
      {"schema 0 mixins as a number", R"({"id":"old","version":"1","mixins":{"client":5}})",
       ModProblemKind::kInvalidMetadata},
      // Errors that were missed.
      {"schema 0 without a version", R"({"id":"old"})", ModProblemKind::kInvalidMetadata},
      {"empty version", R"({"schemaVersion":1,"id":"mod","version":""})",
       ModProblemKind::kInvalidMetadata},
      {"id minecraft", R"({"schemaVersion":1,"id":"minecraft","version":"1"})",
       ModProblemKind::kBadId},
      {"provides java", v1(R"(,"provides":["java"])"), ModProblemKind::kBadId},
      {"schema 0 id java", R"({"id":"java","version":"1"})", ModProblemKind::kBadId},
      {"id minecraft for the server side",
       R"({"schemaVersion":1,"id":"minecraft","version":"1","environment":"server"})",
       std::nullopt},
      {"unparsable predicate in suggests", v1(R"(,"suggests":{"x":">="})"),
       ModProblemKind::kInvalidMetadata},
      {"unparsable predicate in breaks", v1(R"(,"breaks":{"x":["*",">="]})"),
       ModProblemKind::kInvalidMetadata},
      {"unparsable predicate in schema 0 requires",
       R"({"id":"old","version":"1","requires":{"x":">="}})", ModProblemKind::kInvalidMetadata},
      {"schema 0 conflicts are breaks",
       R"({"id":"old","version":"1","conflicts":{"x":"*"},"recommends":{"y":"*"}})", std::nullopt,
       [](const ModMetadata& m) {
         // In the older format "conflicts" fills breaks, so the conflicts field itself stays
         // empty. "recommends" is not taken over at all.
         EXPECT_EQ(m.breaks, (Deps{{"x", {"*"}}}));
         EXPECT_TRUE(m.conflicts.empty());
         EXPECT_TRUE(m.recommends.empty());
       }},
      // Empty predicate lists are kept as such.
      {"empty lists", v1(R"(,"depends":{"x":[]},"breaks":{"y":[]})"), std::nullopt,
       [](const ModMetadata& m) {
         // The key stays with an empty list of predicates, which is different from a dependency
         // that was not declared.
         EXPECT_EQ(m.depends, (Deps{{"x", {}}}));
         EXPECT_EQ(m.breaks, (Deps{{"y", {}}}));
       }},
      // Environment.
      {"environment in capitals", v1(R"(,"environment":"CLIENT")"), std::nullopt,
       [](const ModMetadata& m) { EXPECT_EQ(m.environment, ModEnvironment::kClient); }},
      {"environment mixed case", v1(R"(,"environment":"Server")"), std::nullopt,
       [](const ModMetadata& m) { EXPECT_EQ(m.environment, ModEnvironment::kServer); }},
      {"empty environment", v1(R"(,"environment":"client","environment":"")"), std::nullopt,
       [](const ModMetadata& m) { EXPECT_EQ(m.environment, ModEnvironment::kAny); }},
      {"unknown environment", v1(R"(,"environment":"both")"), ModProblemKind::kInvalidMetadata},
      {"schema 0 unknown side", R"({"id":"old","version":"1","side":"both"})", std::nullopt,
       [](const ModMetadata& m) {
         // The older format accepts an unknown side, treats it as any side and adds a warning.
         // With schema 1 the unknown environment "both" is an error.
         EXPECT_EQ(m.environment, ModEnvironment::kAny);
         ASSERT_EQ(m.warnings.size(), 1u);
         EXPECT_EQ(m.warnings[0].kind, ModProblemKind::kUnknownSide);
       }},
      {"schema 0 server side", R"({"id":"old","version":"1","side":"server"})", std::nullopt,
       [](const ModMetadata& m) {
         EXPECT_EQ(m.environment, ModEnvironment::kServer);
         EXPECT_TRUE(m.warnings.empty());
       }},
  };
  for (const MetadataCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ModMetadata m = parseModMetadata(c.text);
    if (c.problem) {
      // Must be fatal, because the next line reads through the optional. It ends the whole test,
      // so the rows after a failing one are not run.
      ASSERT_TRUE(m.problem.has_value());
      EXPECT_EQ(m.problem->kind, *c.problem) << m.problem->detail;
      EXPECT_FALSE(m.problem->detail.empty());
    } else {
      EXPECT_FALSE(m.problem.has_value()) << m.problem->detail;
    }
    // A row without a check holds an empty function, and calling that would throw.
    if (c.check) c.check(m);
  }
}

// What a "jars" entry names, and whether the loader reads it.
TEST(ModFactsTest, NestedJarsAsTheLoaderFindsThem) {
  // Seven files are declared and two become nested facts. The other five are passed over without a
  // problem: one is absent, one has a valid jar's bytes but the name lib.zip, one is a web page,
  // one has no fabric.mod.json and one is a folder.
  JarMaker maker;
  const std::string good = maker.bytes({ArchiveItem::file("fabric.mod.json", modJson("hidden"))});
  // Schema 1 requires a version, and this metadata has none. It is valid JSON and has a valid id,
  // so the jar is still taken as a mod and refused for its metadata.
  const std::string invalid =
      maker.bytes({ArchiveItem::file("fabric.mod.json", R"({"schemaVersion":1,"id":"broken"})")});
  const std::string plain = maker.bytes({ArchiveItem::file("a/B.class", classBytes(52))});
  Json jars = Json::array();
  for (std::string file :
       {"META-INF/jars/gone.jar", "META-INF/jars/lib.zip", "META-INF/jars/page.jar",
        "META-INF/jars/plain.jar", "META-INF/jars/dir.jar", "META-INF/jars/.hidden.jar",
        "META-INF/jars/broken.jar"}) {
    jars.push_back({{"file", file}});
  }
  const std::vector<ArchiveItem> items = {
      ArchiveItem::file("META-INF/jars/lib.zip", good),
      ArchiveItem::file("META-INF/jars/page.jar", "<html>not a jar</html>"),
      ArchiveItem::file("META-INF/jars/plain.jar", plain),
      ArchiveItem::dir("META-INF/jars/dir.jar/"),
      ArchiveItem::file("META-INF/jars/.hidden.jar", good),
      ArchiveItem::file("META-INF/jars/broken.jar", invalid)};
  // Both calls use the same entries and the same "jars" list. The metadata passed in is the only
  // difference in content, so a different result must come from the environment.
  auto outerWith = [&](const std::string& name, Json extra) {
    std::vector<ArchiveItem> all = items;
    extra["jars"] = jars;
    all.push_back(ArchiveItem::file("fabric.mod.json", modJson("outer", extra)));
    return readModFacts(maker.write(name, all));
  };

  const ModFacts facts = outerWith("client.jar", Json::object());
  EXPECT_TRUE(facts.problems.empty());
  EXPECT_EQ(facts.firstProblem(), nullptr);
  EXPECT_FALSE(facts.partial());
  ASSERT_EQ(facts.nested.size(), 2u);
  // A dot-file name is nothing special inside a jar.
  EXPECT_EQ(facts.nested[0].path, "META-INF/jars/.hidden.jar");
  EXPECT_EQ(facts.nested[0].facts.firstProblem(), nullptr);
  // Invalid metadata of a nested jar is that jar's problem.
  EXPECT_EQ(facts.nested[1].path, "META-INF/jars/broken.jar");
  // The outer jar's firstProblem() is null although this nested one has a problem: refusing
  // problems, unlike bounds, do not show at the outer level.
  ASSERT_NE(facts.nested[1].facts.firstProblem(), nullptr);
  EXPECT_EQ(facts.nested[1].facts.firstProblem()->kind, ModProblemKind::kInvalidMetadata);

  // The loader reads nothing a server-side mod nests.
  const ModFacts server = outerWith("server.jar", {{"environment", "server"}});
  // The same two jars that were found above are not even listed here, and leaving them out is not
  // reported as a problem or a bound.
  EXPECT_TRUE(server.nested.empty());
  EXPECT_EQ(server.firstProblem(), nullptr);
}

// One limit set low enough to be hit, the problem kind it must leave and the id that is still
// known. An empty id means that the bound was reached before the metadata could be read.
struct BoundCase {
  std::string name;
  std::vector<ArchiveItem> items;
  ModReadLimits limits;
  ModProblemKind bound;
  std::string id;  // what is still read
};

// Hitting one of these bounds makes the facts incomplete but does not refuse the jar, and whatever
// was read before or beside the bound is kept.
TEST(ModFactsTest, OurBoundsLeaveWarningsAndWhatWasRead) {
  JarMaker maker;
  // The metadata is the first of 301 entries, so it lies within the first 200 and its id is still
  // found when the listing stops.
  std::vector<ArchiveItem> crowd = {ArchiveItem::file("fabric.mod.json", modJson("crowd"))};
  for (int i = 0; i < 300; ++i) crowd.push_back(ArchiveItem::file("e" + std::to_string(i), ""));
  // Bytes that do not compress: the nested jar is as large inside the jar as inflated.
  std::string noise(4096, '\0');
  // A simple generator with a fixed start gives the same bytes in every run. The first is 0, from
  // x = 1; then x is 1103527590, and shifted right by 16 its low byte is 0xC6. The unsigned
  // product may wrap without harm.
  for (size_t i = 0, x = 1; i < noise.size(); ++i, x = x * 1103515245 + 12345) {
    noise[i] = static_cast<char>(x >> 16);
  }
  // With 4096 bytes of such padding the jar is certain to exceed the bounds of 1024 used below, in
  // its stored form as well as inflated.
  const std::string inner = maker.bytes(
      {ArchiveItem::file("fabric.mod.json", modJson("inner")), ArchiveItem::file("pad", noise)});
  const Json nests = {{"jars", {{{"file", "n.jar"}}}}};
  // A zip needs at least 46 bytes per entry in its central directory, so 301 entries take 13,846
  // or more and exceed 4096. That stops the reading before any entry is known, hence the empty id.
  // An overlong name costs just its own entry, and a depth of 0 leaves even the first nested jar
  // unopened.
  const std::vector<BoundCase> cases = {
      {"entries", crowd, {.maxEntries = 200}, ModProblemKind::kTooManyEntries, "crowd"},
      {"central directory bytes",
       crowd,
       {.maxCentralDirectory = 4096},
       ModProblemKind::kTooManyEntries,
       ""},
      {"entry name",
       {ArchiveItem::file(std::string(300, 'n'), ""),
        ArchiveItem::file("fabric.mod.json", modJson("named"))},
       {.maxEntryName = 200},
       ModProblemKind::kNameTooLong,
       "named"},
      {"metadata size",
       {ArchiveItem::file("fabric.mod.json", modJson("big"))},
       {.maxMetadata = 10},
       ModProblemKind::kMetadataTooLarge,
       ""},
      {"nesting depth",
       {ArchiveItem::file("fabric.mod.json", modJson("deep", nests)),
        ArchiveItem::file("n.jar", inner)},
       {.maxDepth = 0},
       ModProblemKind::kTooDeep,
       "deep"},
      {"inflated bytes",
       {ArchiveItem::file("fabric.mod.json", modJson("greedy", nests)),
        ArchiveItem::file("n.jar", inner)},
       {.maxInflated = 1024},
       ModProblemKind::kTooLarge,
       "greedy"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const BoundCase& c = cases[i];
    SCOPED_TRACE(c.name);
    const ModFacts facts = readModFacts(maker.write(std::to_string(i) + ".jar", c.items), c.limits);
    EXPECT_TRUE(facts.zip);
    EXPECT_EQ(facts.firstProblem(), nullptr) << facts.firstProblem()->detail;
    EXPECT_TRUE(facts.partial());
    EXPECT_FALSE(facts.readFailed());
    ASSERT_FALSE(facts.problems.empty());
    // The last problem in the list is the one compared, so the bound under test has to be the
    // latest one recorded.
    EXPECT_EQ(facts.problems.back().kind, c.bound) << facts.problems.back().detail;
    EXPECT_EQ(facts.metadata.id, c.id);
  }

  // One nested jar past its bound: the nested facts say so, the jar's own are whole.
  const ModFacts nested = readModFacts(
      maker.write("nested.jar", {ArchiveItem::file("fabric.mod.json", modJson("holder", nests)),
                                 ArchiveItem::file("n.jar", inner)}),
      {.maxNestedJar = 1024});
  // Unlike the bound on all inflated bytes, which the table expects on the outer jar, this one is
  // noted on the nested facts. The outer jar still counts as partial, because partial() covers
  // what it nests.
  EXPECT_TRUE(nested.problems.empty());
  ASSERT_EQ(nested.nested.size(), 1u);
  ASSERT_EQ(nested.nested[0].facts.problems.size(), 1u);
  EXPECT_EQ(nested.nested[0].facts.problems[0].kind, ModProblemKind::kTooLarge);
  EXPECT_TRUE(nested.partial());
  EXPECT_EQ(nested.firstProblem(), nullptr);
}

}  // namespace
}  // namespace velmor::meta
