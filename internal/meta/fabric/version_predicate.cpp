/*
 * Turns version text into an ordered ModVersion and predicate text into terms a version is tested
 * against. ModVersion::parse tries the semantic form first and falls back to plain text, so it
 * accepts whatever it is given. VersionPredicate::parse uses the same parseSemantic with wildcards
 * allowed, then rewrites a wildcard term as a caret or tilde term, so matching never meets a
 * wildcard. Ordering and matching both rest on compareSemantic, and a change there moves both.
 */
#include "internal/meta/fabric/version_predicate.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "base/text.h"

namespace velmor::meta {
namespace {

// The loader reads components as Java ints.
constexpr int64_t kMaxComponent = 2147483647;

// The zeros of the decimal digit runs below U+10000 other than ASCII: Java's Integer.parseInt
// takes every such digit, so "١.٢" is version 1.2 to the loader.
constexpr char32_t kDigitZeros[] = {
    0x0660, 0x06F0, 0x07C0, 0x0966, 0x09E6, 0x0A66, 0x0AE6, 0x0B66, 0x0BE6, 0x0C66, 0x0CE6, 0x0D66,
    0x0DE6, 0x0E50, 0x0ED0, 0x0F20, 0x1040, 0x1090, 0x17E0, 0x1810, 0x1946, 0x19D0, 0x1A80, 0x1A90,
    0x1B50, 0x1BB0, 0x1C40, 0x1C50, 0xA620, 0xA8D0, 0xA900, 0xA9D0, 0xA9F0, 0xAA50, 0xABF0, 0xFF10};

// Not a decimal digit, so digitValue gives -1 for it and broken UTF-8 inside a component makes the
// version a plain one.
constexpr char32_t kReplacement = 0xFFFD;

// The next code point of UTF-8 text; a byte that starts no valid sequence reads as U+FFFD, as
// Java's decoder reads it.
char32_t nextCodePoint(std::string_view s, size_t& i) {
  // The caller must ensure i < s.size(). The first byte is consumed before any check, so each call
  // moves forward and the loops over a text end even on malformed input.
  const auto b0 = static_cast<unsigned char>(s[i++]);
  if (b0 < 0x80) return b0;
  int extra = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // The lead byte gives the number of bytes to follow, its own payload bits and the smallest code
  // point that length may encode. 0xC0 and 0xC1 could only begin overlong forms and 0xF5 upward
  // would pass U+10FFFF, so they fall to the last branch together with stray continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    extra = 1, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    extra = 2, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    extra = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return kReplacement;
  }
  // Reads ahead on a copy: i is moved past the continuation bytes only once the whole sequence has
  // proved valid.
  size_t j = i;
  for (int k = 0; k < extra; ++k, ++j) {
    if (j >= s.size() || (static_cast<unsigned char>(s[j]) & 0xC0) != 0x80) return kReplacement;
    cp = (cp << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past the Unicode range. E0 80 AF, for example,
  // decodes to 0x2F, which is below the 0x800 a three-byte sequence must reach.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  i = j;
  return cp;
}

int digitValue(char32_t cp) {
  if (cp >= '0' && cp <= '9') return static_cast<int>(cp - '0');
  // Relies on the ten digits of a block being consecutive, so the distance from the zero is the
  // value: U+0663 - U+0660 = 3.
  for (char32_t zero : kDigitZeros) {
    if (cp >= zero && cp < zero + 10) return static_cast<int>(cp - zero);
  }
  return -1;
}

// Integer.parseInt as the loader calls it on a component: digits only (the core holds no
// sign), at most a Java int.
std::optional<int64_t> parseComponent(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int64_t n = 0;
  for (size_t i = 0; i < s.size();) {
    const int d = digitValue(nextCodePoint(s, i));
    if (d < 0) return std::nullopt;
    n = n * 10 + d;
    // Checked after each digit, so n never exceeds kMaxComponent * 10 + 9 and cannot overflow
    // int64_t however long the text is. "2147483648" is refused here; leading zeros pass, so "007"
    // is 7.
    if (n > kMaxComponent) return std::nullopt;
  }
  return n;
}

// Java's String.compareTo: by UTF-16 code unit, which sorts characters above U+FFFF (their
// surrogates) below U+E000..U+FFFF, unlike UTF-8 bytes.
int compareJavaText(std::string_view a, std::string_view b) {
  // Lifts U+E000..U+FFFF above U+10FFFF while keeping their order among themselves. U+FFFD becomes
  // 0x20FFFD and so sorts after U+1F600, as it does against the surrogate 0xD83D.
  auto key = [](char32_t cp) -> char32_t {
    return cp >= 0xE000 && cp <= 0xFFFF ? cp + 0x200000 : cp;
  };
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const char32_t x = key(nextCodePoint(a, i));
    const char32_t y = key(nextCodePoint(b, j));
    if (x != y) return x < y ? -1 : 1;
  }
  // One text is a prefix of the other, or they are equal: the one with characters left sorts
  // higher.
  if (i < a.size()) return 1;
  return j < b.size() ? -1 : 0;
}

// "0" and "10" count, "" and "01" do not. compareIdentifier needs the ban on leading zeros to rank
// numbers by their length.
bool isUnsignedInteger(std::string_view s) {
  return !s.empty() && (s == "0" || s[0] != '0') &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isIdentifierChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool isWildcard(std::string_view s) {
  return s == "x" || s == "X" || s == "*";
}

// Gives at least one piece: "" yields a single empty one, and "1..2" yields "1", "", "2". The
// pieces are views into the given text, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

// "" or dot-separated identifiers, none empty.
bool validPrerelease(std::string_view pre) {
  if (pre.empty()) return true;
  for (std::string_view id : split(pre, '.')) {
    if (id.empty() || !std::all_of(id.begin(), id.end(), isIdentifierChar)) return false;
  }
  return true;
}

// Java's String.trim: every character up to U+0020 off both ends.
std::string_view javaTrim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  return s;
}

// Numeric identifiers (no leading zero) compare as numbers and sort below the others, which
// compare as text.
int compareIdentifier(std::string_view a, std::string_view b) {
  const bool na = isUnsignedInteger(a);
  const bool nb = isUnsignedInteger(b);
  if (na != nb) return na ? -1 : 1;
  // Without leading zeros the longer number is the larger, so "9" < "10" without converting
  // either; equal lengths then compare correctly as text. Numbers of any length work, with no
  // overflow.
  if (na && a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// No prerelease sorts above any; an empty one below any other.
int comparePrerelease(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return a ? -1 : (b ? 1 : 0);
  // split would turn "" into one empty identifier. An empty prerelease must have none, so that it
  // is shorter than, and sorts below, every other.
  std::vector<std::string_view> ia = a->empty() ? std::vector<std::string_view>{} : split(*a, '.');
  std::vector<std::string_view> ib = b->empty() ? std::vector<std::string_view>{} : split(*b, '.');
  for (size_t i = 0; i < std::min(ia.size(), ib.size()); ++i) {
    if (int c = compareIdentifier(ia[i], ib[i]); c != 0) return c;
  }
  if (ia.size() == ib.size()) return 0;
  // All shared identifiers are equal, so the longer list wins: "alpha" < "alpha.1".
  return ia.size() < ib.size() ? -1 : 1;
}

// Components past the end read as zero, which makes 1.2 equal to 1.2.0.
int64_t componentAt(const std::vector<int64_t>& c, size_t i) {
  return i < c.size() ? c[i] : 0;
}

// Build metadata takes no part: 1.0+a and 1.0+b compare equal. The prerelease decides only when
// all components agree.
int compareSemantic(const ModVersion& a, const ModVersion& b) {
  const size_t n = std::max(a.components().size(), b.components().size());
  for (size_t i = 0; i < n; ++i) {
    int64_t x = componentAt(a.components(), i);
    int64_t y = componentAt(b.components(), i);
    if (x != y) return x < y ? -1 : 1;
  }
  return comparePrerelease(a.prerelease(), b.prerelease());
}

int compareVersions(const ModVersion& a, const ModVersion& b) {
  if (a.semantic() && b.semantic()) return compareSemantic(a, b);
  // The loader's plain version sorts below every semantic one.
  if (a.semantic() != b.semantic()) return a.semantic() ? 1 : -1;
  return compareJavaText(a.text(), b.text());
}

base::Error badPredicate(std::string_view text, std::string_view why) {
  return base::Error(fmt::format("invalid version predicate {}: {}", base::quote(text), why));
}

}  // namespace

std::optional<ModVersion> ModVersion::parseSemantic(std::string_view text, bool allowWildcard) {
  ModVersion v;
  v.text_ = std::string(text);
  std::string_view core = text;
  // The build part is cut off before the dash is looked for, since it may hold dashes itself:
  // "1.0+a-b" has build "a-b" and no prerelease, while "1.0-rc+5" has both.
  if (size_t plus = core.find('+'); plus != std::string_view::npos) {
    v.build_ = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
  }
  if (size_t dash = core.find('-'); dash != std::string_view::npos) {
    v.prerelease_ = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (!validPrerelease(*v.prerelease_)) return std::nullopt;
  }
  if (core.starts_with('.') || core.ends_with('.')) return std::nullopt;
  std::optional<size_t> firstWildcard;
  for (std::string_view part : split(core, '.')) {
    // Without allowWildcard an "x" reaches parseComponent and fails, so a mod whose own version is
    // "1.x" gets a plain version.
    if (allowWildcard) {
      if (isWildcard(part)) {
        if (v.prerelease_) return std::nullopt;
        if (!firstWildcard) firstWildcard = v.components_.size();
        v.components_.push_back(kWildcard);
        continue;
      }
      // "1.x.2": a number after a wildcard.
      if (firstWildcard) return std::nullopt;
    }
    std::optional<int64_t> n = parseComponent(part);
    if (!n) return std::nullopt;
    v.components_.push_back(*n);
  }
  // Refusing a lone wildcard also guarantees that VersionPredicate::parse still has a component
  // left after it pops the trailing one.
  if (v.components_.size() == 1 && v.components_[0] == kWildcard) return std::nullopt;
  // "1.x.x" is "1.x".
  if (firstWildcard && *firstWildcard > 0) v.components_.resize(*firstWildcard + 1);
  v.semantic_ = true;
  return v;
}

// Never fails. The fallback starts from a fresh object, so nothing of a half-finished semantic
// parse is left in it.
ModVersion ModVersion::parse(std::string_view text) {
  if (auto v = parseSemantic(text, false)) return *v;
  ModVersion plain;
  plain.text_ = std::string(text);
  return plain;
}

// A semantic version is rebuilt from its parsed parts, so "01.2" reads "1.2"; a plain one is
// returned as written.
std::string ModVersion::friendly() const {
  if (!semantic_) return text_;
  std::string out;
  for (size_t i = 0; i < components_.size(); ++i) {
    if (i > 0) out += '.';
    out += components_[i] == kWildcard ? std::string("x") : std::to_string(components_[i]);
  }
  if (prerelease_) out += "-" + *prerelease_;
  if (build_) out += "+" + *build_;
  return out;
}

// Equal here means the same rank, not the same text: 1.0 and 1.0.0+b come out equal.
std::strong_ordering operator<=>(const ModVersion& a, const ModVersion& b) {
  int c = compareVersions(a, b);
  return c < 0 ? std::strong_ordering::less
               : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

int compareModVersions(std::string_view a, std::string_view b) {
  return compareVersions(ModVersion::parse(a), ModVersion::parse(b));
}

base::Result<VersionPredicate> VersionPredicate::parse(std::string_view text) {
  VersionPredicate predicate;
  predicate.text_ = std::string(text);
  // Terms are separated by spaces and all must hold, as in ">=1.2 <2". An operator must touch its
  // version: ">= 1.2" splits into ">=" and "1.2", and the first is refused as an operator without
  // a version.
  for (std::string_view piece : split(text, ' ')) {
    std::string_view term = javaTrim(piece);
    // Doubled spaces give empty pieces, and "*" asks for nothing. Text made only of these leaves
    // no terms, and such a predicate matches every version.
    if (term.empty() || term == "*") continue;
    Op op = Op::kEqual;
    // Longer operators first: ">=" is not ">" before "=1".
    static constexpr std::pair<std::string_view, Op> kOps[] = {
        {">=", Op::kGreaterEqual}, {"<=", Op::kLessEqual}, {">", Op::kGreater}, {"<", Op::kLess},
        {"=", Op::kEqual},         {"~", Op::kTilde},      {"^", Op::kCaret}};
    for (const auto& [prefix, o] : kOps) {
      if (term.starts_with(prefix)) {
        op = o;
        term.remove_prefix(prefix.size());
        break;
      }
    }
    if (term.empty()) return badPredicate(text, "an operator without a version");
    std::optional<ModVersion> version = ModVersion::parseSemantic(term, true);
    if (version && version->components_.back() == ModVersion::kWildcard) {
      if (op != Op::kEqual)
        return badPredicate(text, "a wildcard version needs \"=\" or no operator");
      // "a.x" is "^a-", "a.b.x" (and anything longer) "~a.b-": the numbers before the
      // wildcard, with the lowest prerelease.
      version->components_.pop_back();
      // A wildcard can still be here after the pop, from "x.x" for example, because parseSemantic
      // shortens the list only when a number comes first.
      if (version->components_[0] == ModVersion::kWildcard) {
        return badPredicate(text, "a wildcard cannot stand for the major version");
      }
      // "1.x" leaves one number and becomes a caret on 1; "1.2.x" leaves two and becomes a tilde
      // on 1.2.
      op = version->components_.size() == 1 ? Op::kCaret : Op::kTilde;
      // The empty prerelease sorts below all others, so "1.x" takes 1.0.0-alpha too. Without it
      // the bound would be the release 1, which sorts above that.
      version->prerelease_ = "";
    } else if (!version) {
      if (op == Op::kGreater || op == Op::kLess) {
        return badPredicate(text, "\">\" and \"<\" need a semantic version");
      }
      // An inclusive operator before a plain version asks for that very text.
      op = Op::kEqual;
      version = ModVersion::parse(term);
    }
    predicate.terms_.push_back({op, std::move(*version)});
  }
  return predicate;
}

bool VersionPredicate::Term::matches(const ModVersion& v) const {
  // Plain versions have no numeric order, so only identical text can match: ">=1.0" does not take
  // "dev".
  if (!v.semantic() || !version.semantic()) {
    return op != Op::kGreater && op != Op::kLess && v.friendly() == version.friendly();
  }
  // As build metadata is ignored, "=1.0" also takes 1.0+5.
  const int c = compareSemantic(v, version);
  switch (op) {
    case Op::kEqual:
      return c == 0;
    case Op::kGreater:
      return c > 0;
    case Op::kGreaterEqual:
      return c >= 0;
    case Op::kLess:
      return c < 0;
    case Op::kLessEqual:
      return c <= 0;
    // Major and minor must agree: "~1.2.3" takes 1.2.9 but not 1.3.0. A missing minor reads as
    // zero, so "~1" takes 1.0.5 and not 1.1.
    case Op::kTilde:
      return c >= 0 && componentAt(v.components(), 0) == componentAt(version.components(), 0) &&
             componentAt(v.components(), 1) == componentAt(version.components(), 1);
    // Only the major is held, even when it is zero: "^0.2" takes 0.9 but not 1.0.
    case Op::kCaret:
      return c >= 0 && componentAt(v.components(), 0) == componentAt(version.components(), 0);
  }
  return false;
}

bool VersionPredicate::matches(const ModVersion& version) const {
  return std::all_of(terms_.begin(), terms_.end(),
                     [&](const Term& t) { return t.matches(version); });
}

// One match is enough, and an empty list matches nothing. The loop does not stop at the first
// match, so a malformed predicate later in the list is still returned as an error.
base::Result<bool> matchesAnyPredicate(const std::vector<std::string>& predicates,
                                       const ModVersion& version) {
  bool any = false;
  for (const std::string& text : predicates) {
    base::Result<VersionPredicate> p = VersionPredicate::parse(text);
    if (!p) return p.error();
    any = any || p->matches(version);
  }
  return any;
}

}  // namespace velmor::meta
