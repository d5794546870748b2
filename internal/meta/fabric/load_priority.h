// Which of several jars that answer to one mod id the Fabric loader loads. Before it solves
// the set, the loader sorts its candidates (ModPrioSorter) and, where several choices meet
// every dependency, keeps the first: a top-level jar before a nested one, then the higher
// version, then the shallower nesting, then the one whose enclosing jar ranks first (top-level
// jars by id, then by these same rules). A jar that answers to the id only through "provides"
// competes by its version as the loader's second sorting pass lets it, never above a top-level
// jar.
#pragma once

#include <string>
#include <vector>

namespace velmor::meta {

// One jar that answers to a mod id.
struct LoadCandidate {
  std::string id;  // its own id (ranks enclosing jars against each other)
  std::string version;
  // The jar it is nested in, or null for a top-level jar; it outlives this one.
  const LoadCandidate* parent = nullptr;

  int nestLevel() const;
};

// Negative when the loader prefers `a` to `b` for an id both answer to, positive when it
// prefers `b`, 0 when it ranks them alike.
int compareLoadPriority(const LoadCandidate& a, const LoadCandidate& b);

// The candidate the loader loads among those answering to one id (of equals, the first
// given); null when there is none.
const LoadCandidate* preferredCandidate(const std::vector<const LoadCandidate*>& candidates);

}  // namespace velmor::meta
