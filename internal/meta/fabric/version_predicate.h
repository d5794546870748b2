// Mod versions and the version predicates of fabric.mod.json, matched the way the Fabric
// loader matches them.
//
// A version is semantic when it reads "N(.N)*" with an optional "-prerelease" (dot-separated
// [0-9A-Za-z-] identifiers, possibly empty) and an optional "+build" that is ignored. Missing
// components count as 0 ("1.21" equals "1.21.0"); "1.21.4-rc.1" < "1.21.4"; an empty
// prerelease ("1.21.4-") sorts below every other prerelease. Any other text is a plain
// version, equal only to the same text.
//
// A predicate is one string of terms separated by blanks, all of which must hold:
//   ">=v" "<=v" ">v" "<v" "=v"  compare with v; no operator means "=v"
//   "~v"                        same major.minor as v, and at least v
//   "^v"                        same major as v, and at least v
//   "1.21.x", "1.x", "1.X", "1.*"  any version with those leading components (no operator or
//                               "=" only)
//   "*" or ""                   any version
// A dependency's list of predicates holds when any one of them does.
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
  // The numeric components as written (a trailing wildcard is -1, predicates only).
  const std::vector<int64_t>& components() const { return components_; }
  // The prerelease after '-', when there is one ("" for "1.0-").
  const std::optional<std::string>& prerelease() const { return prerelease_; }

  // The order the loader uses to pick the higher of two versions: both semantic, by the
  // rules above (build metadata ignored); otherwise by text. Equal means interchangeable.
  friend std::strong_ordering operator<=>(const ModVersion& a, const ModVersion& b);
  friend bool operator==(const ModVersion& a, const ModVersion& b) {
    return (a <=> b) == std::strong_ordering::equal;
  }

 private:
  friend class VersionPredicate;
  static constexpr int64_t kWildcard = -1;
  // Parses with or without wildcards; nullopt when the text is not semantic.
  static std::optional<ModVersion> parseSemantic(std::string_view text, bool allowWildcard);
  bool hasWildcard() const;

  std::string text_;
  bool semantic_ = false;
  std::vector<int64_t> components_;
  std::optional<std::string> prerelease_;
};

// -1, 0 or 1: the comparison that decides which of two jars of one id loads (the higher).
int compareModVersions(std::string_view a, std::string_view b);

// One predicate string (blank-separated terms, all required).
class VersionPredicate {
 public:
  enum class Op { kAny, kEqual, kGreater, kGreaterEqual, kLess, kLessEqual, kTilde, kCaret };

  // An error quoting the predicate when it cannot be understood: an operator without a
  // version, an ordering operator ("<", ">=", "~", ...) with a version that is not
  // semantic, a wildcard with anything but "=", a wildcard followed by numbers or a
  // prerelease.
  static base::Result<VersionPredicate> parse(std::string_view text);

  bool matches(const ModVersion& version) const;
  bool matches(std::string_view version) const { return matches(ModVersion::parse(version)); }
  const std::string& text() const { return text_; }

 private:
  struct Term {
    Op op = Op::kAny;
    ModVersion version;
    bool matches(const ModVersion& v) const;
  };
  std::string text_;
  std::vector<Term> terms_;  // empty: any version
};

// A dependency's predicates, any one of which suffices. An empty list matches any version.
// The first predicate that cannot be parsed is the error.
base::Result<bool> matchesAnyPredicate(const std::vector<std::string>& predicates,
                                       const ModVersion& version);

}  // namespace velmor::meta
