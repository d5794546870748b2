/*
 * Ranks jars that answer to one mod id through a chain of tie-breaks, each consulted only when the
 * earlier ones are equal. preferredCandidate keeps the best jar in a single pass.
 */
#include "internal/meta/fabric/load_priority.h"

#include "internal/meta/fabric/version_predicate.h"

namespace velmor::meta {
namespace {

int sign(int v) {
  return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// `sameId`: the two answer to one id, so their own ids do not order them.
int compare(const LoadCandidate& a, const LoadCandidate& b, bool sameId) {
  const bool rootA = a.parent == nullptr;
  const bool rootB = b.parent == nullptr;
  if (rootA != rootB) return rootA ? -1 : 1;
  if (!sameId) {
    if (int c = sign(a.id.compare(b.id)); c != 0) return c;
  }
  // The higher version first.
  if (int c = compareModVersions(b.version, a.version); c != 0) return c;
  // Level 1 against level 2 gives -1, so the shallower jar wins.
  if (int c = a.nestLevel() - b.nestLevel(); c != 0) return sign(c);
  if (rootA || a.parent == b.parent) return 0;
  // Both jars are nested equally deep here, so the two chains reach their top-level jars together
  // and the recursion ends without a null parent.
  return compare(*a.parent, *b.parent, false);
}

}  // namespace

int LoadCandidate::nestLevel() const {
  int level = 0;
  for (const LoadCandidate* p = parent; p != nullptr; p = p->parent) ++level;
  return level;
}

int compareLoadPriority(const LoadCandidate& a, const LoadCandidate& b) {
  return compare(a, b, true);
}

const LoadCandidate* preferredCandidate(const std::vector<const LoadCandidate*>& candidates) {
  const LoadCandidate* best = nullptr;
  for (const LoadCandidate* c : candidates) {
    // Strictly less, because "<=" would let a later equal replace the first.
    if (best == nullptr || compareLoadPriority(*c, *best) < 0) best = c;
  }
  return best;
}

}  // namespace velmor::meta
