#include "internal/meta/fabric/version_predicate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmor::meta {
namespace {

struct MatchCase {
  std::string predicate;
  std::string version;
  bool matches;
};

TEST(VersionPredicateTest, MatchesLikeTheLoader) {
  const std::vector<MatchCase> cases = {
      // Anything.
      {"*", "1.21.4", true},
      {"", "1.21.4", true},
      {"*", "not a version", true},
      // Comparisons; missing components count as 0.
      {">=1.21", "1.21.4", true},
      {">=1.21.5", "1.21.4", false},
      {">1.21.4", "1.21.4", false},
      {"<=1.21.4", "1.21.4", true},
      {"<1.21.4", "1.21.3", true},
      {">=0.15.0", "0.18.0", true},
      {">=0.16.0", "0.15.11", false},
      // No operator or "=": equal, build metadata ignored.
      {"1.21.4", "1.21.4", true},
      {"=1.21.4", "1.21.4+build.7", true},
      {">=1.21.4+fabric", "1.21.4", true},
      {"=1.21", "1.21.0", true},
      {"1.21", "1.21.4", false},
      // Prereleases sort below the release, an empty one below every other.
      {"<1.21.4", "1.21.4-rc.1", true},
      {">=1.21.4", "1.21.4-rc.1", false},
      {">1.21.4-rc.1", "1.21.4", true},
      {"<1.21.4-rc.10", "1.21.4-rc.2", true},
      {"<1.0.0-alpha.1", "1.0.0-alpha", true},
      {"<1.0.0-beta", "1.0.0-alpha.beta", true},
      {"<1.0.0-alpha", "1.0.0-1", true},
      {"<1.21.4-alpha", "1.21.4-", true},
      {">1.21.4-", "1.21.4-0", true},
      {"=1.21.4-", "1.21.4-", true},
      // ~: same major.minor and at least; ^: same major and at least.
      {"~1.21.2", "1.21.4", true},
      {"~1.21.2", "1.21.1", false},
      {"~1.21.2", "1.22.0", false},
      {"~1.21", "1.21.9", true},
      {"^1.2.3", "1.9.0", true},
      {"^1.2.3", "2.0.0", false},
      {"^1.2.3", "1.2.2", false},
      {"^0.15.0", "0.18.0", true},
      // Wildcards.
      {"1.21.x", "1.21.4", true},
      {"1.21.x", "1.21", true},
      {"1.21.X", "1.21.4-pre1", true},
      {"1.21.*", "1.22.0", false},
      {"=1.x", "1.21.4", true},
      {"1.x.x", "2.0", false},
      // Terms separated by blanks must all hold.
      {">=1.21 <1.22", "1.21.4", true},
      {">=1.21 <1.22", "1.22.0", false},
      {">=1.21  <1.22\t", "1.21.0", true},
      {"* <1.0", "2.0", false},
      // A version that is not semantic is only equal to the same text.
      {"custom-build", "custom-build", true},
      {"custom-build", "custom-build2", false},
      {"1.21.4", "1.21.4 custom", false},
      {">=1.0", "custom-build", false},
  };
  for (const MatchCase& c : cases) {
    auto p = VersionPredicate::parse(c.predicate);
    ASSERT_TRUE(p.ok()) << c.predicate << ": " << p.error().message();
    EXPECT_EQ(p->matches(c.version), c.matches) << c.predicate << " vs " << c.version;
  }
}

TEST(VersionPredicateTest, GarbageIsAnErrorQuotingThePredicate) {
  for (std::string text : {">=", "~", ">=abc", "~x", "^foo", "<=1..2", ">=1.21.x", "~1.x", "^1.x",
                           "1.x-beta", "1.x.2", ">1.2 <"}) {
    auto p = VersionPredicate::parse(text);
    ASSERT_FALSE(p.ok()) << text;
    EXPECT_NE(p.error().message().find("\"" + text + "\""), std::string::npos)
        << p.error().message();
  }
}

TEST(VersionPredicateTest, AListMatchesWhenAnyEntryDoes) {
  const ModVersion v = ModVersion::parse("1.21.4");
  EXPECT_TRUE(*matchesAnyPredicate({">=2", "1.21.x"}, v));
  EXPECT_FALSE(*matchesAnyPredicate({">=2", "1.20.x"}, v));
  EXPECT_TRUE(*matchesAnyPredicate({}, v));
  auto bad = matchesAnyPredicate({"1.21.x", ">=nope"}, v);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message().find("\">=nope\""), std::string::npos);
}

TEST(ModVersionTest, HigherVersionWins) {
  struct Order {
    std::string lower;
    std::string higher;
  };
  const std::vector<Order> orders = {
      {"1.21.3", "1.21.4"},
      {"1.9", "1.10"},
      {"1.21.4-rc.1", "1.21.4"},
      {"1.21.4-", "1.21.4-alpha"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-rc.1", "1.0.0"},
      {"0.99.0", "1"},
      {"abc", "abd"},
  };
  for (const Order& o : orders) {
    EXPECT_EQ(compareModVersions(o.lower, o.higher), -1) << o.lower << " < " << o.higher;
    EXPECT_EQ(compareModVersions(o.higher, o.lower), 1) << o.higher << " > " << o.lower;
    EXPECT_LT(ModVersion::parse(o.lower), ModVersion::parse(o.higher));
  }
  EXPECT_EQ(compareModVersions("1.21", "1.21.0"), 0);
  EXPECT_EQ(compareModVersions("1.0.0+a", "1.0.0+b"), 0);
  EXPECT_TRUE(ModVersion::parse("1.21.4+build").semantic());
  EXPECT_FALSE(ModVersion::parse("1.21.x").semantic());
  EXPECT_FALSE(ModVersion::parse("").semantic());
  EXPECT_FALSE(ModVersion::parse("99999999999.0").semantic());
}

}  // namespace
}  // namespace velmor::meta
