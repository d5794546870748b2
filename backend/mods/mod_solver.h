// The loader's choice of jars, as its resolver makes it: every jar (top-level or nested) is
// a candidate; at most one candidate answers to each id (a "provides" alias counts as an
// id); every id of a top-level jar is answered by some candidate; a nested candidate needs
// its parent; a chosen candidate's "depends" are met and its "breaks" match nothing chosen.
// Of all choices that work, the loader takes the one that keeps the candidates it prefers
// most, in its order of preference (top-level first, then by id, the higher version, the
// shallower nesting, the preferred parent).
//
// The search is a depth-first search over the candidates in that order, trying "load"
// before "leave out", with unit propagation; its first answer is therefore the loader's
// preferred one. It is bounded by a number of backtracks; past the bound it says it does
// not know.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "internal/meta/fabric/mod_metadata.h"

namespace velmor::backend {

struct LoaderCandidate {
  std::string id;
  std::string version;
  std::vector<std::string> provides;
  const meta::ModMetadata* metadata = nullptr;
  int top = -1;     // which top-level jar it comes from (the caller's numbering)
  int parent = -1;  // the candidate it is nested in, -1 for a top-level jar
  int nest = 0;     // 0 for a top-level jar

  bool root() const { return parent < 0; }
  // The id and every alias.
  std::vector<std::string> keys() const;
};

// Sorts by the loader's preference, most preferred first, and renumbers the parents.
void sortByLoaderPreference(std::vector<LoaderCandidate>& candidates);

// A search over boolean variables 0..n-1 (the candidates in preference order) for the
// model that sets the earliest variables true wherever some model allows it.
class PreferredModelSearch {
 public:
  // `backtracks` is shared by every run that counts against the same bound.
  PreferredModelSearch(int variables, size_t& backtracks, size_t maxBacktracks);

  // At least one of the literals holds. A literal is `yes(v)` or `no(v)`.
  void atLeastOne(std::vector<int> literals);
  // At most one of the variables is true.
  void atMostOne(std::vector<int> variables);

  static int yes(int v) { return v * 2; }
  static int no(int v) { return v * 2 + 1; }

  // The preferred model; false when there is none; nullopt when the bound was reached.
  std::optional<bool> run(std::vector<bool>& model);

 private:
  int value(int literal) const;  // 1 true, -1 false, 0 open
  bool set(int literal);
  bool propagate();
  void undo(size_t trailSize);

  int n_;
  size_t& backtracks_;
  size_t maxBacktracks_;
  std::vector<std::vector<int>> clauses_;
  std::vector<std::vector<int>> groups_;
  std::vector<std::vector<int>> clausesWith_;  // literal -> clauses holding it
  std::vector<std::vector<int>> groupsOf_;     // variable -> at-most-one groups
  std::vector<signed char> values_;
  std::vector<int> trail_;
  size_t head_ = 0;
};

}  // namespace velmor::backend
