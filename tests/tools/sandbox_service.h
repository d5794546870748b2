// The real velmor-sandbox binary on a free port, shared by the tests of each service:
// every endpoint is fetched with the launcher's HTTP client and checked against the
// formats the launcher reads.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/deployment.h"
#include "base/http.h"
#include "base/json.h"
#include "base/process.h"
#include "tests/support/sandbox_process.h"
#include "tests/support/temp_dir.h"

namespace velmor::sandbox {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::SandboxProcess;
using testing::TempDir;

extern const fs::path kBinary;
extern const std::string kJdkPath;
extern const std::string kRuntimeList;

base::ProcessSpec command(std::vector<std::string> argv);
base::HttpResponse get(const std::string& url);
// The body of a 200 reply.
std::string fetch(const std::string& url);
base::Json fetchJson(const std::string& url);
base::Json parsed(const base::HttpResponse& r);
// Maven layout path of a specifier, an "@" extension included.
std::string specifierPath(const std::string& text);
// The artifact name of a specifier (its second part).
std::string artifactName(const std::string& specifier);
void expectSha1(const std::string& url, const std::string& sha1);
// Resolves a manifest download as the launcher does: relative ones under "/cdn/".
std::string resolveDownload(const base::Deployment& d, const std::string& address);
void expectUpdateBuilds(const base::Deployment& d, const base::Json& manifest,
                        const std::string& version);
std::string pngOfSize(int w, int h);

// One sandbox for all the tests of the suite.
class SandboxService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    sandbox_ = new SandboxProcess(
        kBinary, {"--deployment-out", (dir_->path() / "deployment.json").string(), "--game-seconds",
                  "0", "--game-exit", "3"});
    auto d = base::loadDeploymentFile(dir_->path() / "deployment.json");
    if (!d) throw std::runtime_error(d.error().message());
    deployment_ = new base::Deployment(*d);
  }
  static void TearDownTestSuite() {
    delete deployment_;
    delete sandbox_;
    delete dir_;
  }

  static const base::Deployment& dep() { return *deployment_; }
  static SandboxProcess& sandbox() { return *sandbox_; }

  static std::string jdkUrl(const std::string& file) {
    return dep().OpenJdkArchiveBaseUrl + kJdkPath + file;
  }

  // Signs in and gives the session token.
  static std::string login(const std::string& user, const std::string& password) {
    auto r = base::defaultHttpClient().postJson(
        dep().ServerApiBaseUrl + "/login",
        base::Json{{"username", user}, {"password", password}, {"captchaToken", ""}});
    if (!r) throw std::runtime_error(r.error().message());
    return parsed(*r).value("token", "");
  }

  static inline TempDir* dir_ = nullptr;
  static inline SandboxProcess* sandbox_ = nullptr;
  static inline base::Deployment* deployment_ = nullptr;
};

}  // namespace velmor::sandbox
