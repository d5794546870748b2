#include "internal/meta/fabric/version_predicate.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace velmor::meta {
namespace {

// What a row states: about one version (the first column empty), about two versions' order,
// or about a predicate and a version.
enum class Expect {
  kSemantic,  // the version reads as semantic
  kPlain,     // the version is plain text
  kBelow,     // the first column's version sorts below the second's (and not the reverse)
  kSame,      // the two versions are interchangeable
  kMatches,   // the predicate parses and holds for the version
  kMisses,    // the predicate parses and does not hold
  kRefused,   // the loader cannot parse the predicate
};

struct Row {
  std::string_view first;
  std::string_view version;
  Expect expect;
};

constexpr Expect S = Expect::kSemantic;
constexpr Expect P = Expect::kPlain;
constexpr Expect B = Expect::kBelow;
constexpr Expect E = Expect::kSame;
constexpr Expect M = Expect::kMatches;
constexpr Expect N = Expect::kMisses;
constexpr Expect R = Expect::kRefused;

// The rows of the loader's own version parsing tests, then ours.
const Row kRows[] = {
    // Semantic version creation.
    {"", "0.3.5", S},
    {"", "0.3.5-beta.2", S},
    {"", "0.3.5-alpha.6+build.120", S},
    {"", "0.3.5+build.3000", S},
    {"", "0.0.-1", P},
    {"", "0.2147483648.0", P},
    {"", "0.-1.0", P},
    {"", "-1.0.0", P},
    {"", "", P},
    {"", "0.0.a", P},
    {"", "0.a.0", P},
    {"", "a.0.0", P},
    {"", "2.x", P},
    {"", "2.X", P},
    {"", "2.*", P},
    // The same with wildcards allowed, as a predicate reads its version: "x" alone, a number
    // after a wildcard or a prerelease beside one make a plain version, asked for as text.
    {"x", "x", M},
    {"x", "1.0", N},
    {"2.x", "2.4", M},
    {"2.x.x", "2.4.1", M},
    {"2.x.x", "3.0", N},
    {"2.X", "2.0.1", M},
    {"2.*", "2.9", M},
    {"2.x.1", "2.0.1", N},
    {"2.x.1", "2.x.1", M},
    {"2.*.1", "2.5.1", N},
    {"2.*.1", "2.*.1", M},
    {"2.x-alpha.1", "2.0.0-alpha.1", N},
    {"2.x-alpha.1", "2.x-alpha.1", M},
    {"2.*-alpha.1", "2.*-alpha.1", M},
    {"*-alpha.1", "*-alpha.1", M},
    {"*-alpha.1", "1.0-alpha.1", N},
    // Semantic version creation (spec).
    {"", "1.0.0-0.3.7", S},
    {"", "1.0.0-x.7.z.92", S},
    {"", "1.0.0+20130313144700", S},
    {"", "1.0.0-beta+exp.sha.5114f85", S},
    // Comparator range with prereleases.
    {">=0.3.1-beta.2 <0.4.0", "0.3.1-beta.2", M},
    {">=0.3.1-beta.2 <0.4.0", "0.3.1-beta.2.1", M},
    {">=0.3.1-beta.2 <0.4.0", "0.3.1-beta.3", M},
    {">=0.3.1-beta.2 <0.4.0", "0.3.4+build.125", M},
    {">=0.3.1-beta.2 <0.4.0", "0.3.7", M},
    {">=0.3.1-beta.2 <0.4.0", "0.4.0-alpha.1", M},
    {">=0.3.1-beta.2 <0.4.0", "0.3.4-beta.7", M},
    {">=0.3.1-beta.2 <0.4.0", "0.3.1-beta.11", M},
    {">=0.3.1-beta.2 <0.4.0", "0.3.0", N},
    {">=0.3.1-beta.2 <0.4.0", "0.3.1-beta.1", N},
    {">=0.3.1-beta.2 <0.4.0", "0.4.0", N},
    {">=0.3.1-beta.2 <0.4.0-", "0.3.1-beta.2", M},
    {">=0.3.1-beta.2 <0.4.0-", "0.3.1-beta.2.1", M},
    {">=0.3.1-beta.2 <0.4.0-", "0.3.1-beta.3", M},
    {">=0.3.1-beta.2 <0.4.0-", "0.3.4+build.125", M},
    {">=0.3.1-beta.2 <0.4.0-", "0.3.7", M},
    {">=0.3.1-beta.2 <0.4.0-", "0.3.4-beta.7", M},
    {">=0.3.1-beta.2 <0.4.0-", "0.3.1-beta.11", M},
    {">=0.3.1-beta.2 <0.4.0-", "0.3.0", N},
    {">=0.3.1-beta.2 <0.4.0-", "0.3.1-beta.1", N},
    {">=0.3.1-beta.2 <0.4.0-", "0.4.0-alpha.1", N},
    {">=0.3.1-beta.2 <0.4.0-", "0.4.0", N},
    {">=1.4-", "1.4-beta.2", M},
    {">=1.4-", "1.4+build.125", M},
    {">=1.4-", "1.4", M},
    {">=1.4-", "1.4.2", M},
    {">=1.4-", "1.3", N},
    {">=1.4-", "1.3.5", N},
    {">=1.4-", "1.3-alpha.1", N},
    {"<1.4", "1.3", M},
    {"<1.4", "1.3.5", M},
    {"<1.4", "1.3-alpha.1", M},
    {"<1.4", "1.4-beta.2", M},
    {"<1.4", "1.4+build.125", N},
    {"<1.4", "1.4", N},
    {"<1.4-", "1.3", M},
    {"<1.4-", "1.3.5", M},
    {"<1.4-", "1.3-alpha.1", M},
    {"<1.4-", "1.4-beta.2", N},
    {"<1.4-", "1.4+build.125", N},
    {"<1.4-", "1.4", N},
    // Prerelease parts.
    {">=0.3.1-beta.8.d.10", "0.3.1-beta.9", M},
    {">=0.3.1-beta.8.d.10", "0.3.1-beta.11", M},
    {">=0.3.1-beta.8.d.10", "0.3.1-beta.8.e", M},
    {">=0.3.1-beta.8.d.10", "0.3.1-beta.8.d.10", M},
    {">=0.3.1-beta.8.d.10", "0.3.1-beta.9.d.5", M},
    {">=0.3.1-beta.8.d.10", "0.3.1-beta.final", M},
    {">=0.3.1-beta.8.d.10", "0.3.1-beta.-final-", M},
    {">=0.3.1-beta.8.d.10", "0.3.1-beta.7", N},
    {">=0.3.1-beta.8.d.10", "0.3.1-beta.8.d", N},
    {">=0.3.1-beta.8.d.10", "0.3.1-beta.8.a", N},
    {">=0.3.1-beta.8.d.10", "0.3.1-alpha.9", N},
    {">=0.3.1-beta.8.d.10", "0.3.1-beta.8.8", N},
    // x-range: "a.b.x" is ">=a.b.0- <a.(b+1).0-".
    {"1.3.x", "1.3.0", M},
    {"1.3.x", "1.3.0-alpha.1", M},
    {"1.3.x", "1.3.99", M},
    {"1.3.x", "1.4.0", N},
    {"1.3.x", "1.2.9", N},
    {"1.3.x", "1.2.9-rc.6", N},
    {"1.3.x", "1.4.0-alpha.1", N},
    {"1.3.x", "2.0.0", N},
    // Smaller x-range: "a.x" is ">=a.0.0- <(a+1).0.0-".
    {"2.x", "2.0.0", M},
    {"2.x", "2.0.0-alpha.1", M},
    {"2.x", "2.9.0-beta.2", M},
    {"2.x", "2.2.4", M},
    {"2.x", "1.99.99", N},
    {"2.x", "3.0.0", N},
    {"2.x", "3.0.0-alpha.1", N},
    // Tilde ranges: "~a" is ">=a <a[0].(a[1]+1).0-".
    {"~1.2.3", "1.2.3", M},
    {"~1.2.3", "1.2.4", M},
    {"~1.2.3", "1.2.4-alpha.1", M},
    {"~1.2.3", "1.2.2", N},
    {"~1.2.3", "1.2.3-rc.7", N},
    {"~1.2.3", "1.3.0", N},
    {"~1.2.3", "2.2.0", N},
    {"~1.2", "1.2.0", M},
    {"~1.2", "1.2.1-alpha.3", M},
    {"~1.2", "1.2.6", M},
    {"~1.2", "1.1.9", N},
    {"~1.2", "1.3.0", N},
    {"~1.2", "1.2.0-rc.2", N},
    {"~1.2", "1.3.0-alpha.3", N},
    {"~1.2-", "1.2.0", M},
    {"~1.2-", "1.2.1-alpha.3", M},
    {"~1.2-", "1.2.6", M},
    {"~1.2-", "1.2.0-rc.2", M},
    {"~1.2-", "1.1.9", N},
    {"~1.2-", "1.3.0", N},
    {"~1.2-", "1.3.0-alpha.3", N},
    {"~1", "1.0.0", M},
    {"~1", "1.0.4", M},
    {"~1", "0.9.9", N},
    {"~1", "1.1.5", N},
    {"~1", "3.0.5", N},
    {"~1.2.3-beta.2", "1.2.3-beta.2", M},
    {"~1.2.3-beta.2", "1.2.3-beta.2.1", M},
    {"~1.2.3-beta.2", "1.2.3-beta.3", M},
    {"~1.2.3-beta.2", "1.2.3-beta.11", M},
    {"~1.2.3-beta.2", "1.2.3-rc.7", M},
    {"~1.2.3-beta.2", "1.2.3", M},
    {"~1.2.3-beta.2", "1.2.5", M},
    {"~1.2.3-beta.2", "1.2.4-alpha.4", M},
    {"~1.2.3-beta.2", "1.3.0", N},
    {"~1.2.3-beta.2", "1.2.2", N},
    {"~1.2.3-beta.2", "1.2.3-beta.1", N},
    {"~1.2.3-beta.2", "1.2.3-beta.1.9", N},
    {"~1.2.3-beta.2", "1.2.3-alpha.4", N},
    // Caret ranges: "^a" is ">=a <(a[0]+1).0.0-".
    {"^1.2.3", "1.2.3", M},
    {"^1.2.3", "1.2.4", M},
    {"^1.2.3", "1.3.0", M},
    {"^1.2.3", "1.2.4-beta.2", M},
    {"^1.2.3", "1.2.2", N},
    {"^1.2.3", "1.2.3-beta.2", N},
    {"^1.2.3", "2.0.0", N},
    {"^0.2.3", "0.2.3", M},
    {"^0.2.3", "0.2.4", M},
    {"^0.2.3", "0.2.8-beta.2", M},
    {"^0.2.3", "0.3.0", M},
    {"^0.2.3", "0.2.0", N},
    {"^0.2.3", "0.2.3-rc.8", N},
    {"^0.2.3", "1.2.0", N},
    {"^1.2.3-beta.2", "1.2.3-beta.2", M},
    {"^1.2.3-beta.2", "1.2.3-beta.3", M},
    {"^1.2.3-beta.2", "1.2.3-rc.7", M},
    {"^1.2.3-beta.2", "1.2.3", M},
    {"^1.2.3-beta.2", "1.2.5", M},
    {"^1.2.3-beta.2", "1.3.0", M},
    {"^1.2.3-beta.2", "1.2.4-alpha.4", M},
    {"^1.2.3-beta.2", "1.2.2", N},
    {"^1.2.3-beta.2", "2.0.0", N},
    {"^1.2.3-beta.2", "1.2.3-alpha.4", N},
    {"^1", "1.0.0", M},
    {"^1", "1.2.4", M},
    {"^1", "1.99.99", M},
    {"^1", "1.2.4-beta.2", M},
    {"^1", "0.9.6", N},
    {"^1", "1.0.0-rc.5", N},
    {"^1", "2.0.0", N},
    {"^1", "2.0.0-beta.2", N},
    {"^1-", "1.0.0", M},
    {"^1-", "1.0.0-rc.5", M},
    {"^1-", "1.2.4", M},
    {"^1-", "1.99.99", M},
    {"^1-", "1.2.4-beta.2", M},
    {"^1-", "0.9.0", N},
    {"^1-", "0.9.0-rc.5", N},
    {"^1-", "2.0.0", N},
    {"^1-", "2.0.0-beta.2", N},

    // Ours. Anything: no term, "*", blanks.
    {"*", "1.21.4", M},
    {"", "not a version", M},
    {"* *", "not a version", M},
    // Comparisons and equality; missing components count as 0, the build never counts.
    {">=1.21", "1.21.4", M},
    {">1.21.4", "1.21.4", N},
    {"<=1.21.4", "1.21.4", M},
    {">=0.16.0", "0.15.11", N},
    {"=1.21.4", "1.21.4+build.7", M},
    {">=1.21.4+fabric", "1.21.4", M},
    {"=1.21", "1.21.0", M},
    {"1.21", "1.21.4", N},
    {"<1.21.4-alpha", "1.21.4-", M},
    {"=1.21.4-", "1.21.4-", M},
    {"<1.0.0-alpha", "1.0.0-1", M},
    {"1.21.x", "1.21", M},
    {"1.2.3.x", "1.2.9", M},
    {"1.2.3.x", "1.2.3-rc.1", M},
    {"1.2.3.x", "1.2.2", N},
    // Numbers with leading zeros, or in another script, are numbers to the loader.
    {"", "01.0002", S},
    {"", "0000000000001.0", S},
    {"", "\u0661.\u0662", S},
    {">=1.2", "\u0661.\u0662", M},
    {"=1.2", "01.02", M},
    {"", "1.\u00b2", P},
    // Terms are separated by " " only, and trimmed.
    {">=1.21 <1.22", "1.22.0", N},
    {">=1.21  <1.22\t", "1.21.0", M},
    {"\t>=1.21", "1.21.0", M},
    {">=1.0\t<2.0", "1.5", N},
    {">=1.0\t<2.0", "1.0\t<2.0", M},
    // An inclusive operator before a plain version asks for that text.
    {"~x", "x", M},
    {"^foo", "foo", M},
    {"^foo", "foo2", N},
    {"<=1..2", "1..2", M},
    {"1.x-beta", "1.x-beta", M},
    {"1.x-beta", "1.0.0-beta", N},
    {"1.x.2", "1.x.2", M},
    {"1.x.2", "1.5.2", N},
    {">=abc", "abc", M},
    {"=*", "*", M},
    {"=*", "1.0", N},
    {"custom-build", "custom-build", M},
    {"1.21.4", "1.21.4 custom", N},
    {">=1.0", "custom-build", N},
    {">=>= banana", "banana", N},
    // A plain version and ">" or "<", a wildcard with another operator or before any
    // number, an operator without a version: the loader refuses them.
    {">1.x", "1.5", R},
    {">=1.x", "1.5", R},
    {"<abc", "abc", R},
    {">abc", "abc", R},
    {"<1..2", "1..2", R},
    {"~1.x", "1.5", R},
    {"^1.x", "1.5", R},
    {">=1.21.x", "1.21", R},
    {"x.x", "1.0", R},
    {"*.x.x", "1.0", R},
    {">=", "1.0", R},
    {"~", "1.0", R},
    {">1.2 <", "1.5", R},
    // The order that picks the higher of two jars.
    {"1.21.3", "1.21.4", B},
    {"1.9", "1.10", B},
    {"1.21.4-rc.1", "1.21.4", B},
    {"1.21.4-", "1.21.4-alpha", B},
    {"1.0.0-alpha", "1.0.0-alpha.1", B},
    {"1.0.0-alpha.1", "1.0.0-alpha.beta", B},
    {"1.0.0-beta.2", "1.0.0-beta.11", B},
    {"1.0.0-1", "1.0.0-01", B},
    {"0.99.0", "1", B},
    {"abc", "abd", B},
    {"zzz", "0.1", B},
    {"a\U00010000", "a\uE000", B},
    {"1.21", "1.21.0", E},
    {"1.0.0+a", "1.0.0+b", E},
    {"01.2", "1.2", E},
};

TEST(VersionPredicateTest, ReadsAndMatchesAsTheLoaderDoes) {
  for (const Row& row : kRows) {
    const std::string first(row.first);
    const std::string version(row.version);
    SCOPED_TRACE("\"" + first + "\" / \"" + version + "\"");
    switch (row.expect) {
      case Expect::kSemantic:
      case Expect::kPlain:
        EXPECT_EQ(ModVersion::parse(version).semantic(), row.expect == Expect::kSemantic);
        break;
      case Expect::kBelow:
        EXPECT_EQ(compareModVersions(first, version), -1);
        EXPECT_EQ(compareModVersions(version, first), 1);
        EXPECT_LT(ModVersion::parse(first), ModVersion::parse(version));
        break;
      case Expect::kSame:
        EXPECT_EQ(compareModVersions(first, version), 0);
        EXPECT_EQ(ModVersion::parse(first), ModVersion::parse(version));
        break;
      case Expect::kMatches:
      case Expect::kMisses: {
        auto p = VersionPredicate::parse(first);
        ASSERT_TRUE(p.ok()) << p.error().message();
        EXPECT_EQ(p->matches(version), row.expect == Expect::kMatches);
        break;
      }
      case Expect::kRefused: {
        auto p = VersionPredicate::parse(first);
        ASSERT_FALSE(p.ok());
        EXPECT_NE(p.error().message().find("\"" + first + "\""), std::string::npos)
            << p.error().message();
        break;
      }
    }
  }
}

TEST(VersionPredicateTest, AListMatchesWhenAnyEntryDoesAndAnEmptyOneNever) {
  const ModVersion v = ModVersion::parse("1.21.4");
  EXPECT_TRUE(*matchesAnyPredicate({">=2", "1.21.x"}, v));
  EXPECT_FALSE(*matchesAnyPredicate({">=2", "1.20.x"}, v));
  EXPECT_TRUE(*matchesAnyPredicate({"*"}, v));
  EXPECT_FALSE(*matchesAnyPredicate({}, v));
  auto bad = matchesAnyPredicate({"1.21.x", ">nope"}, v);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message().find("\">nope\""), std::string::npos);
}

TEST(VersionPredicateTest, PrintsSemanticVersionsAsTheLoader) {
  EXPECT_EQ(ModVersion::parse("01.002-rc.1+b").friendly(), "1.2-rc.1+b");
  EXPECT_EQ(ModVersion::parse("1.x").friendly(), "1.x");
}

}  // namespace
}  // namespace velmor::meta
