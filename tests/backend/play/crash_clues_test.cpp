/*
 * Checks that findCrashClues turns the text of a game log and a crash report into mod ids, each
 * with a kind of evidence and a reason. A table of sample texts drives the main test, which
 * compares the clues by position, so the order of the result is checked as well as its content. A
 * further test looks at the wording of one reason. The last test writes a log of about 100 MiB,
 * takes its end with base::readFileTail and passes that to the same function, the path a real log
 * would take.
 */
#include "backend/play/crash_clues.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/files.h"
#include "tests/support/temp_dir.h"

namespace velmor::backend {
namespace {

using Kind = CrashClue::Kind;

// The part of a clue that a row fixes exactly. The reason text is not listed here, because the
// table test only asks that it is not empty.
struct Expected {
  std::string modId;
  Kind kind;
};

// The log and the report are the two arguments of findCrashClues, and an empty string stands for a
// source with no text. The clues must be listed in the order expected back: the stronger kind
// first, and ids in alphabetical order within one kind. In the first row the log names
// sodium-extra before iris, yet iris is expected first. A row with an empty list demands that
// nothing is found.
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
    {"a failed mixin counts by the fatal error's config, in the log or the report",
     "[main/ERROR]: Mixin apply for mod other-id failed shared.mixins.json:A from mod other-id -> "
     "x: InvalidInjectionException\n",
     "Caused by: org.spongepowered.asm.mixin.throwables.MixinApplyError: Mixin "
     "[shared.mixins.json:B] from phase [DEFAULT] in config [shared.mixins.json] FAILED during "
     "APPLY\n",
     {{"other-id", Kind::kMixinFailure}}},
    {"mixin handlers in the crash report's stack trace",
     "",
     "java.lang.NullPointerException: Cannot invoke \"Object.hashCode()\"\n"
     "\tat net.minecraft.class_310.handler$zbb000$betterhud$onRender(class_310.java:5123)\n"
     "\tat net.minecraft.class_757.redirect$zza012$minimap$draw(class_757.java:77)\n"
     "\tat net.minecraft.class_310.method_1523(class_310.java:1284)\n",
     {{"betterhud", Kind::kStackFrame}, {"minimap", Kind::kStackFrame}}},
    {"every injector's handler prefix, ids with '-' and '_'",
     "",
     "\tat a.b.modify$zza000$aa-modify$x(b.java:1)\n"
     "\tat a.b.args$zza001$ab_args$x(b.java:1)\n"
     "\tat a.b.constant$zza002$ac-constant$x(b.java:1)\n"
     "\tat a.b.localvar$zza003$ad-localvar$x(b.java:1)\n"
     "\tat a.b.wrapOperation$zza004$ae-wrap-operation$x(b.java:1)\n"
     "\tat a.b.modifyExpressionValue$zza005$af-expression$x(b.java:1)\n"
     "\tat a.b.modifyReturnValue$zza006$ag-return$x(b.java:1)\n"
     "\tat a.b.modifyReceiver$zza007$ah-receiver$x(b.java:1)\n"
     "\tat a.b.wrapWithCondition$zza008$ai-condition$x(b.java:1)\n"
     "\tat a.b.wrapMethod$zza009$aj-method$x(b.java:1)\n"
     "\tat a.b.lambda$zza010$ak-lambda$x(b.java:1)\n",
     {{"aa-modify", Kind::kStackFrame},
      {"ab_args", Kind::kStackFrame},
      {"ac-constant", Kind::kStackFrame},
      {"ad-localvar", Kind::kStackFrame},
      {"ae-wrap-operation", Kind::kStackFrame},
      {"af-expression", Kind::kStackFrame},
      {"ag-return", Kind::kStackFrame},
      {"ah-receiver", Kind::kStackFrame},
      {"ai-condition", Kind::kStackFrame},
      {"aj-method", Kind::kStackFrame}}},
    {"names with quotes in the loader's report; where a mod loads from blames nobody",
     "Incompatible mods found!\n"
     "\t - Mod 'Xaero's Minimap' (xaerominimap) 24.6.1 requires version 1.21.5 of minecraft\n"
     "\t - Mod '\"Menu\" (Fabric)' (fancymenu) 3.0 is incompatible with any version of mod "
     "'Iris' (iris), but a matching version is present: 1.8.0!\n"
     "\t\t - Mod 'Iris' (iris) 1.8.0 is being loaded from mods/iris.jar\n",
     "",
     {{"fancymenu", Kind::kLoaderReport}, {"xaerominimap", Kind::kLoaderReport}}},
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

// Rows are independent, since findCrashClues gets all its input through its arguments. A new kind
// of evidence or a new exclusion needs only a new row.
TEST(CrashClues, EachKindOfEvidenceNamesTheMod) {
  for (const ClueCase& c : kClueCases) {
    // Puts the row's name into a failure message, which would otherwise show only an index into
    // the clues.
    SCOPED_TRACE(c.name);
    const auto clues = findCrashClues(c.log, c.report);
    // This has to be an ASSERT: the loop below indexes both lists with the same i, and a shorter
    // expected list would be read past its end.
    ASSERT_EQ(clues.size(), c.clues.size());
    for (size_t i = 0; i < clues.size(); ++i) {
      EXPECT_EQ(clues[i].modId, c.clues[i].modId);
      EXPECT_EQ(clues[i].kind, c.clues[i].kind);
      EXPECT_FALSE(clues[i].reason.empty());
    }
  }
}

// The reason is made from the loader's line but reads as a sentence: the quotes around the name
// and the id in brackets are gone, so 'Iris' (iris) 1.8.0 becomes Iris 1.8.0.
TEST(CrashClues, TheLoaderReportSaysWhatTheModNeeds) {
  const auto clues = findCrashClues(
      "Incompatible mods found!\n - Mod 'Iris' (iris) 1.8.0 requires version 0.6.x of sodium\n",
      "");
  ASSERT_EQ(clues.size(), 1u);
  // Searches for a part of the text, so words before or after the sentence do not break the test.
  EXPECT_NE(clues[0].reason.find("Iris 1.8.0 requires version 0.6.x of sodium"), std::string::npos)
      << clues[0].reason;
}

// A log of any size is read from its end: the evidence of the last run is there.
TEST(CrashClues, OnlyTheEndOfAHugeLogIsRead) {
  testing::TempDir dir;
  const auto log = dir / "latest.log";
  {
    std::string filler(1024 * 1024, 'x');
    // Puts a line break at offsets 99, 199 and so on, which gives lines of 99 characters. One MiB
    // is 1,048,576 bytes, so each copy ends with 76 characters that have no line break after them.
    for (auto& c : filler) c = (&c - filler.data()) % 100 == 99 ? '\n' : 'x';
    std::ofstream out(log, std::ios::binary);
    // The clue at the very start lies some 100 MiB before the end, so it must drop out of the
    // tail.
    out << "provided by 'oldrun'\n";
    for (int i = 0; i < 100; ++i) out << filler;
    // This follows the last 76 filler characters on the same line, so the message must also be
    // found when it does not begin a line.
    out << "Could not execute entrypoint stage 'client' due to errors, provided by 'lastrun'!\n";
  }
  const auto tail = base::readFileTail(log, kCrashLogTail);
  ASSERT_TRUE(tail.ok());
  // The file is larger than the limit, so the tail must fill the limit exactly. A shorter result
  // would mean that evidence was lost.
  EXPECT_EQ(tail->size(), kCrashLogTail);
  const auto clues = findCrashClues(*tail, "");
  // One clue proves both halves: the old run was cut off and the last run was kept.
  ASSERT_EQ(clues.size(), 1u);
  EXPECT_EQ(clues[0].modId, "lastrun");
  // A missing file is an error, not an empty tail, so a caller can tell the two apart.
  EXPECT_FALSE(base::readFileTail(dir / "missing.log", kCrashLogTail).ok());
  // The same holds for a directory, which exists but has no content to read.
  EXPECT_FALSE(base::readFileTail(dir.path(), kCrashLogTail).ok());
}

}  // namespace
}  // namespace velmor::backend
