#include "internal/meta/fabric/version_predicate.h"

#include <algorithm>

#include "base/text.h"

namespace velmor::meta {
namespace {

// The loader reads components as Java ints; a larger number is not a semantic version.
constexpr int64_t kMaxComponent = 2147483647;

bool isDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isIdentifierChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool isWildcard(std::string_view s) {
  return s == "x" || s == "X" || s == "*";
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

// Numeric identifiers compare as numbers (without converting: they may be long) and sort
// below alphanumeric ones, which compare as ASCII text.
int compareIdentifier(std::string_view a, std::string_view b) {
  const bool na = isDigits(a);
  const bool nb = isDigits(b);
  if (na && nb) {
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  } else if (na != nb) {
    return na ? -1 : 1;
  }
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// No prerelease sorts above any; an empty one below any other.
int comparePrerelease(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return a ? -1 : (b ? 1 : 0);
  if (a->empty() || b->empty()) return a->empty() ? (b->empty() ? 0 : -1) : 1;
  auto ia = split(*a, '.');
  auto ib = split(*b, '.');
  for (size_t i = 0; i < std::min(ia.size(), ib.size()); ++i) {
    if (int c = compareIdentifier(ia[i], ib[i]); c != 0) return c;
  }
  if (ia.size() == ib.size()) return 0;
  return ia.size() < ib.size() ? -1 : 1;
}

int64_t componentAt(const std::vector<int64_t>& c, size_t i) {
  return i < c.size() ? c[i] : 0;
}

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
  int c = a.text().compare(b.text());
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

base::Error badPredicate(std::string_view text, std::string_view why) {
  return base::Error(fmt::format("invalid version predicate {}: {}", base::quote(text), why));
}

}  // namespace

std::optional<ModVersion> ModVersion::parseSemantic(std::string_view text, bool allowWildcard) {
  ModVersion v;
  v.text_ = std::string(text);
  std::string_view core = text.substr(0, text.find('+'));
  if (size_t dash = core.find('-'); dash != std::string_view::npos) {
    std::string_view pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    if (!pre.empty()) {
      for (std::string_view id : split(pre, '.')) {
        if (id.empty() || !std::all_of(id.begin(), id.end(), isIdentifierChar)) {
          return std::nullopt;
        }
      }
    }
    v.prerelease_ = std::string(pre);
  }
  bool wildcard = false;
  for (std::string_view part : split(core, '.')) {
    if (allowWildcard && !v.components_.empty() && isWildcard(part)) {
      wildcard = true;
      v.components_.push_back(kWildcard);
      continue;
    }
    // Numbers after a wildcard ("1.x.2") make no sense.
    if (wildcard || !isDigits(part) || part.size() > 10) return std::nullopt;
    int64_t n = 0;
    for (char c : part) n = n * 10 + (c - '0');
    if (n > kMaxComponent) return std::nullopt;
    v.components_.push_back(n);
  }
  if (wildcard && v.prerelease_) return std::nullopt;
  v.semantic_ = true;
  return v;
}

ModVersion ModVersion::parse(std::string_view text) {
  if (auto v = parseSemantic(text, false)) return *v;
  ModVersion plain;
  plain.text_ = std::string(text);
  return plain;
}

bool ModVersion::hasWildcard() const {
  return std::find(components_.begin(), components_.end(), kWildcard) != components_.end();
}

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
  size_t i = 0;
  while (i < text.size()) {
    if (isBlank(text[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && !isBlank(text[end])) ++end;
    std::string_view term = text.substr(i, end - i);
    i = end;
    if (term == "*") {
      predicate.terms_.push_back({Op::kAny, {}});
      continue;
    }
    Op op = Op::kEqual;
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
    std::optional<ModVersion> semantic = ModVersion::parseSemantic(term, true);
    if (semantic && semantic->hasWildcard() && op != Op::kEqual) {
      return badPredicate(text, "a wildcard version needs \"=\" or no operator");
    }
    if (!semantic) {
      if (op != Op::kEqual) return badPredicate(text, "the version is not a semantic version");
      // "1.x-pre" or "1.x.2": a wildcard the loader refuses, not a plain version.
      std::string_view core = term.substr(0, term.find_first_of("-+"));
      auto parts = split(core, '.');
      if (parts.size() > 1 && isDigits(parts[0]) &&
          std::any_of(parts.begin() + 1, parts.end(), isWildcard)) {
        return badPredicate(text, "a wildcard must end the version and have no prerelease");
      }
    }
    predicate.terms_.push_back({op, semantic ? *semantic : ModVersion::parse(term)});
  }
  return predicate;
}

bool VersionPredicate::Term::matches(const ModVersion& v) const {
  switch (op) {
    case Op::kAny:
      return true;
    case Op::kEqual:
      if (version.hasWildcard()) {
        if (!v.semantic()) return false;
        for (size_t i = 0; i < version.components().size(); ++i) {
          if (version.components()[i] == ModVersion::kWildcard) return true;
          if (componentAt(v.components(), i) != version.components()[i]) return false;
        }
        return true;
      }
      return compareVersions(v, version) == 0;
    default:
      break;
  }
  if (!v.semantic()) return false;
  const int c = compareSemantic(v, version);
  switch (op) {
    case Op::kGreater:
      return c > 0;
    case Op::kGreaterEqual:
      return c >= 0;
    case Op::kLess:
      return c < 0;
    case Op::kLessEqual:
      return c <= 0;
    case Op::kTilde:
      return c >= 0 && componentAt(v.components(), 0) == componentAt(version.components(), 0) &&
             componentAt(v.components(), 1) == componentAt(version.components(), 1);
    case Op::kCaret:
      return c >= 0 && componentAt(v.components(), 0) == componentAt(version.components(), 0);
    default:
      return false;
  }
}

bool VersionPredicate::matches(const ModVersion& version) const {
  return std::all_of(terms_.begin(), terms_.end(),
                     [&](const Term& t) { return t.matches(version); });
}

base::Result<bool> matchesAnyPredicate(const std::vector<std::string>& predicates,
                                       const ModVersion& version) {
  bool any = predicates.empty();
  for (const std::string& text : predicates) {
    base::Result<VersionPredicate> p = VersionPredicate::parse(text);
    if (!p) return p.error();
    any = any || p->matches(version);
  }
  return any;
}

}  // namespace velmor::meta
