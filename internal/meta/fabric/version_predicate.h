// Mod versions and the version predicates of fabric.mod.json, read and matched the way the
// Fabric loader reads and matches them (its VersionParser, SemanticVersionImpl, StringVersion,
// VersionPredicateParser and VersionComparisonOperator).
//
// A version is semantic when it reads "N(.N)*" with an optional "-prerelease" and an optional
// "+build" (the first '+' starts the build, the first '-' before it the prerelease):
//   - each N is a decimal number up to 2147483647, leading zeros allowed ("01" is 1);
//   - the prerelease is empty or dot-separated non-empty [0-9A-Za-z-] identifiers;
//   - the build is any text and never takes part in an order.
// Missing components count as 0 ("1.21" equals "1.21.0"). A prerelease sorts below the
// release, an empty one below every other; identifiers compare one by one, those made of
// digits without a leading zero ("0", "17") as numbers and below all others ("01", "rc"),
// which compare as ASCII text; a shorter run of equal identifiers sorts first. Any other
// text, "" included, is a plain version.
//
// A predicate is one string of terms separated by " " (only a space: a tab stays inside its
// term); each term is trimmed of control characters and blanks, "" and "*" are skipped, and
// all remaining terms must hold:
//   ">=v" "<=v" ">v" "<v" "=v"  compare with v; no operator means "=v"
//   "~v"                        at least v and the same major.minor ("~1" is "~1.0")
//   "^v"                        at least v and the same major
//   "1.x" "1.X" "1.*"           "^1-" (any 1.*, prereleases too); "1.x.x" is the same
//   "1.21.x"                    "~1.21-"; a longer "1.2.3.x" is "~1.2.3-"
// A wildcard takes "=" or no operator and no prerelease, and only ends the version
// ("1.x.2" and "1.x-beta" are no wildcards but plain versions, see below).
// When v or the version tested is plain, an inclusive operator (=, >=, <=, ~, ^) holds only
// for the very same text (semantic versions written as the loader prints them: "01.0" as
// "1.0"), and ">"/"<" never hold.
//
// A predicate the loader cannot parse makes it refuse the whole fabric.mod.json: an operator
// without a version (">="), ">" or "<" before a plain version (">abc", "<1..2"), a wildcard
// with another operator (">=1.x", "~1.x") or before its first number ("x.x").
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmor::meta {

// A parsed mod version. Never fails: text that is not semantic is kept as a plain version.
class ModVersion {
 public:
  ModVersion() = default;
  static ModVersion parse(std::string_view text);

  const std::string& text() const { return text_; }
  bool semantic() const { return semantic_; }
  // The numeric components (semantic versions only).
  const std::vector<int64_t>& components() const { return components_; }
  // The prerelease after '-', when there is one ("" for "1.0-").
  const std::optional<std::string>& prerelease() const { return prerelease_; }
  // The text as the loader prints it, which plain-text equality compares: the numbers
  // without leading zeros for a semantic version, the text itself for a plain one.
  std::string friendly() const;

  // The order the loader uses to pick the higher of two versions: both semantic, by the
  // rules above; both plain, by text; a plain version below any semantic one. Equal means
  // interchangeable.
  friend std::strong_ordering operator<=>(const ModVersion& a, const ModVersion& b);
  friend bool operator==(const ModVersion& a, const ModVersion& b) {
    return (a <=> b) == std::strong_ordering::equal;
  }

 private:
  friend class VersionPredicate;
  // Parses a semantic version, with a trailing wildcard when `allowWildcard` (marked as
  // kWildcard components); nullopt when the loader would not read it as one.
  static constexpr int64_t kWildcard = -1;
  static std::optional<ModVersion> parseSemantic(std::string_view text, bool allowWildcard);

  std::string text_;
  bool semantic_ = false;
  std::vector<int64_t> components_;
  std::optional<std::string> prerelease_;
  std::optional<std::string> build_;
};

// -1, 0 or 1 by the order above: the comparison that decides which of two jars of one id
// loads (the higher).
int compareModVersions(std::string_view a, std::string_view b);

// One predicate string (terms separated by " ", all required; no term: any version).
class VersionPredicate {
 public:
  enum class Op { kEqual, kGreater, kGreaterEqual, kLess, kLessEqual, kTilde, kCaret };

  // The predicate, or an error quoting it when the loader cannot parse it (see above); such
  // an error means the loader refuses the file that holds it.
  static base::Result<VersionPredicate> parse(std::string_view text);

  bool matches(const ModVersion& version) const;
  bool matches(std::string_view version) const { return matches(ModVersion::parse(version)); }
  const std::string& text() const { return text_; }

 private:
  struct Term {
    Op op = Op::kEqual;
    ModVersion version;
    bool matches(const ModVersion& v) const;
  };
  std::string text_;
  std::vector<Term> terms_;
};

// A dependency's predicates, any one of which suffices. An empty list matches nothing (the
// loader's dependency holds only when one of its predicates does): a `depends` with it is
// never met, a `breaks` with it never applies. The first predicate that cannot be parsed is
// the error.
base::Result<bool> matchesAnyPredicate(const std::vector<std::string>& predicates,
                                       const ModVersion& version);

}  // namespace velmor::meta
