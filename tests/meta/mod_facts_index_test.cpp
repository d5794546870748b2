/*
 * Exercises an on-disk index of facts about mod jars: a jar is looked up by path, read when the
 * index holds nothing current for it, and served from the stored facts otherwise. The tests tell
 * the two apart by jarsRead(), which counts the reads of one index object, and carry facts between
 * runs by calling save() and then load() on the same data folder. The fixture keeps that data
 * folder apart from the folder with the jars. Covered are reuse, the file changes that force a new
 * read, reads that fail, damaged index files and the JSON form of the facts.
 */
#include "internal/meta/fabric/mod_facts_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "base/json.h"
#include "tests/support/archive_builder.h"
#include "tests/support/temp_dir.h"

namespace velmor::meta {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveItem;
using testing::TempDir;

// While it lives, no file can be opened (EMFILE): the limit is the lowest free descriptor.
class NoFreeDescriptors {
 public:
  NoFreeDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    // POSIX open() hands out the lowest unused number, so closing the probe at once leaves exactly
    // that number as the next one to be given.
    const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(lowest);
    rlimit tight = old_;
    // The limit is one above the highest number allowed: if the probe got 5, only 0 to 4 remain
    // and they are taken. Only the soft limit moves, so the destructor may raise it again without
    // privileges.
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    ::setrlimit(RLIMIT_NOFILE, &tight);
  }
  ~NoFreeDescriptors() { ::setrlimit(RLIMIT_NOFILE, &old_); }
  NoFreeDescriptors(const NoFreeDescriptors&) = delete;
  NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

 private:
  rlimit old_{};
};

class ModFactsIndexTest : public ::testing::Test {
 protected:
  fs::path writeJar(const std::string& name, const std::string& id) {
    fs::path path = mods_ / name;
    testing::writeZip(
        path, {ArchiveItem::file("fabric.mod.json",
                                 R"({"schemaVersion":1,"id":")" + id + R"(","version":"1.0"})")});
    return path;
  }
  // Other bytes of the same length under the same modification time: the change time tells.
  static void spoil(const fs::path& jar) {
    // File times move by clock ticks: let one pass so the change time differs.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Both values must be taken before the write, which changes the modification time.
    const auto time = fs::last_write_time(jar);
    const auto size = fs::file_size(jar);
    testing::writeText(jar, std::string(size, 'x'));
    // Putting the modification time back is itself a change to the file's status, so the change
    // time still moves forward.
    fs::last_write_time(jar, time);
  }

  TempDir data_;
  TempDir modsDir_;
  // Initialised from modsDir_, so it has to stay declared after it.
  fs::path mods_ = modsDir_.path();
};

// A second lookup leaves the count at 1. An index loaded from the saved file starts at 0 and stays
// there, which shows that its facts came from the file and not from the jar.
TEST_F(ModFactsIndexTest, AnUnchangedJarIsReadOnce) {
  fs::path jar = writeJar("a.jar", "alpha");
  ModFactsIndex index = ModFactsIndex::load(data_.path());
  ModFacts first = index.lookup(jar);
  EXPECT_EQ(first.metadata.id, "alpha");
  EXPECT_EQ(index.jarsRead(), 1u);
  EXPECT_EQ(index.lookup(jar), first);
  EXPECT_EQ(index.jarsRead(), 1u);

  // Across runs: the stored facts serve a new index.
  ASSERT_TRUE(index.save().ok());
  ModFactsIndex again = ModFactsIndex::load(data_.path());
  EXPECT_EQ(again.lookup(jar), first);
  EXPECT_EQ(again.jarsRead(), 0u);
}

// The count rises by one per changed file: 1 for the first read, 2 spoiled, 3 rewritten, 4 with
// the time moved by five seconds, 5 with the longer id. The spoiled jar is plain 'x' bytes, so a
// false zip proves that its new content was looked at.
TEST_F(ModFactsIndexTest, AChangedTimeOrSizeReadsAgain) {
  fs::path jar = writeJar("b.jar", "beta");
  ModFactsIndex index = ModFactsIndex::load(data_.path());
  ASSERT_EQ(index.lookup(jar).metadata.id, "beta");

  // Same size and modification time, other bytes: the change time differs.
  spoil(jar);
  EXPECT_FALSE(index.lookup(jar).zip);
  EXPECT_EQ(index.jarsRead(), 2u);
  writeJar("b.jar", "beta");
  ASSERT_EQ(index.lookup(jar).metadata.id, "beta");
  EXPECT_EQ(index.jarsRead(), 3u);

  // Same size, another time.
  spoil(jar);
  fs::last_write_time(jar, fs::last_write_time(jar) + std::chrono::seconds(5));
  EXPECT_FALSE(index.lookup(jar).zip);
  EXPECT_EQ(index.jarsRead(), 4u);

  // Another size, the same time.
  const auto time = fs::last_write_time(jar);
  writeJar("b.jar", "beta-longer-id");
  fs::last_write_time(jar, time);
  EXPECT_EQ(index.lookup(jar).metadata.id, "beta-longer-id");
  EXPECT_EQ(index.jarsRead(), 5u);
}

// Failed attempts count as reads but are not stored. For the first index that gives 1 for the
// failure, 2 for the good read, still 2 for the repeat, 3 for the denied read and 4 for the last
// one.
TEST_F(ModFactsIndexTest, AJarThatCouldNotBeReadIsJudgedAfresh) {
  fs::path jar = writeJar("e.jar", "epsilon");
  ModFactsIndex index = ModFactsIndex::load(data_.path());
  ModFacts failed;
  {
    // The inner block ends the limit before save() and the later lookups, which need descriptors
    // of their own.
    NoFreeDescriptors limit;
    failed = index.lookup(jar);
  }
  EXPECT_TRUE(failed.readFailed());
  EXPECT_FALSE(failed.zip);
  EXPECT_EQ(failed.firstProblem(), nullptr);
  EXPECT_FALSE(failed.partial());
  // Not kept: neither in this index nor in the file it writes.
  ASSERT_TRUE(index.save().ok());
  ModFactsIndex fresh = ModFactsIndex::load(data_.path());
  EXPECT_EQ(fresh.lookup(jar).metadata.id, "epsilon");
  EXPECT_EQ(fresh.jarsRead(), 1u);
  EXPECT_EQ(index.lookup(jar).metadata.id, "epsilon");
  EXPECT_EQ(index.jarsRead(), 2u);
  EXPECT_EQ(index.lookup(jar).metadata.id, "epsilon");
  EXPECT_EQ(index.jarsRead(), 2u);

  if (::geteuid() == 0) {
    std::cout << "[ SKIPPED  ] chmod 000 part: root reads every file (EMFILE part ran)\n";
    return;
  }
  // The jar's facts are stored by now. The permission change has to give a visibly later change
  // time, or the lookup would be answered from the index without opening the jar.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  fs::permissions(jar, fs::perms::none);
  ModFacts denied = index.lookup(jar);
  fs::permissions(jar, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(denied.readFailed());
  EXPECT_EQ(denied.firstProblem(), nullptr);
  EXPECT_EQ(index.lookup(jar).metadata.id, "epsilon");
  EXPECT_EQ(index.jarsRead(), 4u);
}

TEST_F(ModFactsIndexTest, ABrokenIndexFileIsAnEmptyIndex) {
  fs::path jar = writeJar("c.jar", "gamma");
  const fs::path file = data_ / std::string(kModIndexFile);
  // Dumping the path as JSON quotes and escapes it, so it can be pasted into the texts below as an
  // object key. The last two texts thus hold a damaged entry for the very jar that is looked up.
  const std::string key = base::Json(jar.lexically_normal().string()).dump();
  for (std::string text : {std::string("{not json"), std::string("[]"), std::string(),
                           std::string(R"({"format":99,"jars":{}})"),
                           R"({"format":3,"jars":{)" + key + R"(:{"size":"big"}}})",
                           R"({"format":3,"jars":{)" + key +
                               R"(:{"facts":{"problems":[{"kind":"no such kind"}]}}}})"}) {
    testing::writeText(file, text);
    ModFactsIndex index = ModFactsIndex::load(data_.path());
    EXPECT_EQ(index.lookup(jar).metadata.id, "gamma") << text;
    EXPECT_EQ(index.jarsRead(), 1u) << text;
    ASSERT_TRUE(index.save().ok());
    EXPECT_TRUE(base::parseJson(testing::readText(file)).ok());
  }
  // Only the jars looked up are written back.
  fs::path other = writeJar("d.jar", "delta");
  // The file left by the loop holds c.jar. This index loads it but is asked only for d.jar, so
  // saving drops the entry for c.jar.
  ModFactsIndex index = ModFactsIndex::load(data_.path());
  index.lookup(other);
  ASSERT_TRUE(index.save().ok());
  auto stored = base::parseJson(testing::readText(file));
  ASSERT_TRUE(stored.ok());
  EXPECT_TRUE((*stored)["jars"].contains(other.lexically_normal().string()));
  EXPECT_FALSE((*stored)["jars"].contains(jar.lexically_normal().string()));
}

// Facts are given values a reader would notice missing, down to a nested jar with a problem of its
// own, so a field lost while writing or reading breaks the equality at the end.
TEST_F(ModFactsIndexTest, TheJsonFormKeepsEveryFact) {
  ModFacts facts;
  facts.zip = facts.fabricMod = facts.forgeMod = facts.neoForgeMod = facts.resourcePack = true;
  facts.metadata.schemaVersion = 1;
  facts.metadata.id = "full";
  facts.metadata.version = "2.0";
  facts.metadata.name = "Full";
  facts.metadata.iconPath = "i.png";
  facts.metadata.environment = ModEnvironment::kServer;
  facts.metadata.provides = {"whole"};
  facts.metadata.jars = {"n.jar"};
  facts.metadata.entrypointClasses = {"a.B"};
  facts.metadata.depends = {{"minecraft", {"1.21.x", ">=1.22"}}};
  facts.metadata.recommends = {{"r", {"*"}}};
  facts.metadata.breaks = {{"b", {"<1"}}};
  facts.metadata.conflicts = {{"c", {"2"}}};
  facts.metadata.problem = ModProblem{ModProblemKind::kBadId, "detail"};
  facts.metadata.warnings = {{ModProblemKind::kUnknownSide, "side"}};
  facts.classMajor = 66;
  facts.classMajorEntry = "a/B.class";
  ModFacts inner;
  inner.problems = {{ModProblemKind::kNotZip, "no zip"}};
  facts.nested = {{"n.jar", inner}};
  facts.problems = {{ModProblemKind::kBoundReached, "b"},
                    {ModProblemKind::kTooDeep, "d"},
                    {ModProblemKind::kReadFailed, "r"}};
  // Going through text, not just the JSON object, also covers what dumping and parsing do to the
  // values.
  const std::string text = base::toJsonText(modFactsToJson(facts));
  EXPECT_EQ(modFactsFromJson(*base::parseJson(text)), facts);
}

}  // namespace
}  // namespace velmor::meta
