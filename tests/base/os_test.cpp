#include "base/os.h"

#include <gtest/gtest.h>

namespace velmor::base {
namespace {

TEST(SelfSwap, TheBundleOnMacOSTheExecutableElsewhere) {
  EXPECT_EQ(selfSwap(), osName() == "darwin" ? SelfSwap::kAppBundle : SelfSwap::kExecutable);
}

}  // namespace
}  // namespace velmor::base
