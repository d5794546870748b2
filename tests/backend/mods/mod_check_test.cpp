/*
 * Runs checkOwnMods, loadedMods and serverModFindings over mod sets built in memory and compares
 * what they return with expected values. Small builders make a ModJar either from fabric.mod.json
 * text, through meta::parseModMetadata, or by setting fact flags by hand, and the wrapping
 * builders copy the jar they get, so they can be stacked. The jars then go into a ModSet beside
 * the built-in ids and, usually, a loader jar. Issues are compared by position, and messages by a
 * Turkish phrase, so a change of order or wording in the checker has to be followed in the tables
 * here.
 */
#include "backend/mods/mod_check.h"

#include <gtest/gtest.h>

#include "internal/meta/fabric/mod_metadata.h"

namespace velmor::backend {
namespace {

using meta::ModProblemKind;

// A jar's facts as the reader gives them, from its fabric.mod.json text.
ModJar fabricJar(const std::string& fileName, const std::string& json, int classMajor = 65) {
  ModJar jar{fileName, {}};
  jar.facts.zip = true;
  jar.facts.fabricMod = true;
  // Whatever the parser returns is stored without a look at whether it succeeded, so bad text
  // still gives a jar marked as a Fabric mod. The rows on broken metadata depend on that.
  jar.facts.metadata = meta::parseModMetadata(json);
  // A class file's major version is the Java version plus 44: the default 65 is Java 21, the same
  // as in kBuiltin, and the 69 of the j25.jar row is Java 25, which is too new.
  jar.facts.classMajor = classMajor;
  return jar;
}

// `extra` is pasted in after the name and before the closing brace, so it has to start with a
// comma and hold complete members. The file name comes from the id: two versions of one id both
// get "id.jar" until named() or fabricJar() tells them apart.
ModJar mod(const std::string& id, const std::string& version, const std::string& extra = "") {
  return fabricJar(id + ".jar", R"({"schemaVersion": 1, "id": ")" + id + R"(", "version": ")" +
                                    version + R"(", "name": "Mod )" + id + "\"" + extra + "}");
}

// Changes the file name alone; the id in the metadata stays. An inner jar must be renamed before
// it goes into nesting(), which builds the entry's path from the name.
ModJar named(ModJar jar, const std::string& fileName) {
  jar.fileName = fileName;
  return jar;
}

// `outer` carrying `inner` as a nested jar (its "jars" entry is not needed by the check).
ModJar nesting(ModJar outer, const ModJar& inner) {
  // Only the facts of `inner` are kept, with its file name living on in the path. Jars nested in
  // `inner` come along, since they are part of its facts.
  outer.facts.nested.push_back({"META-INF/jars/" + inner.fileName, inner.facts});
  return outer;
}

// Loader 0.18.0 as installed: its own jar, with MixinExtras 0.5.0 inside.
ModJar loaderJar() {
  // The loader's id and version come from this metadata, not from kBuiltin, so a mod asking for
  // fabricloader >=0.19.0 is measured against 0.18.0. The jar inside answers a need for
  // mixinextras >=0.4 with no mod installed, but not one for >=0.5.1.
  return nesting(fabricJar("fabric-loader-0.18.0.jar",
                           R"({"schemaVersion":1,"id":"fabricloader","version":"0.18.0",
                               "name":"Fabric Loader","provides":["fabric-loader"]})"),
                 mod("mixinextras", "0.5.0"));
}

// The loader is left out on purpose of the check: a set without a loader jar has to add a
// "fabricloader" entry itself, as the first-start test does.
const std::vector<meta::BuiltinMod> kBuiltin = {{"minecraft", "1.21.4"}, {"java", "21"}};

// Adds to the problems and leaves the other facts alone, so metadata parsed earlier is still there
// to be checked. For a problem inside a nested jar, wrap the inner jar first and nest the result,
// as the "bomb" jar does.
ModJar withProblem(ModJar jar, ModProblemKind kind) {
  // No row expects this text in a message.
  jar.facts.problems.push_back({kind, "detail"});
  return jar;
}
// With every fact at its default the jar counts as no zip, which is an error. The locked.jar row
// starts from the same empty facts but adds kReadFailed, and then a warning is expected instead.
ModJar notZip() {
  return ModJar{"page.jar", {}};
}
// fabricMod stays unset, so the jar is known by its Forge flag alone and gets a warning, not an
// error about its metadata.
ModJar forge() {
  ModJar jar{"forgemod.jar", {}};
  jar.facts.zip = true;
  jar.facts.forgeMod = true;
  return jar;
}
// Serves in two ways: at top level it earns a warning, while nested in a mod it must raise
// nothing.
ModJar pack() {
  ModJar jar{"pack.jar", {}};
  jar.facts.zip = true;
  jar.facts.resourcePack = true;
  return jar;
}
// The text stops where the id's value should be, so it cannot parse. As fabricJar still sets
// fabricMod, the expected error is about fabric.mod.json and not about the kind of file.
ModJar brokenJson() {
  return fabricJar("broken.jar", "{\"schemaVersion\": 1, \"id\": ");
}

// File name and level must match exactly, the phrase only has to occur somewhere in the message.
// An empty phrase would match any message.
struct ExpectedIssue {
  std::string fileName;
  std::string level;
  std::string phrase;  // part of the message
};

struct CheckCase {
  const char* name;
  // Jar order carries meaning: issues are expected in this order, and when two mods clash the
  // later one is named.
  std::vector<ModJar> own;
  // These can meet needs or cause clashes, but an expected issue names an own jar, not one of
  // these.
  std::vector<ModJar> server;
  // With the server's mods synced before: the check before the downloads says the same.
  std::vector<ExpectedIssue> issues;
};

// Gives one line per issue for failure output, so a wrong count shows which issue is extra or
// absent.
std::string listed(const std::vector<ModIssue>& issues) {
  std::string all;
  for (const auto& i : issues) all += i.fileName + " " + i.level + ": " + i.message + "\n";
  return all;
}

void expectIssues(const std::vector<ModIssue>& issues, const std::vector<ExpectedIssue>& expected) {
  // A failed ASSERT returns from this function only. That keeps the loop from reading past the end
  // of `expected`, while the caller goes on to its next case.
  ASSERT_EQ(issues.size(), expected.size()) << listed(issues);
  for (size_t k = 0; k < issues.size(); ++k) {
    EXPECT_EQ(issues[k].fileName, expected[k].fileName) << listed(issues);
    EXPECT_EQ(issues[k].level, expected[k].level) << issues[k].message;
    EXPECT_NE(issues[k].message.find(expected[k].phrase), std::string::npos) << issues[k].message;
  }
}

// Each row runs with Minecraft 1.21.4, Java 21 and loader 0.18.0; an empty issue list demands
// silence. The rows on "lib" show that copies are chosen for the set as a whole. With 1.0 nested
// in amod and 2.0 in bmod, cmod's "<2" is met by taking 1.0, so nothing is reported. Add dmod's
// ">=2" and no single copy serves both: 1.0 stays and dmod, the later mod, gets the error. A new
// row must list its issues by jar order, with a jar's errors ahead of its warnings.
const std::vector<CheckCase> kCheckCases = {
    {"a clean mod", {mod("zoom", "1.0", R"(, "depends": {"minecraft": "1.21.x"})")}, {}, {}},
    {"no zip at all: nothing loads", {notZip()}, {}, {{"page.jar", "error", "zip arşivi değil"}}},
    {"broken metadata", {brokenJson()}, {}, {{"broken.jar", "error", "fabric.mod.json"}}},
    {"an id with path characters",
     {fabricJar("evil.jar", R"({"schemaVersion": 1, "id": "../evil", "version": "1"})")},
     {},
     {{"evil.jar", "error", "geçersiz"}}},
    {"a nested jar with invalid metadata",
     {nesting(mod("outer", "1"), fabricJar("inner.jar", R"({"schemaVersion":1,"id":"X"})"))},
     {},
     {{"outer.jar", "error", "geçersiz"}}},
    {"a nested entry that is no mod is passed by", {nesting(mod("outer", "1"), pack())}, {}, {}},
    {"made for another game version",
     {mod("old", "2.0", R"(, "depends": {"minecraft": ">=1.20 <1.21"})")},
     {},
     {{"old.jar", "error", "Minecraft >=1.20 <1.21 için yapılmış; burada Minecraft 1.21.4"}}},
    {"a newer loader needed, told by the loader jar's version",
     {mod("new", "1", R"(, "depends": {"fabricloader": ">=0.19.0"})")},
     {},
     {{"new.jar", "error", "Fabric Loader >=0.19.0 için yapılmış; burada Fabric Loader 0.18.0"}}},
    {"classes for a newer Java",
     {fabricJar("j25.jar", R"({"schemaVersion":1,"id":"javamod","version":"1"})", 69)},
     {},
     {{"j25.jar", "error", "Java 25"}}},
    {"a missing library mod",
     {mod("extra", "1", R"(, "depends": {"sodium": ">=0.6"})")},
     {},
     {{"extra.jar", "error", "\"sodium\" modu yüklü değil"}}},
    {"a library mod the server brings",
     {mod("extra", "1", R"(, "depends": {"sodium": ">=0.6"})")},
     {mod("sodium", "0.6.5")},
     {}},
    {"the server's library at the wrong version",
     {mod("extra", "1", R"(, "depends": {"sodium": "~0.5"})")},
     {mod("sodium", "0.6.5")},
     {{"extra.jar", "error", "~0.5 sürümünü istiyor; yüklü olan 0.6.5"}}},
    {"a dependency provided under another id",
     {mod("extra", "1", R"(, "depends": {"fabric-api-base": "*"})")},
     {mod("fabric-api", "0.114.0", R"(, "provides": ["fabric-api-base"])")},
     {}},
    {"MixinExtras of the loader jar",
     {mod("mixinuser", "1", R"(, "depends": {"mixinextras": ">=0.4"})")},
     {},
     {}},
    {"a newer MixinExtras than the loader's, missing",
     {mod("mixinuser", "1", R"(, "depends": {"mixinextras": ">=0.5.1"})")},
     {},
     {{"mixinuser.jar", "error", ">=0.5.1 sürümünü istiyor; yüklü olan 0.5.0"}}},
    {"a newer MixinExtras bundled: the higher nested version loads",
     {nesting(mod("mixinuser", "1", R"(, "depends": {"mixinextras": ">=0.5.1"})"),
              mod("mixinextras", "0.5.1"))},
     {},
     {}},
    {"a newer MixinExtras added as a mod of its own: a top-level jar loads first",
     {mod("mixinextras", "0.5.1"),
      mod("mixinuser", "1", R"(, "depends": {"mixinextras": ">=0.5.1"})")},
     {},
     {}},
    {"a dependency met by a jar nested in another",
     {mod("user", "1", R"(, "depends": {"lib": ">=2"})"),
      nesting(mod("bundle", "1"), mod("lib", "2.1"))},
     {},
     {}},
    {"a choice only the whole set decides: the older nested copy serves",
     {nesting(mod("amod", "1"), mod("lib", "1.0")), nesting(mod("bmod", "1"), mod("lib", "2.0")),
      mod("cmod", "1", R"(, "depends": {"lib": "<2"})")},
     {},
     {}},
    {"needs no choice can meet: the later mod is named with the copy that loads",
     {nesting(mod("amod", "1"), mod("lib", "1.0")), nesting(mod("bmod", "1"), mod("lib", "2.0")),
      mod("cmod", "1", R"(, "depends": {"lib": "<2"})"),
      mod("dmod", "1", R"(, "depends": {"lib": ">=2"})")},
     {},
     {{"dmod.jar", "error", "\"lib\" modunun >=2 sürümünü istiyor; yüklü olan 1.0"}}},
    {"a top-level copy the loader leaves out for a bundled one: the message names it",
     {named(mod("lib", "1.0"), "lib-1.jar"), nesting(mod("bundle", "1"), mod("lib", "2.0")),
      mod("user", "1", R"(, "depends": {"lib": ">=2"})")},
     {},
     {{"lib-1.jar", "warning", "yalnızca bundle.jar içindeki kopyayı kullanır"}}},
    {"two own copies: the newer one is used",
     {fabricJar("zoom-1.jar", R"({"schemaVersion":1,"id":"zoom","version":"1.0.0"})"),
      fabricJar("zoom-2.jar", R"({"schemaVersion":1,"id":"zoom","version":"2.0.0"})")},
     {},
     {{"zoom-1.jar", "warning", "yalnızca zoom-2.jar dosyasını kullanır"}}},
    {"breaks among own mods: the later one is named, with the one that breaks it",
     {mod("alpha", "1", R"(, "breaks": {"beta": "*"})"), mod("beta", "2")},
     {},
     {{"beta.jar", "error", "\"Mod alpha\", \"Mod beta\" (2) ile birlikte çalışmaz"}}},
    {"breaks against a server mod",
     {mod("alpha", "1", R"(, "breaks": {"sodium": "<1"})")},
     {mod("sodium", "0.6.5")},
     {{"alpha.jar", "error", "Bu modu kapatın"}}},
    {"a server mod that breaks an own one",
     {mod("beta", "2")},
     {mod("sodium", "0.6.5", R"(, "breaks": {"beta": ">=2"})")},
     {{"beta.jar", "error", "Sunucunun \"Mod sodium\" modu, \"Mod beta\" (2)"}}},
    {"breaks that does not match the version present",
     {mod("alpha", "1", R"(, "breaks": {"sodium": ">=1"})")},
     {mod("sodium", "0.6.5")},
     {}},
    {"a breaks on a copy the loader can leave out",
     {mod("alpha", "1", R"(, "breaks": {"lib": "<2"})"),
      nesting(mod("bundle", "1"), mod("lib", "1.0"))},
     {},
     {}},
    {"an empty list: a depends never met, a breaks that never applies",
     {mod("alpha", "1", R"(, "depends": {"sodium": []}, "breaks": {"lithium": []})")},
     {mod("sodium", "0.6.5"), mod("lithium", "0.14")},
     {{"alpha.jar", "error", "\"sodium\" modu için boş bir sürüm listesi"}}},
    {"recommends and conflicts only warn",
     {mod("alpha", "1", R"(, "recommends": {"modmenu": "*"}, "conflicts": {"sodium": "*"})")},
     {mod("sodium", "0.6.5")},
     {{"alpha.jar", "warning", "öneriyor"}, {"alpha.jar", "warning", "sorun çıkarabilir"}}},
    {"a copy of a server mod, even a newer one",
     {mod("sodium", "0.7.0")},
     {mod("sodium", "0.6.5")},
     {{"sodium.jar", "error", "sunucunun modunun yerine geçer"}}},
    {"a server mod's alias",
     {mod("indium", "1.0", R"(, "provides": ["sodium"])")},
     {mod("sodium", "0.6.5")},
     {{"indium.jar", "error", "(sodium); bu kopya sunucunun modunun yerine geçer"}}},
    {"a mod for the server side is verified, then counts for nothing",
     {nesting(nesting(mod("srv", "1",
                          R"(, "environment": "server", "depends": {"ghost": "*"},
                              "breaks": {"minecraft": "*"})"),
                      mod("lib", "1.0")),
              fabricJar("bad.jar", R"({"schemaVersion":1,"id":"X"})")),
      mod("user", "1", R"(, "depends": {"srv": "*", "lib": "*"})")},
     {},
     {{"srv.jar", "warning", "yalnızca sunucu için"},
      {"user.jar", "error", "\"lib\" modu yüklü değil"},
      {"user.jar", "warning", "\"srv\" modunu istiyor; o mod yalnızca sunucu için"}}},
    {"a broken mod for the server side still stops the start",
     {fabricJar("srv.jar",
                R"({"schemaVersion":1,"id":"Srv","version":"1","environment":"server"})")},
     {},
     {{"srv.jar", "error", "geçersiz"}}},
    {"files whose name begins with a dot count for nothing",
     {named(notZip(), "._page.jar"), mod("user", "1", R"(, "depends": {"lib": "*"})")},
     {named(mod("lib", "1"), ".lib.jar")},
     {{"._page.jar", "warning", "nokta ile başlıyor"},
      {"user.jar", "error", "\"lib\" modu yüklü değil"}}},
    {"a Forge mod and a resource pack only warn",
     {forge(), pack()},
     {},
     {{"forgemod.jar", "warning", "Forge modu"}, {"pack.jar", "warning", "kaynak paketi"}}},
    {"a jar read in part warns and what was read is still checked",
     {withProblem(mod("big", "1", R"(, "depends": {"minecraft": "1.20.x"})"),
                  ModProblemKind::kTooManyEntries)},
     {},
     {{"big.jar", "error", "Minecraft 1.20.x"},
      {"big.jar", "warning",
       "Bu mod tam olarak denetlenemedi (çok büyük ya da iç içe); oyun yine de yüklemeyi "
       "deneyecek."}}},
    {"each bound of the reader only warns",
     {withProblem(named(mod("deep", "1"), "deep.jar"), ModProblemKind::kTooDeep),
      withProblem(named(mod("long", "1"), "long.jar"), ModProblemKind::kNameTooLong),
      nesting(mod("outer", "1"), withProblem(mod("bomb", "1"), ModProblemKind::kTooLarge)),
      withProblem(ModJar{"meta.jar", {true, true}}, ModProblemKind::kMetadataTooLarge)},
     {},
     {{"deep.jar", "warning", "tam olarak denetlenemedi"},
      {"long.jar", "warning", "tam olarak denetlenemedi"},
      {"outer.jar", "warning", "tam olarak denetlenemedi"},
      {"meta.jar", "warning", "tam olarak denetlenemedi"}}},
    {"a need the unread part might meet only warns",
     {withProblem(mod("big", "1"), ModProblemKind::kTooLarge),
      mod("user", "1", R"(, "depends": {"lib": "*"})")},
     {},
     {{"big.jar", "warning", "tam olarak denetlenemedi"},
      {"user.jar", "warning", "tam okunamayan bir modun içinde olabilir"}}},
    {"a file that could not be read is not given to the game",
     {withProblem(ModJar{"locked.jar", {}}, ModProblemKind::kReadFailed),
      mod("user", "1", R"(, "depends": {"locked": "*"})")},
     {},
     {{"locked.jar", "warning", "okunamadı; oyun bu dosyayı almayacak"},
      {"user.jar", "error", "\"locked\" modu yüklü değil"}}},
};

// Row order is the jars' order; errors of a jar come before its warnings.
TEST(ModCheck, TheSetAsTheLoaderSolvesIt) {
  for (const CheckCase& c : kCheckCases) {
    SCOPED_TRACE(c.name);
    // The fourth value says that the server's mods are already known; the first-start test passes
    // false there. It is why a missing library is an error here and not a warning.
    ModSet set{c.own, c.server, kBuiltin, true, loaderJar()};
    // A jar that sorts first is listed first: the rows list them by file name.
    for (const auto stage : {ModCheckStage::kComplete, ModCheckStage::kBeforeDownloads}) {
      SCOPED_TRACE(stage == ModCheckStage::kComplete ? "complete" : "before downloads");
      // Both stages are held to the same list, so a case whose outcome differs between them
      // belongs in the first-start test.
      expectIssues(checkOwnMods(set, stage), c.issues);
    }
  }
}

// On a first start only what no download can change is said before the downloads, and a
// missing library only warns until the server's mods are known.
TEST(ModCheck, AFirstStartDecidesNeedsAfterTheSync) {
  struct FirstStartCase {
    const char* name;
    std::vector<ModJar> own;
    // Empty means the check must stay silent for now, because the server's mods could still meet
    // the need.
    std::vector<ExpectedIssue> beforeDownloads;
    // The set gains no server mods between the stages, so an unmet need is still unmet here and
    // shows up as a warning.
    std::vector<ExpectedIssue> complete;
  };
  // The first two cases wait for the sync. The other three are settled at once: the game and
  // loader versions are fixed, and two own mods that clash do so whatever the server brings.
  const std::vector<FirstStartCase> cases = {
      {"a missing library",
       {mod("extra", "1", R"(, "depends": {"sodium": "*"})")},
       {},
       {{"extra.jar", "warning", "ilk başlatmada"}}},
      {"a newer MixinExtras: the server may bring it",
       {mod("mixinuser", "1", R"(, "depends": {"mixinextras": ">=0.5.1"})")},
       {},
       {{"mixinuser.jar", "warning", "ilk başlatmada"}}},
      {"another game version",
       {mod("old", "1", R"(, "depends": {"minecraft": "1.20.x"})")},
       {{"old.jar", "error", "Minecraft 1.20.x"}},
       {{"old.jar", "error", "Minecraft 1.20.x"}}},
      {"another loader",
       {mod("new", "1", R"(, "depends": {"fabricloader": ">=0.19"})")},
       {{"new.jar", "error", "Fabric Loader >=0.19"}},
       {{"new.jar", "error", "Fabric Loader >=0.19"}}},
      {"breaks among own mods",
       {mod("alpha", "1", R"(, "breaks": {"beta": "*"})"), mod("beta", "2")},
       {{"beta.jar", "error", "ile birlikte çalışmaz"}},
       {{"beta.jar", "error", "ile birlikte çalışmaz"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The verdicts must not depend on whether the loader jar is on disk yet, so both ways share
    // one set of expected issues.
    for (const bool loaderInstalled : {true, false}) {
      SCOPED_TRACE(loaderInstalled ? "loader jar" : "no loader jar yet");
      // The loader is left at its default, and is filled in below only for the installed case.
      ModSet set{c.own, {}, kBuiltin, false};
      if (loaderInstalled) {
        set.loader = loaderJar();
      } else {
        // Without the jar its version has to come from here, or the need for >=0.19 would have no
        // 0.18.0 to be compared with. MixinExtras is then absent altogether, yet the expected
        // warning is the same as with 0.5.0 inside the loader jar.
        set.builtin.push_back({"fabricloader", "0.18.0"});
      }
      expectIssues(checkOwnMods(set, ModCheckStage::kBeforeDownloads), c.beforeDownloads);
      expectIssues(checkOwnMods(set, ModCheckStage::kComplete), c.complete);
    }
  }
}

// A set whose verdict needs the search to take back a choice: with the bound at zero it is
// not decided, so its needs are judged one by one and only an unmet one warns.
TEST(ModCheck, PastTheSearchBoundNeedsOnlyWarn) {
  // Either copy of lib breaks both copies of m, so "c" (needing both) cannot load; seeing
  // that takes one step back. "d" needs a mod nobody has.
  ModJar bundle = mod("bundle", "1");
  // All four copies go into one bundle. They are renamed because mod() would call both versions
  // "lib.jar", and so give two nested entries the same path.
  bundle = nesting(bundle, named(mod("lib", "2", R"(, "breaks": {"mlib": "*"})"), "lib2.jar"));
  bundle = nesting(bundle, named(mod("lib", "1", R"(, "breaks": {"mlib": "*"})"), "lib1.jar"));
  bundle = nesting(bundle, named(mod("mlib", "2"), "m2.jar"));
  bundle = nesting(bundle, named(mod("mlib", "1"), "m1.jar"));
  // cmod can find a copy of each thing it needs, just not two that go together; dmod's need has no
  // candidate at all. The two reach their verdicts by different ways.
  const ModSet set{{bundle, mod("cmod", "1", R"(, "depends": {"lib": "*", "mlib": "*"})"),
                    mod("dmod", "1", R"(, "depends": {"ghost": "*"})")},
                   {},
                   kBuiltin,
                   true,
                   loaderJar()};
  // With the default bound the search finishes, so both failures are errors: mlib is there but is
  // ruled out by the other mods, and ghost is not installed.
  expectIssues(checkOwnMods(set, ModCheckStage::kComplete),
               {{"cmod.jar", "error", "\"mlib\" modunu (* sürümü) istiyor; o mod diğer modlarla"},
                {"dmod.jar", "error", "\"ghost\" modu yüklü değil"}});
  // The last argument is the search bound. Judged singly, cmod's needs both have a candidate and
  // nothing is said of it; ghost has none, but the undecided set lowers that to a warning.
  expectIssues(checkOwnMods(set, ModCheckStage::kComplete, 0),
               {{"dmod.jar", "warning", "tam denetlenemeyecek kadar karmaşık"}});
}

// An own mod bundling an older copy of a module the server's mod carries: the game loads the
// server's copy (the higher version), and MixinExtras comes from the loader jar.
TEST(ModCheck, LoadedModsNameTheJarThatLoadsEachId) {
  // Both sides carry fabric-api-base one level down, 0.4.1 against 0.4.62, so the version decides
  // and not who owns the jar.
  const ModSet set{{nesting(mod("menu", "1"), mod("fabric-api-base", "0.4.1"))},
                   {nesting(mod("fabric-api", "0.114.0"), mod("fabric-api-base", "0.4.62"))},
                   kBuiltin,
                   true,
                   loaderJar()};
  const auto loaded = loadedMods(set);
  // The entry must exist before at() is used, which would throw for an absent id.
  ASSERT_TRUE(loaded.contains("fabric-api-base"));
  // The name is that of the top-level jar holding the copy, not of the nested jar.
  EXPECT_EQ(loaded.at("fabric-api-base").fileName, "fabric-api.jar");
  EXPECT_FALSE(loaded.at("fabric-api-base").own);
  EXPECT_EQ(loaded.at("menu").fileName, "menu.jar");
  EXPECT_TRUE(loaded.at("menu").own);
  EXPECT_EQ(loaded.at("mixinextras").fileName, "fabric-loader-0.18.0.jar");
  // Minecraft is a built-in entry with no jar behind it, so it has no place in the result.
  EXPECT_FALSE(loaded.contains("minecraft"));

  // Two bundled answers to "lib": the one giving it through an alias has the higher version,
  // so the loader's preference moves it first.
  const ModSet aliased{{nesting(mod("packa", "1"), mod("lib", "1.5")),
                        nesting(mod("packb", "1"), mod("xlib", "2.0", R"(, "provides": ["lib"])"))},
                       {},
                       kBuiltin,
                       true,
                       loaderJar()};
  const auto byAlias = loadedMods(aliased);
  ASSERT_TRUE(byAlias.contains("lib"));
  // An alias counts with the version of the mod that provides it: xlib 2.0 answers for "lib" and
  // beats the real lib 1.5.
  EXPECT_EQ(byAlias.at("lib").fileName, "packb.jar");
  EXPECT_EQ(byAlias.at("xlib").fileName, "packb.jar");
}

// Every message names the mod as the player knows it: its name, else its file name.
TEST(ModCheck, MessagesNameTheMod) {
  const ModSet set{{mod("old", "1", R"(, "depends": {"minecraft": "1.20.x"})"), notZip()},
                   {},
                   kBuiltin,
                   true,
                   loaderJar()};
  const auto issues = checkOwnMods(set, ModCheckStage::kComplete);
  ASSERT_EQ(issues.size(), 2u);
  EXPECT_EQ(issues[0].name, "Mod old");
  EXPECT_EQ(issues[0].modId, "old");
  EXPECT_NE(issues[0].message.find("\"Mod old\""), std::string::npos);
  // notZip() has no metadata to take a name or id from, so the file name stands in and the id
  // stays empty.
  EXPECT_EQ(issues[1].name, "page.jar");
  EXPECT_EQ(issues[1].modId, "");
}

// The server's mods are never the player's problems; what is wrong with them goes to the log.
TEST(ModCheck, ServerModsAreOnlyLogged) {
  // The server mod wants 1.20.x while the game is 1.21.4, a mismatch that would be an error for an
  // own mod.
  const ModSet set{{},
                   {mod("srv", "1", R"(, "depends": {"minecraft": "1.20.x"})")},
                   kBuiltin,
                   true,
                   loaderJar()};
  EXPECT_TRUE(checkOwnMods(set, ModCheckStage::kComplete).empty());
  // The same set that gave the player no issues must give one finding here, as plain text that
  // names the jar.
  const auto findings = serverModFindings(set);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_NE(findings[0].find("srv.jar"), std::string::npos);
}

}  // namespace
}  // namespace velmor::backend
