/*
 * Checks which of several jars offering one module gets loaded. Each candidate points to the jar
 * that encloses it, or to none if it is top-level, and preferredCandidate returns one of the
 * pointers it was given. A top-level jar wins even with a lower version; among nested ones the
 * version counts, and at equal versions first the depth, then the enclosing jar's id.
 */
#include "internal/meta/fabric/load_priority.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmor::meta {
namespace {

// Top-level jars and the copies of one module nested in them.
const LoadCandidate kFabricApi{"fabric-api", "0.110.0"};
const LoadCandidate kOwnMod{"mymod", "1.0"};
const LoadCandidate kAaa{"aaa", "1.0"};
const LoadCandidate kZzz{"zzz", "1.0"};
const LoadCandidate kZzzInner{"zzz-inner", "1.0", &kZzz};

const LoadCandidate kApiCopy{"fabric-networking-api-v1", "4.2.0", &kFabricApi};
const LoadCandidate kOldOwnCopy{"fabric-networking-api-v1", "1.0.0", &kOwnMod};
const LoadCandidate kNewOwnCopy{"fabric-networking-api-v1", "5.0.0", &kOwnMod};
const LoadCandidate kTopOldCopy{"fabric-networking-api-v1", "0.1.0"};
const LoadCandidate kDeepCopy{"fabric-networking-api-v1", "4.2.0", &kZzzInner};
const LoadCandidate kZzzCopy{"fabric-networking-api-v1", "4.2.0", &kZzz};
const LoadCandidate kAaaCopy{"fabric-networking-api-v1", "4.2.0", &kAaa};
// Its parent "aaa" would win over "zzz" by id, so losing to kZzzCopy shows that the kind of
// version is weighed earlier.
const LoadCandidate kPlainCopy{"fabric-networking-api-v1", "custom", &kAaa};
// Has another id than the rest yet competes with them on version.
const LoadCandidate kProvider{"networking-fork", "4.3.0", &kZzz};

struct PriorityCase {
  const char* name;
  std::vector<const LoadCandidate*> candidates;
  const LoadCandidate* loaded;
};

TEST(LoadPriority, TheLoaderPicksTheJarItsSorterRanksFirst) {
  const PriorityCase cases[] = {
      {"an own mod's older copy yields to the server's Fabric API",
       {&kOldOwnCopy, &kApiCopy},
       &kApiCopy},
      {"an own mod's newer copy is the one loaded", {&kApiCopy, &kNewOwnCopy}, &kNewOwnCopy},
      {"a top-level jar comes before any nested one", {&kApiCopy, &kTopOldCopy}, &kTopOldCopy},
      {"at one version the shallower copy", {&kDeepCopy, &kApiCopy}, &kApiCopy},
      {"at one depth the enclosing jar's id decides", {&kZzzCopy, &kAaaCopy}, &kAaaCopy},
      {"a semantic version ranks above plain text", {&kPlainCopy, &kZzzCopy}, &kZzzCopy},
      {"a provider with a higher version", {&kApiCopy, &kProvider}, &kProvider},
      {"of equals the first given", {&kTopOldCopy, &kTopOldCopy}, &kTopOldCopy},
      {"none", {}, nullptr},
  };
  for (const PriorityCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(preferredCandidate(c.candidates), c.loaded);
    // The winner must not depend on the input order. The case of equals repeats one pointer, so it
    // holds in reverse too.
    std::vector<const LoadCandidate*> reversed(c.candidates.rbegin(), c.candidates.rend());
    EXPECT_EQ(preferredCandidate(reversed), c.loaded);
  }
  // Two steps up: zzz-inner, then zzz.
  EXPECT_EQ(kDeepCopy.nestLevel(), 2);
  EXPECT_EQ(compareLoadPriority(kAaaCopy, kAaaCopy), 0);
}

}  // namespace
}  // namespace velmor::meta
