/*
 * Orders candidate jars the way the loader would, and searches for the assignment of on/off
 * variables that favours the earliest ones. Sorting works on indices so that parent links stay
 * valid while candidates are compared, then rewrites those links for the new places. The search
 * takes its rules through atLeastOne and atMostOne, which must all be added before run. Inside
 * run, choices, propagation and undoing share one trail of assigned variables.
 */
#include "backend/mods/mod_solver.h"

#include <algorithm>
#include <climits>
#include <numeric>
#include <set>
#include <unordered_map>

#include "internal/meta/fabric/version_predicate.h"

namespace velmor::backend {
namespace {

// Reduces a comparison to -1, 0 or 1, so that summed votes in overlapPreference weigh the same
// whatever size the comparison returned.
int signOf(int v) {
  return (v > 0) - (v < 0);
}

// Which of two candidates the loader prefers (<0: a): top-level first, then by id, the
// higher version, the shallower nesting and, for nested ones, the preferred parent.
int preference(const std::vector<LoaderCandidate>& c, int a, int b) {
  const LoaderCandidate& x = c[static_cast<size_t>(a)];
  const LoaderCandidate& y = c[static_cast<size_t>(b)];
  if (x.root() != y.root()) return x.root() ? -1 : 1;
  if (int byId = x.id.compare(y.id); byId != 0) return signOf(byId);
  // The arguments are swapped so the higher version sorts first: x 2.0 against y 1.0 compares 1.0
  // with 2.0 and gives a negative result.
  if (int byVersion = meta::compareModVersions(y.version, x.version); byVersion != 0) {
    return byVersion;
  }
  if (x.nest != y.nest) return x.nest < y.nest ? -1 : 1;
  if (x.root() || x.parent == y.parent) return 0;
  // Both are nested equally deep under different parents here, so the parents decide by the same
  // rules. Parent indices refer to `c`, which must therefore keep its order during the sort.
  return preference(c, x.parent, y.parent);
}

// Kept apart from 0, which means the candidates do share an id but have equal versions.
constexpr int kNoOverlap = INT_MAX;

// Where two candidates answer to the same id through an alias: the sum of which one has
// the higher version for each shared id (<0: a first), or kNoOverlap.
int overlapPreference(const LoaderCandidate& a, const LoaderCandidate& b) {
  int sum = 0;
  bool shared = false;
  for (const std::string& alias : a.provides) {
    if (alias == b.id) {
      sum += signOf(meta::compareModVersions(b.version, a.version));
      shared = true;
    }
  }
  for (const std::string& alias : b.provides) {
    if (alias == a.id ||
        std::find(a.provides.begin(), a.provides.end(), alias) != a.provides.end()) {
      sum += signOf(meta::compareModVersions(b.version, a.version));
      shared = true;
    }
  }
  return shared ? sum : kNoOverlap;
}

// The loader's second pass, over `order` (indices into `c`): a candidate whose alias
// overlaps an earlier one with a lower version moves up before it, never past the border
// between top-level and nested candidates nor past a candidate of its own id.
void floatOverlappingAliases(const std::vector<LoaderCandidate>& c, std::vector<int>& order) {
  std::unordered_map<std::string, int> holders;
  std::set<std::string> aliases;
  for (const LoaderCandidate& m : c) {
    ++holders[m.id];
    for (const std::string& alias : m.provides) {
      ++holders[alias];
      aliases.insert(alias);
    }
  }
  // Only aliases with more than one holder can cause an overlap; without any, the sorted order
  // stands.
  std::erase_if(aliases, [&](const std::string& a) { return holders[a] <= 1; });
  if (aliases.empty()) return;
  auto at = [&](size_t i) -> const LoaderCandidate& { return c[static_cast<size_t>(order[i])]; };
  size_t start = 0;
  bool pastRoots = false;
  for (size_t i = 0; i < order.size(); ++i) {
    // Refers into `c`, not `order`, so it stays valid when the rotation below moves indices.
    const LoaderCandidate& mod = at(i);
    if (!pastRoots && !mod.root()) {
      pastRoots = true;
      start = i;
    }
    std::set<std::string> overlapping;
    if (aliases.contains(mod.id)) overlapping.insert(mod.id);
    for (const std::string& alias : mod.provides) {
      if (aliases.contains(alias)) overlapping.insert(alias);
    }
    if (overlapping.empty()) continue;
    std::optional<size_t> earliest;
    for (size_t j = i; j-- > start;) {
      const LoaderCandidate& other = at(j);
      // Going past a candidate of the same id would undo the version order the sort gave them.
      if (other.id == mod.id) break;
      const bool touches =
          overlapping.contains(other.id) ||
          std::any_of(other.provides.begin(), other.provides.end(),
                      [&](const std::string& a) { return overlapping.contains(a); });
      if (!touches) continue;
      const int cmp = overlapPreference(mod, other);
      // Keeps looking further back after a win, so the move goes to the earliest place won. With
      // `a` 1.0 providing `x` ahead of `x` 2.0, the vote is -1 and `x` moves in front.
      if (cmp < 0) {
        earliest = j;
      } else if (cmp != kNoOverlap) {
        // An overlapping candidate of equal or higher version is a barrier: nothing before it is
        // considered.
        break;
      }
    }
    if (earliest) {
      // Moves one index forward and shifts those between back by one, keeping their relative
      // order.
      std::rotate(order.begin() + static_cast<std::ptrdiff_t>(*earliest),
                  order.begin() + static_cast<std::ptrdiff_t>(i),
                  order.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
  }
}

}  // namespace

// The id comes first and each alias once, even if `provides` repeats the id or an alias.
std::vector<std::string> LoaderCandidate::keys() const {
  std::vector<std::string> out{id};
  for (const std::string& alias : provides) {
    if (std::find(out.begin(), out.end(), alias) == out.end()) out.push_back(alias);
  }
  return out;
}

void sortByLoaderPreference(std::vector<LoaderCandidate>& candidates) {
  std::vector<int> order(candidates.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return preference(candidates, a, b) < 0; });
  floatOverlappingAliases(candidates, order);
  // The inverse of `order`, from old index to new. With order {2, 0, 1}, place is {1, 2, 0}, so a
  // parent link to 2 becomes 0.
  std::vector<int> place(candidates.size());
  for (size_t i = 0; i < order.size(); ++i)
    place[static_cast<size_t>(order[i])] = static_cast<int>(i);
  std::vector<LoaderCandidate> sorted;
  sorted.reserve(candidates.size());
  for (int old : order) {
    LoaderCandidate m = std::move(candidates[static_cast<size_t>(old)]);
    if (m.parent >= 0) m.parent = place[static_cast<size_t>(m.parent)];
    sorted.push_back(std::move(m));
  }
  candidates = std::move(sorted);
}

// Clauses are indexed by literal, two per variable, but groups by variable. The count starts from
// what `backtracks` already holds, so earlier spending counts against the limit.
PreferredModelSearch::PreferredModelSearch(int variables, size_t& backtracks, size_t maxBacktracks)
    : n_(variables),
      backtracks_(backtracks),
      maxBacktracks_(maxBacktracks),
      clausesWith_(static_cast<size_t>(variables) * 2),
      groupsOf_(static_cast<size_t>(variables)),
      values_(static_cast<size_t>(variables), 0) {}

// An empty clause is accepted here and makes run report that no model exists.
void PreferredModelSearch::atLeastOne(std::vector<int> literals) {
  const int index = static_cast<int>(clauses_.size());
  for (int l : literals) clausesWith_[static_cast<size_t>(l)].push_back(index);
  clauses_.push_back(std::move(literals));
}

// Takes variables, not literals. Fewer than two can't conflict, so such a group is dropped.
void PreferredModelSearch::atMostOne(std::vector<int> variables) {
  if (variables.size() < 2) return;
  const int index = static_cast<int>(groups_.size());
  for (int v : variables) groupsOf_[static_cast<size_t>(v)].push_back(index);
  groups_.push_back(std::move(variables));
}

// 1 for true, -1 for false, 0 for undecided. Even literals assert their variable and odd ones deny
// it: literal 7 denies variable 3, so it is -1 while variable 3 is true.
int PreferredModelSearch::value(int literal) const {
  const int v = values_[static_cast<size_t>(literal / 2)];
  return literal % 2 == 0 ? v : -v;
}

// False means the literal already has the opposite value. A variable enters the trail only when
// first assigned, so undo clears it once.
bool PreferredModelSearch::set(int literal) {
  const int now = value(literal);
  if (now != 0) return now > 0;
  values_[static_cast<size_t>(literal / 2)] = literal % 2 == 0 ? 1 : -1;
  trail_.push_back(literal / 2);
  return true;
}

// Works through the trail as a queue, including entries it adds itself, until nothing more
// follows. False means a conflict and leaves the partial assignments for undo to remove.
bool PreferredModelSearch::propagate() {
  while (head_ < trail_.size()) {
    const int v = trail_[head_++];
    const bool isTrue = values_[static_cast<size_t>(v)] > 0;
    // Every clause in which this variable's literal just became false.
    for (int c : clausesWith_[static_cast<size_t>(isTrue ? no(v) : yes(v))]) {
      int open = -1;
      int openCount = 0;
      bool satisfied = false;
      for (int l : clauses_[static_cast<size_t>(c)]) {
        const int s = value(l);
        if (s > 0) {
          satisfied = true;
          break;
        }
        if (s == 0) {
          ++openCount;
          open = l;
        }
      }
      if (satisfied) continue;
      if (openCount == 0) return false;
      // One undecided literal left and none true: it has to hold.
      if (openCount == 1 && !set(open)) return false;
    }
    if (!isTrue) continue;
    for (int g : groupsOf_[static_cast<size_t>(v)]) {
      for (int other : groups_[static_cast<size_t>(g)]) {
        if (other != v && !set(no(other))) return false;
      }
    }
  }
  return true;
}

void PreferredModelSearch::undo(size_t trailSize) {
  while (trail_.size() > trailSize) {
    values_[static_cast<size_t>(trail_.back())] = 0;
    trail_.pop_back();
  }
  // Entries past the cut are gone, so the queue position must not point beyond it, or later
  // assignments there would never be propagated.
  head_ = std::min(head_, trailSize);
}

// Returns true with the model, false when none exists, and nullopt when the backtrack limit is
// passed. Variables are tried in index order, true first, so lower indices are favoured. With
// clauses {no(0), yes(1)} and {no(0), no(1)}, taking 0 forces 1 and breaks the second clause;
// after one backtrack 0 is left out and 1 is taken.
std::optional<bool> PreferredModelSearch::run(std::vector<bool>& model) {
  for (const std::vector<int>& clause : clauses_) {
    if (clause.empty()) return false;
    if (clause.size() == 1 && !set(clause[0])) return false;
  }
  if (!propagate()) return false;
  struct Choice {
    int variable;
    size_t trailSize;
    bool leftOut;
  };
  std::vector<Choice> choices;
  int next = 0;
  for (;;) {
    while (next < n_ && values_[static_cast<size_t>(next)] != 0) ++next;
    if (next == n_) break;
    choices.push_back({next, trail_.size(), false});
    bool ok = set(yes(next)) && propagate();
    while (!ok) {
      // Choices that failed both ways are dropped, back to the latest one whose variable has only
      // been tried as true.
      while (!choices.empty() && choices.back().leftOut) {
        undo(choices.back().trailSize);
        choices.pop_back();
      }
      if (choices.empty()) return false;
      if (++backtracks_ > maxBacktracks_) return std::nullopt;
      Choice& last = choices.back();
      undo(last.trailSize);
      last.leftOut = true;
      // Undoing may have freed variables from here on, so the scan must resume at this one.
      next = last.variable;
      ok = set(no(next)) && propagate();
    }
  }
  model.assign(static_cast<size_t>(n_), false);
  for (int v = 0; v < n_; ++v) model[static_cast<size_t>(v)] = values_[static_cast<size_t>(v)] > 0;
  return true;
}

}  // namespace velmor::backend
