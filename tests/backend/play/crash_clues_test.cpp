#include "backend/play/crash_clues.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/files.h"
#include "tests/support/temp_dir.h"

namespace velmor::backend {
namespace {

using Kind = CrashClue::Kind;

struct Expected {
  std::string modId;
  Kind kind;
};

struct ClueCase {
  const char* name;
  std::string log;
  std::string report;
  std::vector<Expected> clues;
};

// One fixture per kind of evidence, shaped like what the game and its loader write.
const ClueCase kClueCases[] = {
    {"the loader's incompatibility report",
     "[12:00:01] [main/INFO]: Loading 42 mods\n"
     "[12:00:02] [main/ERROR]: Incompatible mods found!\n"
     "net.fabricmc.loader.impl.FormattedException: Some of your mods are incompatible\n"
     "\t - Mod 'Sodium Extra' (sodium-extra) 0.5.4 requires any version of sodium, which is "
     "missing!\n"
     "\t - Mod 'Iris' (iris) 1.8.0 requires version 0.6.x of sodium, but only the wrong version "
     "is present: 0.5.11!\n",
     "",
     {{"iris", Kind::kLoaderReport}, {"sodium-extra", Kind::kLoaderReport}}},
    {"a fatal mixin failure that names its mod",
     "[main/ERROR]: Mixin apply for mod fancymenu failed fancymenu.mixins.json:MixinScreen from "
     "mod fancymenu -> net.minecraft.class_437: InvalidInjectionException\n"
     "org.spongepowered.asm.mixin.transformer.throwables.MixinTransformerError\n"
     "Caused by: org.spongepowered.asm.mixin.throwables.MixinApplyError: Mixin [fancymenu."
     "mixins.json:MixinScreen from mod fancymenu] from phase [DEFAULT] in config "
     "[fancymenu.mixins.json] FAILED during APPLY\n",
     "",
     {{"fancymenu", Kind::kMixinFailure}}},
    {"a mixin apply message without a fatal error is no evidence",
     "[main/WARN]: Mixin apply for mod lazydfu failed, skipping optional mixin\n",
     "",
     {}},
    {"mixin handlers in the crash report's stack trace",
     "",
     "java.lang.NullPointerException: Cannot invoke \"Object.hashCode()\"\n"
     "\tat net.minecraft.class_310.handler$zbb000$betterhud$onRender(class_310.java:5123)\n"
     "\tat net.minecraft.class_757.redirect$zza012$minimap$draw(class_757.java:77)\n"
     "\tat net.minecraft.class_310.method_1523(class_310.java:1284)\n",
     {{"betterhud", Kind::kStackFrame}, {"minimap", Kind::kStackFrame}}},
    {"a failed entrypoint names its owner, weakly",
     "Could not execute entrypoint stage 'client' due to errors, provided by 'coolmod' at "
     "'com.cool.Client'!\n",
     "",
     {{"coolmod", Kind::kEntrypoint}}},
    {"one id named twice keeps its strongest clue, strongest first",
     "Could not execute entrypoint stage 'main' due to errors, provided by 'minimap'!\n"
     "Incompatible mods found!\n - Mod 'Mini Map' (minimap) 2.0 requires fabric-api\n",
     "\tat a.b.handler$aaa000$minimap$x(b.java:1)\n\tat a.c.handler$aaa001$zoom$y(c.java:1)\n",
     {{"minimap", Kind::kLoaderReport}, {"zoom", Kind::kStackFrame}}},
    {"the game and the loader themselves are never suspects",
     "provided by 'minecraft'\nprovided by 'fabricloader'\n",
     "\tat x.handler$zz0000$mixinextras$y(x.java:1)\n",
     {}},
    {"hostile names are not taken as ids",
     "provided by '<img src=x onerror=alert(1)>'\nprovided by '../../etc'\n"
     "Incompatible mods found!\n - Mod '<b>x</b>' (Bad Id) 1 requires y\n",
     "",
     {}},
};

TEST(CrashClues, EachKindOfEvidenceNamesTheMod) {
  for (const ClueCase& c : kClueCases) {
    SCOPED_TRACE(c.name);
    const auto clues = findCrashClues(c.log, c.report);
    ASSERT_EQ(clues.size(), c.clues.size());
    for (size_t i = 0; i < clues.size(); ++i) {
      EXPECT_EQ(clues[i].modId, c.clues[i].modId);
      EXPECT_EQ(clues[i].kind, c.clues[i].kind);
      EXPECT_FALSE(clues[i].reason.empty());
    }
  }
}

TEST(CrashClues, TheLoaderReportSaysWhatTheModNeeds) {
  const auto clues = findCrashClues(
      "Incompatible mods found!\n - Mod 'Iris' (iris) 1.8.0 requires version 0.6.x of sodium\n",
      "");
  ASSERT_EQ(clues.size(), 1u);
  EXPECT_NE(clues[0].reason.find("Iris 1.8.0 requires version 0.6.x of sodium"), std::string::npos)
      << clues[0].reason;
}

// A log of any size is read from its end: the evidence of the last run is there.
TEST(CrashClues, OnlyTheEndOfAHugeLogIsRead) {
  testing::TempDir dir;
  const auto log = dir / "latest.log";
  {
    std::string filler(1024 * 1024, 'x');
    for (auto& c : filler) c = (&c - filler.data()) % 100 == 99 ? '\n' : 'x';
    std::ofstream out(log, std::ios::binary);
    out << "provided by 'oldrun'\n";
    for (int i = 0; i < 100; ++i) out << filler;
    out << "Could not execute entrypoint stage 'client' due to errors, provided by 'lastrun'!\n";
  }
  const auto tail = base::readFileTail(log, kCrashLogTail);
  ASSERT_TRUE(tail.ok());
  EXPECT_EQ(tail->size(), kCrashLogTail);
  const auto clues = findCrashClues(*tail, "");
  ASSERT_EQ(clues.size(), 1u);
  EXPECT_EQ(clues[0].modId, "lastrun");
  EXPECT_FALSE(base::readFileTail(dir / "missing.log", kCrashLogTail).ok());
  EXPECT_FALSE(base::readFileTail(dir.path(), kCrashLogTail).ok());
}

}  // namespace
}  // namespace velmor::backend
