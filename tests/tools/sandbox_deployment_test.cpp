// A launcher built with the sandbox preset must trust exactly the Java archives that the
// stand-in services serve by default.
#include <gtest/gtest.h>

#include "base/deployment.h"
#include "tools/sandbox/content.h"

namespace velmor::sandbox {
namespace {

TEST(SandboxDeployment, BuildDigestsMatchTheServedArchives) {
  const base::Deployment build = base::Deployment::fromBuild();
  if (build.ServerApiBaseUrl.rfind("http://127.0.0.1:", 0) != 0) {
    GTEST_SKIP() << "not a sandbox build";
  }
  auto content = Content::generate(ContentOptions{});
  ASSERT_TRUE(content.ok()) << content.error().message();
  EXPECT_EQ(build.OpenJdkArchiveSha256, content->deployment().OpenJdkArchiveSha256);
  EXPECT_EQ(build.ModLibraryBaseUrl, content->deployment().ModLibraryBaseUrl);
  EXPECT_EQ(build.ModLibraryFileHosts, content->deployment().ModLibraryFileHosts);
}

}  // namespace
}  // namespace velmor::sandbox
