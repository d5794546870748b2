// The community's web site: the update manifest and builds.
#include <chrono>
#include <regex>
#include <set>

#include "base/digest.h"
#include "base/files.h"
#include "base/text.h"
#include "tests/tools/archive_reader.h"
#include "tests/tools/sandbox_service.h"
#include "tools/sandbox/png_image.h"

namespace velmor::sandbox {
namespace {

TEST_F(SandboxService, UpdateManifestOffersTheLauncherItself) {
  base::Json manifest = fetchJson(dep().WebSiteBaseUrl + "/cdn/version.json?t=123");
  EXPECT_EQ(manifest["version"], "1.1.96");
  EXPECT_EQ(manifest["mandatory"], false);
  expectUpdateBuilds(dep(), manifest, "1.1.96");
}

}  // namespace
}  // namespace velmor::sandbox
