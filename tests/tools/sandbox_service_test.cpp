// The real velmor-sandbox binary on a free port: every endpoint fetched with the
// launcher's HTTP client and checked against the formats the launcher reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>

#include "base/deployment.h"
#include "base/digest.h"
#include "base/files.h"
#include "base/http.h"
#include "base/json.h"
#include "base/process.h"
#include "base/text.h"
#include "tests/support/sandbox_process.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/archive_reader.h"
#include "tools/sandbox/png_image.h"

namespace velmor::sandbox {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::SandboxProcess;
using testing::TempDir;

// Starts the sandbox binary as a child process and checks its HTTP replies, its exit codes, the
// files it writes and its log. The fixture starts one process for its whole suite and reads back
// the deployment file that process writes; the base addresses in that file are where the tests
// send their requests. Sessions and uploaded skins live in that shared process, so what one test
// signs in or uploads is still there for the next. The tests that need other command line options
// start a process of their own. The helpers throw when a request cannot be completed, while a
// wrong answer is reported as a failed expectation.
const fs::path kBinary = fs::path(VELMOR_BIN_DIR) / "velmor-sandbox";
// Ends in a slash because jdkUrl() appends the file name to it directly.
const std::string kJdkPath = "/java/GA/jdk21.0.2/f2283984656d49d69e91c558476027ac/13/GPL/";
// Starts with a slash because it is appended directly to JavaRuntimeBaseUrl, as the other paths
// are to their base addresses.
const std::string kRuntimeList =
    "/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";

base::ProcessSpec command(std::vector<std::string> argv) {
  base::ProcessSpec spec;
  spec.argv = std::move(argv);
  return spec;
}

// Throws when there is no reply at all. A reply with an error status is returned as it is, so
// tests that expect a 400 or 404 call this and not fetch().
base::HttpResponse get(const std::string& url) {
  auto r = base::defaultHttpClient().get(url);
  if (!r) throw std::runtime_error("GET " + url + ": " + r.error().message());
  return std::move(*r);
}

// The body of a 200 reply.
std::string fetch(const std::string& url) {
  base::HttpResponse r = get(url);
  // The check lets callers hash or parse the body without looking at the status: an error page
  // would otherwise show up as a puzzling digest mismatch.
  if (r.status != 200)
    throw std::runtime_error("GET " + url + ": status " + std::to_string(r.status));
  return std::move(r.body);
}

base::Json fetchJson(const std::string& url) {
  return base::parseJson(fetch(url)).value();
}

// Takes a reply of whatever status, since refused requests also answer in JSON that the tests
// read. The exception carries the body, so a failure shows what was sent instead.
base::Json parsed(const base::HttpResponse& r) {
  auto j = base::parseJson(r.body);
  if (!j) throw std::runtime_error("not JSON: " + r.body);
  return *j;
}

// Maven layout path of a specifier, an "@" extension included.
std::string specifierPath(const std::string& text) {
  // Splits at the colons into group, artifact, version and an optional classifier. For example
  // "org.ow2.asm:asm:9.6" becomes "org/ow2/asm/asm/9.6/asm-9.6.jar", and "a.b:c:1:x@zip" becomes
  // "a/b/c/1/c-1-x.zip".
  std::vector<std::string> p;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ':');) p.push_back(part);
  // The path below needs the first three parts, and p[2] would be read past the end without this.
  if (p.size() < 3) throw std::runtime_error("specifier too short: " + text);
  std::string classifier = p.size() > 3 ? p[3] : "";
  std::string ext = ".jar";
  // The "@" can follow the version or the classifier, whichever comes last. Both are changed in
  // place through the pointers, because the version goes into the directory as well as the file
  // name and the extension must appear in neither.
  for (std::string* s : {&p[2], &classifier}) {
    if (size_t at = s->find('@'); at != std::string::npos) {
      ext = "." + s->substr(at + 1);
      s->resize(at);
      break;
    }
  }
  // Dots turn into directories in the group alone; those in the artifact and version stay, as in
  // "9.6".
  std::string group = p[0];
  std::replace(group.begin(), group.end(), '.', '/');
  std::string path = group + "/" + p[1] + "/" + p[2] + "/" + p[1] + "-" + p[2];
  if (!classifier.empty()) path += "-" + classifier;
  return path + ext;
}

// The artifact name of a specifier (its second part).
std::string artifactName(const std::string& specifier) {
  // For "org.ow2.asm:asm:9.6" the colons are at 11 and 15, so three characters from position 12
  // are taken: "asm". Without a second colon the result runs to the end of the text.
  size_t a = specifier.find(':');
  size_t b = specifier.find(':', a + 1);
  return specifier.substr(a + 1, b - a - 1);
}

// A mismatch is recorded and the caller goes on to its next file, but a reply other than 200 makes
// fetch() throw and ends the test.
void expectSha1(const std::string& url, const std::string& sha1) {
  EXPECT_EQ(base::sha1Hex(fetch(url)), sha1) << url;
}

// Owns the process, its temporary directory and the deployment read from it, in static members
// because gtest makes a new fixture object for each test. Tests must therefore allow for state
// left by others, and should not stop the process or change its deployment.
class SandboxService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    sandbox_ = new SandboxProcess(
        kBinary, {"--deployment-out", (dir_->path() / "deployment.json").string(), "--game-seconds",
                  "0", "--game-exit", "3"});
    // Read straight after the constructor returns, so this relies on the file being complete by
    // then. The addresses are known no earlier, because the port is chosen when the process
    // starts.
    auto d = base::loadDeploymentFile(dir_->path() / "deployment.json");
    if (!d) throw std::runtime_error(d.error().message());
    deployment_ = new base::Deployment(*d);
  }
  // Goes in the reverse order of the setup, so the process is gone before the directory it wrote
  // to. Deleting a null pointer does nothing, which covers a setup that stopped halfway.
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
    // The status is not looked at: a refused sign-in has no token in its reply and gives an empty
    // string, so callers assert that the result is not empty before using it.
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

TEST_F(SandboxService, FirstLineAndDeploymentFileNameTheBoundPort) {
  // The matches point into the line, so the line is kept in a named variable that outlives their
  // use. Group 1 is the whole base address and group 2 the port.
  std::smatch m;
  const std::string line = sandbox().firstLine();
  ASSERT_TRUE(std::regex_match(
      line, m, std::regex(R"(velmor-sandbox listening on (http://127\.0\.0\.1:(\d+)))")))
      << line;
  // Zero is the request for a free port; printing it would mean the line shows what was asked for
  // and not what was bound.
  EXPECT_NE(m[2].str(), "0");
  const std::string base = m[1].str();

  auto text = base::readFile(dir_->path() / "deployment.json");
  ASSERT_TRUE(text);
  base::Json written = base::parseJson(*text).value();
  // The two sets are compared for equality, so a field missing from the written file fails the
  // test as much as one the launcher does not have.
  std::set<std::string> keys;
  for (const auto& [k, v] : written.items()) keys.insert(k);
  std::set<std::string> fields;
  // Kept in a variable because items() refers to the object it is called on, and a temporary could
  // be gone before the loop runs.
  const base::Json build = base::Deployment::fromBuild().toJson();
  for (const auto& [k, v] : build.items()) fields.insert(k);
  EXPECT_EQ(keys, fields);

  // Each string field must lead back to this process, so that nothing in a test run reaches a
  // public server. The game server address is the exception, having a fixed host and port and no
  // scheme. Fields that are not strings are passed over here; the archive digests are looked at
  // below.
  for (const auto& [k, v] : written.items()) {
    if (k == "GameServerAddress") {
      EXPECT_EQ(v, "127.0.0.1:25565");
    } else if (v.is_string()) {
      EXPECT_THAT(v.get<std::string>(), ::testing::StartsWith(base)) << k;
    }
  }
  EXPECT_EQ(dep().ServerApiBaseUrl, base);
  std::set<std::string> archives;
  for (const auto& [k, v] : dep().OpenJdkArchiveSha256) archives.insert(k);
  EXPECT_EQ(archives, (std::set<std::string>{"darwin_amd64", "darwin_arm64", "linux_amd64",
                                             "linux_arm64", "windows_amd64"}));
}

// Follows the chain of digests from the version manifest to the version metadata, and from there
// to the client, the logging file, the libraries and the assets, hashing the bytes received at
// each step.
TEST_F(SandboxService, PublisherDigestsMatchTheServedBytes) {
  base::Json manifest =
      fetchJson(dep().VersionManifestBaseUrl + "/mc/game/version_manifest_v2.json");
  EXPECT_EQ(manifest["latest"]["release"], "1.21.4");
  // Guards the asset checks at the end of the loop: they are skipped for other versions, so a
  // manifest without 1.21.4 would otherwise pass without running them.
  bool sawLatestRelease = false;
  // Holds the addresses already hashed. insert().second is true the first time alone, so a library
  // used by several versions is downloaded once.
  std::set<std::string> checkedLibraries;
  for (const auto& v : manifest["versions"]) {
    std::string body = fetch(v["url"]);
    // Stops the test on a mismatch, since the body is parsed next and everything after depends on
    // it.
    ASSERT_EQ(base::sha1Hex(body), v["sha1"]) << v["id"];
    base::Json meta = base::parseJson(body).value();
    EXPECT_EQ(meta["id"], v["id"]);
    EXPECT_EQ(meta["javaVersion"]["component"], "java-runtime-delta");
    expectSha1(meta["downloads"]["client"]["url"], meta["downloads"]["client"]["sha1"]);
    expectSha1(meta["logging"]["client"]["file"]["url"], meta["logging"]["client"]["file"]["sha1"]);

    // Both flags start again for each version, so each one must have a library with natives for
    // Linux and macOS and a library with a disallow rule.
    bool natives = false;
    bool disallowed = false;
    for (const auto& lib : meta["libraries"]) {
      const auto& downloads = lib["downloads"];
      std::string url = downloads["artifact"]["url"];
      EXPECT_EQ(downloads["artifact"]["path"], specifierPath(lib["name"]));
      if (checkedLibraries.insert(url).second) expectSha1(url, downloads["artifact"]["sha1"]);
      if (lib.contains("natives")) {
        natives = lib["natives"].contains("linux") && lib["natives"].contains("osx");
        // The natives object maps a system name to a classifier, and that classifier is the key of
        // the matching file under "classifiers".
        for (const auto& [os, classifier] : lib["natives"].items()) {
          const auto& a = downloads["classifiers"][classifier.get<std::string>()];
          expectSha1(a["url"], a["sha1"]);
        }
      }
      if (lib.contains("rules") && lib["rules"][0]["action"] == "disallow") disallowed = true;
    }
    EXPECT_TRUE(natives);
    EXPECT_TRUE(disallowed);

    // The rest of the loop downloads the asset objects, and is done for this one version.
    if (v["id"] != "1.21.4") continue;
    sawLatestRelease = true;
    EXPECT_EQ(meta["assetIndex"]["id"], "19");
    std::string indexBody = fetch(meta["assetIndex"]["url"]);
    ASSERT_EQ(base::sha1Hex(indexBody), meta["assetIndex"]["sha1"]);
    base::Json objects = base::parseJson(indexBody).value()["objects"];
    EXPECT_GE(objects.size(), 200u);
    // A set, because several names may share one hash: the content is then fetched once.
    std::set<std::string> hashes;
    for (const auto& [name, object] : objects.items())
      hashes.insert(object["hash"].get<std::string>());
    // Strictly fewer hashes than names means that at least two names share a hash, a case a
    // launcher meets when it downloads by hash.
    EXPECT_LT(hashes.size(), objects.size()) << "some objects share their content";
    for (const std::string& h : hashes) {
      // An object lies in a directory named after the first two digits of its hash, so one
      // starting with "ab12" is found at "/ab/ab12" and so on.
      std::string data = fetch(dep().ResourcesBaseUrl + "/" + h.substr(0, 2) + "/" + h);
      ASSERT_EQ(base::sha1Hex(data), h);
    }
  }
  EXPECT_TRUE(sawLatestRelease);
}

TEST_F(SandboxService, JavaRuntimeListAndFilesMatch) {
  base::Json all = fetchJson(dep().JavaRuntimeBaseUrl + kRuntimeList);
  // The entry list is asserted to be non-empty before its first element is read. Here the
  // manifests are just hashed; the files in them are followed for Linux below.
  for (const char* platform : {"linux", "mac-os", "mac-os-arm64", "windows-x64"}) {
    ASSERT_TRUE(all.contains(platform)) << platform;
    const auto& entries = all[platform]["java-runtime-delta"];
    ASSERT_FALSE(entries.empty()) << platform;
    expectSha1(entries[0]["manifest"]["url"], entries[0]["manifest"]["sha1"]);
  }
  EXPECT_TRUE(all["linux"]["jre-legacy"].empty());

  base::Json files = fetchJson(all["linux"]["java-runtime-delta"][0]["manifest"]["url"])["files"];
  // Set while walking the files and checked after the loop, so that a manifest lacking an
  // executable "bin/java" or a link fails even though the loop itself finds nothing wrong.
  bool executable = false;
  bool link = false;
  for (const auto& [path, entry] : files.items()) {
    if (entry["type"] == "file") {
      expectSha1(entry["downloads"]["raw"]["url"], entry["downloads"]["raw"]["sha1"]);
      executable = executable || (path == "bin/java" && entry["executable"] == true);
    } else if (entry["type"] == "link") {
      // A link's target is relative to the directory of the link, so "bin/x" with the target
      // "java" stands for "bin/java". The join is plain text: a target with ".." in it would not
      // be matched.
      link = files.contains(fs::path(path).parent_path().string() + "/" +
                            entry["target"].get<std::string>());
    }
  }
  EXPECT_TRUE(executable);
  EXPECT_TRUE(link) << "a link whose target is one of the files";
}

// Checks the loader's own jars first, then repeats the launcher's merge of the loader profile with
// the game metadata on the served data.
TEST_F(SandboxService, FabricProfileResolvesOverTheGameMetadata) {
  base::Json loaders = fetchJson(dep().FabricMetaBaseUrl + "/versions/loader");
  ASSERT_FALSE(loaders.empty());
  EXPECT_EQ(loaders[0]["version"], "0.18.0");

  base::Json profile =
      fetchJson(dep().FabricMetaBaseUrl + "/versions/loader/1.21.4/0.18.0/profile/json");
  EXPECT_EQ(profile["mainClass"], "net.fabricmc.loader.impl.launch.knot.KnotClient");
  std::set<std::string> names;
  for (const auto& lib : profile["libraries"]) {
    names.insert(lib["name"]);
    // As the launcher joins them: repository, "/", path (a double slash included).
    std::string url = lib["url"].get<std::string>() + "/" + specifierPath(lib["name"]);
    // The bytes are kept because three checks use them: the digest, the declared size, and that
    // the jar opens as an archive.
    std::string jar = fetch(url);
    EXPECT_EQ(base::sha1Hex(jar), lib["sha1"]) << url;
    EXPECT_EQ(jar.size(), lib["size"].get<size_t>());
    EXPECT_NO_THROW(testing::readArchive(jar)) << url;
  }
  EXPECT_EQ(names.count("net.fabricmc:fabric-loader:0.18.0"), 1u);
  EXPECT_EQ(names.count("net.fabricmc:intermediary:1.21.4"), 1u);

  // The merge: a loader library replaces every game library of the same artifact name.
  base::Json manifest =
      fetchJson(dep().VersionManifestBaseUrl + "/mc/game/version_manifest_v2.json");
  // Stays null if the manifest lacks 1.21.4. The merge loop then has nothing to go through, and
  // the check that one library was replaced fails.
  base::Json game;
  for (const auto& v : manifest["versions"]) {
    if (v["id"] == "1.21.4") game = fetchJson(v["url"]);
  }
  // Names are compared without group and version, so the loader's "org.ow2.asm:asm:9.9" replaces
  // the game's "org.ow2.asm:asm:9.6": both give "asm".
  std::set<std::string> loaderArtifacts;
  for (const auto& lib : profile["libraries"]) loaderArtifacts.insert(artifactName(lib["name"]));
  std::vector<std::string> merged;
  for (const auto& lib : profile["libraries"]) merged.push_back(lib["name"]);
  // Counts the game's libraries that are dropped. The others are added after the loader's, which
  // all stay.
  int replaced = 0;
  for (const auto& lib : game["libraries"]) {
    if (loaderArtifacts.count(artifactName(lib["name"])) != 0) {
      ++replaced;
    } else {
      merged.push_back(lib["name"]);
    }
  }
  EXPECT_EQ(replaced, 1) << "the game's asm gives way to the loader's";
  // Exactly one asm must be left, in the loader's version; two versions on one class path would
  // leave it to their order which is loaded.
  EXPECT_EQ(std::count(merged.begin(), merged.end(), "org.ow2.asm:asm:9.9"), 1);
  EXPECT_EQ(std::count(merged.begin(), merged.end(), "org.ow2.asm:asm:9.6"), 0);
}

TEST_F(SandboxService, QuiltProfilesAndUnknownPairs) {
  base::Json loaders = fetchJson(dep().QuiltMetaBaseUrl + "/versions/loader");
  ASSERT_FALSE(loaders.empty());
  // Covers the first version in the list, the one a launcher would take as the newest if it trusts
  // the order, and a fixed version number as well.
  for (std::string version : {loaders[0]["version"].get<std::string>(), std::string("0.18.0")}) {
    base::Json profile =
        fetchJson(dep().QuiltMetaBaseUrl + "/versions/loader/1.21.4/" + version + "/profile/json");
    EXPECT_EQ(profile["mainClass"], "org.quiltmc.loader.impl.launch.knot.KnotClient");
    for (const auto& lib : profile["libraries"]) {
      expectSha1(lib["url"].get<std::string>() + "/" + specifierPath(lib["name"]), lib["sha1"]);
    }
  }
  // An unknown game version and an unknown loader version both give 400, and not the 404 of an
  // address that is not served. get() is used because fetch() would throw.
  EXPECT_EQ(get(dep().FabricMetaBaseUrl + "/versions/loader/1.99.9/0.18.0/profile/json").status,
            400);
  EXPECT_EQ(get(dep().QuiltMetaBaseUrl + "/versions/loader/1.21.4/9.9.9/profile/json").status, 400);
  // The Forge and NeoForge addresses in the deployment also lead to the sandbox, which answers 404
  // for these paths.
  for (const std::string& base :
       {dep().ForgeFilesBaseUrl + "/net/minecraftforge/forge/promotions_slim.json",
        dep().ForgeMavenBaseUrl + "/net/minecraftforge/forge/x/forge-x-installer.jar",
        dep().NeoForgeMavenBaseUrl +
            "/api/maven/latest/version/releases/net/neoforged/neoforge?filter=21.4"}) {
    EXPECT_EQ(get(base).status, 404) << base;
  }
}

TEST_F(SandboxService, OpenJdkArchivesMatchTheirDigestsAndUnpack) {
  // The keys are those of OpenJdkArchiveSha256 and differ from the names in the files:
  // "darwin_arm64" goes with "macos-aarch64". The Windows archive is a zip, the others are
  // compressed tar files.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"linux_amd64", "openjdk-21.0.2_linux-x64_bin.tar.gz"},
      {"linux_arm64", "openjdk-21.0.2_linux-aarch64_bin.tar.gz"},
      {"darwin_amd64", "openjdk-21.0.2_macos-x64_bin.tar.gz"},
      {"darwin_arm64", "openjdk-21.0.2_macos-aarch64_bin.tar.gz"},
      {"windows_amd64", "openjdk-21.0.2_windows-x64_bin.zip"},
  };
  for (const auto& [key, file] : table) {
    std::string bytes = fetch(jdkUrl(file));
    std::string digest = base::sha256Hex(bytes);
    // The digest is published twice, in a file beside the archive and in the deployment, and both
    // must match the bytes. The text file is trimmed because a trailing newline would break the
    // comparison.
    EXPECT_EQ(base::trimSpace(fetch(jdkUrl(file + ".sha256"))), digest) << file;
    EXPECT_EQ(dep().OpenJdkArchiveSha256.at(key), digest) << key;

    // Exactly one executable named java in each.
    int javas = 0;
    for (const auto& [name, item] : testing::readArchive(bytes)) {
      // The name must be exactly "java", so "java.exe" does not count, and the Windows archive
      // needs such a file as well.
      if (item.kind == 'f' && fs::path(name).filename() == "java") {
        ++javas;
        // Masks out the execute bits of owner, group and others, and wants all three: mode 0755
        // gives 0111 and passes, 0744 gives 0100 and fails.
        EXPECT_EQ(item.mode & 0111, 0111) << file << " " << name;
        EXPECT_THAT(item.data, ::testing::StartsWith("#!/bin/sh\n"));
      }
    }
    EXPECT_EQ(javas, 1) << file;
  }

  // The Linux archive is also unpacked and its java run, which shows that the modes and the layout
  // survive unpacking.
  TempDir java;
  testing::unpackArchive(fetch(jdkUrl("openjdk-21.0.2_linux-x64_bin.tar.gz")), java.path());
  fs::path exe = java / "jdk-21.0.2/bin/java";
  auto run = base::runWithTimeout(command({exe.string(), "-version"}), std::chrono::seconds(30));
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_TRUE(run->status.success());
  EXPECT_THAT(run->output, HasSubstr("openjdk version \"21.0.2\""));
  // Leaves out the first letter to catch both "Error" and "error".
  EXPECT_THAT(run->output, Not(HasSubstr("rror")));
}

// Runs the java from the served archive with a command line like the launcher's, then looks at its
// exit code, its output and the files it leaves.
TEST_F(SandboxService, StandInGameCrashesAsToldAndKeepsSecrets) {
  TempDir java;
  testing::unpackArchive(fetch(jdkUrl("openjdk-21.0.2_linux-x64_bin.tar.gz")), java.path());
  TempDir home;
  fs::path game = home / "instances/Velmor";
  fs::create_directories(game);

  base::ProcessSpec spec;
  // The token and the key are marker values that occur nowhere else, so finding one in the output
  // or the report can mean just one thing: it was copied from the command line.
  spec.argv = {(java / "jdk-21.0.2/bin/java").string(),
               "-Xms2048m",
               "-Dvelmor.auth.token=SECRET-TOKEN-1234",
               "-Dvelmor.key.op=OPKEY-5678",
               "-cp",
               "a.jar:b.jar",
               "net.fabricmc.loader.impl.launch.knot.KnotClient",
               "--username",
               "demo",
               "--accessToken",
               "0"};
  // The game runs in its own directory, where the crash report is looked for below.
  spec.workDir = game;
  spec.pipeStdout = true;
  spec.pipeStderr = true;
  auto child = base::ChildProcess::start(spec);
  ASSERT_TRUE(child) << child.error().message();
  auto status = child->wait();
  ASSERT_TRUE(status);
  // The code comes from the "--game-exit" option given in SetUpTestSuite().
  EXPECT_EQ(status->text(), "exit status 3");

  // Reads until the end of the stream. read() gives 0 there and -1 on an error, and both end the
  // loop.
  auto drain = [](base::UniqueFd& fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd.get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  };
  std::string out = drain(child->stdoutPipe());
  std::string err = drain(child->stderrPipe());
  EXPECT_THAT(out, HasSubstr("Loading Minecraft 1.21.4"));
  // An empty stream would pass the search for secrets below without showing anything.
  EXPECT_FALSE(err.empty());
  for (const std::string& text : {out, err}) {
    EXPECT_THAT(text, Not(HasSubstr("SECRET-TOKEN-1234")));
    EXPECT_THAT(text, Not(HasSubstr("OPKEY-5678")));
  }

  std::vector<fs::path> reports;
  for (const auto& e : fs::directory_iterator(game / "crash-reports")) reports.push_back(e.path());
  // Stops here unless there is exactly one report, because the first element is read next.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(
      std::regex_match(reports[0].filename().string(),
                       std::regex(R"(crash-\d{4}-\d{2}-\d{2}_\d{2}\.\d{2}\.\d{2}-client\.txt)")))
      << reports[0];
  std::string report = testing::readText(reports[0]);
  EXPECT_THAT(report, HasSubstr("\nDescription: "));
  EXPECT_THAT(report, HasSubstr("Exception: "));
  EXPECT_THAT(report, Not(HasSubstr("SECRET-TOKEN-1234")));
  // Nothing outside the game directory.
  std::vector<std::string> top;
  for (const auto& e : fs::directory_iterator(home.path())) top.push_back(e.path().filename());
  EXPECT_EQ(top, std::vector<std::string>{"instances"});
  // directory_iterator gives names in no fixed order, which does not matter while a single name is
  // expected.
  std::vector<std::string> inGame;
  for (const auto& e : fs::directory_iterator(game)) inGame.push_back(e.path().filename());
  EXPECT_EQ(inGame, std::vector<std::string>{"crash-reports"});
}

TEST_F(SandboxService, ModsManifestListsVerifiedJars) {
  base::Json mods = fetchJson(dep().ServerApiBaseUrl + "/mods.json");
  ASSERT_TRUE(mods.is_array());
  EXPECT_GE(mods.size(), 2u);
  EXPECT_LE(mods.size(), 3u);
  for (const auto& m : mods) {
    const std::string name = m["name"];
    const std::string url = m["url"];
    // The name is meant to be used as a file name, so it may not carry a path.
    EXPECT_TRUE(base::isPlainFileName(name)) << name;
    // The address is relative and is joined to the base with a slash below, so a leading one would
    // give two.
    EXPECT_NE(url.front(), '/');
    // Takes what follows the last slash. With no slash, rfind() gives npos, adding 1 wraps to 0,
    // and the whole address is compared.
    EXPECT_EQ(url.substr(url.rfind('/') + 1), name);
    // The digits must be lower case, as the digest is compared as text.
    EXPECT_TRUE(std::regex_match(m["hash"].get<std::string>(), std::regex("[0-9a-f]{64}")));
    std::string jar = fetch(dep().ServerApiBaseUrl + "/" + url);
    EXPECT_EQ(base::sha256Hex(jar), m["hash"]) << name;
    auto entries = testing::readArchive(jar);
    // The entry must exist before its data are read, so a jar without it stops the test here.
    ASSERT_EQ(entries.count("fabric.mod.json"), 1u) << name;
    EXPECT_TRUE(base::parseJson(entries["fabric.mod.json"].data)) << name;
  }
}

// Resolves a manifest download as the launcher does: relative ones under "/cdn/".
std::string resolveDownload(const base::Deployment& d, const std::string& address) {
  // rfind() with position 0 can match at the start alone, which makes this a test for a prefix.
  // "builds/a.zip" is put under "/cdn/", while an address starting with "http" is kept whole.
  return address.rfind("http", 0) == 0 ? address : d.WebSiteBaseUrl + "/cdn/" + address;
}

// Downloads the build for each platform, checks its size and digest, and then checks the form of
// the macOS and Windows ones. An ASSERT in here leaves this function but not the test that called
// it.
void expectUpdateBuilds(const base::Deployment& d, const base::Json& manifest,
                        const std::string& version) {
  for (const char* platform : {"macos", "linux", "windows"}) {
    // The query makes each address look new to a cache, and the server has to serve the same file
    // with it.
    std::string url =
        resolveDownload(d, manifest["downloads"][platform]) + "?t=1700000000000000000";
    std::string bytes = fetch(url);
    EXPECT_GE(bytes.size(), 1024u * 1024u) << platform;
    EXPECT_EQ(base::sha256Hex(bytes), manifest["sha256"][platform]) << platform;
    EXPECT_THAT(url, HasSubstr(version));
    if (std::string(platform) == "macos") {
      bool app = false;
      for (const auto& [name, item] : testing::readArchive(bytes)) {
        // Matches a directory entry at the top level: "A.app/" fits, but "A.app/Contents/" does
        // not, since no slash may come before the last one.
        app = app || (item.kind == 'd' && std::regex_match(name, std::regex(R"([^/]+\.app/)")));
      }
      EXPECT_TRUE(app) << "a bundle at the top level";
    } else if (std::string(platform) == "windows") {
      // Bytes 60 to 63 are read below, so a shorter file must stop here.
      ASSERT_GE(bytes.size(), 68u);
      EXPECT_EQ(bytes.substr(0, 2), "MZ");
      // The offset of the PE header is stored with its lowest byte first, so the loop goes from
      // byte 63 down to 60: the bytes 80 00 00 00 give 0x80, or 128. The cast to unsigned char
      // keeps bytes above 0x7f from being sign-extended.
      uint32_t offset = 0;
      for (int i = 3; i >= 0; --i)
        offset = (offset << 8) | static_cast<unsigned char>(bytes[60 + i]);
      // The length is given because the signature ends in two zero bytes, at which a plain C
      // string would stop. An offset past the end makes substr() throw.
      EXPECT_EQ(bytes.substr(offset, 4), std::string("PE\0\0", 4));
    }
  }
}

TEST_F(SandboxService, UpdateManifestOffersTheLauncherItself) {
  // The manifest has to be served with a query too. Without "--offer-update" the version offered
  // is 1.1.96 and the update is not mandatory.
  base::Json manifest = fetchJson(dep().WebSiteBaseUrl + "/cdn/version.json?t=123");
  EXPECT_EQ(manifest["version"], "1.1.96");
  EXPECT_EQ(manifest["mandatory"], false);
  expectUpdateBuilds(dep(), manifest, "1.1.96");
}

// Uses TEST and a local process because the options differ from those of the shared one.
TEST(SandboxServiceOptions, OfferUpdateAndLatency) {
  TempDir dir;
  SandboxProcess sandbox(kBinary, {"--offer-update", "1.2.0", "--latency-ms", "300",
                                   "--deployment-out", (dir / "d.json").string()});
  auto d = base::loadDeploymentFile(dir / "d.json");
  ASSERT_TRUE(d);
  base::Json manifest = fetchJson(d->WebSiteBaseUrl + "/cdn/version.json");
  EXPECT_EQ(manifest["version"], "1.2.0");
  expectUpdateBuilds(*d, manifest, "1.2.0");

  // Just a lower bound is checked, as a busy machine can make the request slower but not faster
  // than the delay. steady_clock is not affected by changes to the system time.
  auto started = std::chrono::steady_clock::now();
  fetch(d->ServerApiBaseUrl + "/stats");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));

  // Stopping the process must count as a successful exit, not as a failure or a crash.
  auto status = sandbox.stop();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success()) << status->text();
}

TEST(SandboxServiceOptions, APortInUseIsNotShared) {
  SandboxProcess first(kBinary);
  // The port is what follows the last colon of the base address.
  const std::string port = first.baseUrl().substr(first.baseUrl().rfind(':') + 1);
  // The first process still holds the port here. The time limit matters if the second one did
  // manage to listen, for it would then keep running.
  auto second =
      base::runWithTimeout(command({kBinary.string(), "--port", port}), std::chrono::seconds(30));
  ASSERT_TRUE(second);
  // Code 1 is for a failure at run time; a bad command line gives 2, as the next test checks.
  EXPECT_EQ(second->status.text(), "exit status 1");
  EXPECT_THAT(second->output, HasSubstr("cannot listen on 127.0.0.1:" + port));
}

TEST(SandboxServiceOptions, BadCommandLinesAreRefused) {
  // The cases are a port above 65535, exit codes outside 0 to 255, a version that would climb out
  // of a directory, a value that is not a number, an unknown option, and an option without its
  // value. The first element names its type because the nested braces alone give the loop none to
  // deduce.
  for (std::vector<std::string> args : {std::vector<std::string>{"--port", "70000"},
                                        {"--game-exit", "-1"},
                                        {"--game-exit", "256"},
                                        {"--offer-update", "../1.2"},
                                        {"--latency-ms", "x"},
                                        {"--bogus", "1"},
                                        {"--port"}}) {
    // The program goes in front as argv[0], which makes args[1] in the messages below the option
    // under test.
    args.insert(args.begin(), kBinary.string());
    auto run = base::runWithTimeout(command(args), std::chrono::seconds(30));
    ASSERT_TRUE(run);
    EXPECT_EQ(run->status.text(), "exit status 2") << args[1];
    EXPECT_THAT(run->output, HasSubstr("usage: velmor-sandbox")) << args[1];
  }
}

TEST_F(SandboxService, SignInAndTokenSignIn) {
  struct Case {
    std::string body;
    int status;
    bool success;
  };
  // The user name is matched without regard to case, the password is not. An unknown user gets the
  // same 401 as a wrong password, while empty fields, wrong types and broken JSON get 400.
  const std::vector<Case> cases = {
      {R"({"username":"demo","password":"demo1234","captchaToken":""})", 200, true},
      {R"({"username":"DEMO","password":"demo1234","captchaToken":""})", 200, true},
      {R"({"username":"demo","password":"DEMO1234","captchaToken":""})", 401, false},
      {R"({"username":"nobody","password":"demo1234","captchaToken":""})", 401, false},
      {R"({"username":"","password":"","captchaToken":""})", 400, false},
      {R"({"username":5,"password":true})", 400, false},
      {R"({"username":"demo",)", 400, false},
      {R"([1,2])", 400, false},
      {"", 400, false},
  };
  for (const Case& c : cases) {
    // The bodies are sent as raw text, because some of them are not valid JSON and could not be
    // built as an object.
    auto r = base::defaultHttpClient().post(dep().ServerApiBaseUrl + "/login", c.body,
                                            "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.body;
    base::Json reply = parsed(*r);
    EXPECT_EQ(reply["success"], c.success) << c.body;
    EXPECT_TRUE(reply["message"].is_string() && !reply["message"].get<std::string>().empty());
    if (c.success) {
      EXPECT_TRUE(std::regex_match(reply["token"].get<std::string>(), std::regex("[0-9a-f]{64}")));
      EXPECT_EQ(reply["rank"], "velvip");
      EXPECT_DOUBLE_EQ(reply["credit"].get<double>(), 250.0);
    } else {
      EXPECT_FALSE(reply.contains("token"));
    }
  }

  // This account has no rank, as checked below, whereas "demo" above has "velvip". The upload test
  // relies on that difference.
  const std::string token = login("oyuncu", "oyuncu1234");
  ASSERT_FALSE(token.empty());
  EXPECT_NE(token, login("oyuncu", "oyuncu1234")) << "each sign-in opens its own session";
  auto r =
      base::defaultHttpClient().postJson(dep().ServerApiBaseUrl + "/tokenAuth", {{"token", token}});
  ASSERT_TRUE(r);
  base::Json reply = parsed(*r);
  EXPECT_EQ(reply["valid"], true);
  EXPECT_EQ(reply["username"], "oyuncu");
  EXPECT_EQ(reply["rank"], "");
  EXPECT_TRUE(reply["credit"].is_number());
  EXPECT_EQ(reply["password"], token) << "the game credential is the session, never the password";

  // An unknown token, an empty one, broken JSON and a bare null. The status may be any 4xx, but
  // the reply must still be JSON with "valid" set to false and a message.
  for (const std::string& body :
       {std::string(R"({"token":"0123abcd"})"), std::string(R"({"token":""})"),
        std::string(R"({"token":)"), std::string("null")}) {
    auto bad = base::defaultHttpClient().post(dep().ServerApiBaseUrl + "/tokenAuth", body,
                                              "application/json");
    ASSERT_TRUE(bad);
    EXPECT_GE(bad->status, 400) << body;
    EXPECT_LT(bad->status, 500) << body;
    base::Json refused = parsed(*bad);
    EXPECT_EQ(refused["valid"], false) << body;
    EXPECT_FALSE(refused["message"].get<std::string>().empty());
  }
}

TEST_F(SandboxService, StatsNewsPagesAndHeads) {
  base::Json stats = fetchJson(dep().ServerApiBaseUrl + "/stats");
  EXPECT_TRUE(stats["totalRegistered"].is_number_integer());
  EXPECT_TRUE(stats["onlinePlayers"].is_number_integer());

  base::Json news = fetchJson(dep().ServerApiBaseUrl + "/news");
  ASSERT_EQ(news.size(), 3u);
  for (const auto& item : news) {
    ASSERT_TRUE(item["id"].is_number_integer());
    for (const char* key : {"title", "slug", "content", "imageUrl", "createdAt"}) {
      ASSERT_TRUE(item[key].is_string()) << key;
    }
    uint32_t w = 0;
    uint32_t h = 0;
    // The size is not compared here; it is enough that the image parses as a PNG.
    EXPECT_TRUE(pngSize(fetch(item["imageUrl"]), w, h)) << item["imageUrl"];
    // The page the dashboard opens for the item.
    const std::string slug = item["slug"];
    // An item without a slug is addressed by its number, as "/haber-detay/7", and one with the
    // slug "abc" as "/blog/posts/abc/".
    std::string page = slug.empty() ? dep().WebSiteBaseUrl + "/haber-detay/" +
                                          std::to_string(item["id"].get<int64_t>())
                                    : dep().WebSiteBaseUrl + "/blog/posts/" + slug + "/";
    EXPECT_THAT(fetch(page), HasSubstr("<!DOCTYPE html>")) << page;
  }
  for (const std::string& page : {dep().WebSiteBaseUrl + "/haberler",
                                  dep().WebSiteBaseUrl + "/register", dep().DiscordInviteUrl}) {
    base::HttpResponse r = get(page);
    EXPECT_EQ(r.status, 200) << page;
    EXPECT_THAT(r.header("Content-Type"), HasSubstr("text/html")) << page;
  }

  for (std::string name : {"demo", "MHF_Steve"}) {
    uint32_t w = 0;
    uint32_t h = 0;
    ASSERT_TRUE(pngSize(fetch(dep().ServerApiBaseUrl + "/skins/head/" + name), w, h)) << name;
    EXPECT_EQ(w, 80u);
    EXPECT_EQ(h, 80u);
  }
  // The escapes decode to a name with spaces, which must give 404 and not an image.
  EXPECT_EQ(get(dep().ServerApiBaseUrl + "/skins/head/not%20a%20name").status, 404);
  EXPECT_EQ(get(dep().ServerApiBaseUrl + "/no/such/thing").status, 404);
}

// Makes an image of a single colour. The upload test encodes the same size again and compares
// bytes, so equal sizes must give equal files.
std::string pngOfSize(int w, int h) {
  RgbImage image(w, h);
  image.fill(0, 0, w, h, 0x336699);
  return encodePng(image).value();
}

TEST_F(SandboxService, SkinAndCapeUploads) {
  // One account with a rank and one without, because skins above the standard size depend on it.
  const std::string vip = login("demo", "demo1234");
  const std::string plain = login("oyuncu", "oyuncu1234");
  ASSERT_FALSE(vip.empty());
  ASSERT_FALSE(plain.empty());

  struct Case {
    std::string label;
    std::string endpoint;
    std::vector<base::MultipartPart> parts;
    int status;
    std::string message;  // a part of the reply's message
  };
  // All files are sent with the same name and a general content type, so an upload that is not a
  // PNG can be told by its bytes alone.
  auto file = [](const char* name, std::string data) {
    base::MultipartPart p;
    p.name = name;
    p.data = std::move(data);
    p.fileName = "image.png";
    p.contentType = "application/octet-stream";
    return p;
  };
  // A plain form field: no file name and no content type are set.
  auto field = [](const char* name, std::string value) {
    base::MultipartPart p;
    p.name = name;
    p.data = std::move(value);
    return p;
  };
  // A skin must have an accepted size, not just an accepted ratio: 64x64 passes and 96x96 is
  // refused. 128x128 gives 403 without the rank, and 128x64 passes with it. That 128x64 skin is
  // the one accepted upload for "demo", and the refused ones after it must not replace it, as
  // checked after the loop. A case that uploads another valid skin for "demo" changes that result.
  const std::vector<Case> cases = {
      {"standard skin",
       "/skins/upload",
       {file("skin", pngOfSize(64, 64)), field("token", plain), field("width", "64"),
        field("height", "64")},
       200,
       "Skin başarıyla yüklendi!"},
      {"2:1 skin",
       "/skins/upload",
       {file("skin", pngOfSize(64, 32)), field("token", plain), field("width", "64"),
        field("height", "32")},
       200,
       "Skin başarıyla yüklendi!"},
      {"HD skin without rank",
       "/skins/upload",
       {file("skin", pngOfSize(128, 128)), field("token", plain), field("width", "128"),
        field("height", "128")},
       403,
       "VelVIP"},
      {"HD skin with rank",
       "/skins/upload",
       {file("skin", pngOfSize(128, 64)), field("token", vip), field("width", "128"),
        field("height", "64")},
       200,
       "Skin başarıyla yüklendi!"},
      {"odd size",
       "/skins/upload",
       {file("skin", pngOfSize(96, 96)), field("token", vip), field("width", "96"),
        field("height", "96")},
       400,
       "Geçersiz skin boyutu: 96x96. Kare veya 2:1 oran desteklenir."},
      {"declared size differs",
       "/skins/upload",
       {file("skin", pngOfSize(64, 64)), field("token", vip), field("width", "64"),
        field("height", "32")},
       400,
       "uyuşmuyor"},
      {"not a PNG",
       "/skins/upload",
       {file("skin", "\xff\xd8\xff\xe0JFIF not a png at all"), field("token", vip)},
       400,
       "PNG"},
      {"no skin part",
       "/skins/upload",
       {field("token", vip), field("width", "64"), field("height", "64")},
       400,
       "Skin dosyası"},
      {"no token", "/skins/upload", {file("skin", pngOfSize(64, 64))}, 401, "Oturum"},
      {"unknown token",
       "/skins/upload",
       {file("skin", pngOfSize(64, 64)), field("token", "abc")},
       401,
       "Oturum"},
      {"cape",
       "/cosmetics/upload",
       {file("cape", pngOfSize(64, 32)), field("token", plain)},
       200,
       "Pelerin başarıyla yüklendi!"},
      {"cape not a PNG",
       "/cosmetics/upload",
       {file("cape", "GIF89a"), field("token", plain)},
       400,
       "PNG"},
      {"cape missing", "/cosmetics/upload", {field("token", plain)}, 400, "Pelerin dosyası"},
      {"cape unknown token",
       "/cosmetics/upload",
       {file("cape", pngOfSize(64, 32)), field("token", "x")},
       401,
       "Oturum"},
  };
  for (const Case& c : cases) {
    auto r = base::defaultHttpClient().postMultipart(dep().ServerApiBaseUrl + c.endpoint, c.parts);
    ASSERT_TRUE(r) << c.label;
    EXPECT_EQ(r->status, c.status) << c.label << ": " << r->body;
    base::Json reply = parsed(*r);
    // The flag in the reply has to agree with the status, so a client may go by either.
    EXPECT_EQ(reply["success"], c.status == 200) << c.label;
    EXPECT_THAT(reply["message"].get<std::string>(), HasSubstr(c.message)) << c.label;
  }

  // The last accepted skin of the player is served back.
  EXPECT_EQ(fetch(dep().ServerApiBaseUrl + "/skins/demo.png"), pngOfSize(128, 64));
  // No test uploads a skin for this account, and the tests share one process, so an upload added
  // for it elsewhere could break this.
  EXPECT_EQ(get(dep().ServerApiBaseUrl + "/skins/yetkili.png").status, 404);

  // A body that is not a form at all.
  auto json = base::defaultHttpClient().postJson(dep().ServerApiBaseUrl + "/skins/upload",
                                                 {{"token", vip}});
  ASSERT_TRUE(json);
  EXPECT_EQ(json->status, 400);
  EXPECT_EQ(parsed(*json)["success"], false);
  // The boundary is declared, but the body has neither a proper part nor a closing boundary. It
  // must end in a 4xx reply.
  auto broken = base::defaultHttpClient().post(dep().ServerApiBaseUrl + "/cosmetics/upload",
                                               "--x\r\nbroken", "multipart/form-data; boundary=x");
  ASSERT_TRUE(broken);
  EXPECT_GE(broken->status, 400);
  EXPECT_LT(broken->status, 500);
  // Still serving.
  EXPECT_EQ(get(dep().ServerApiBaseUrl + "/stats").status, 200);
}

TEST_F(SandboxService, RequestLogShowsNoSecrets) {
  // The password, the token and the number in the query below are the values searched for in the
  // log.
  const std::string token = login("yetkili", "yetkili1234");
  ASSERT_FALSE(token.empty());
  auto r =
      base::defaultHttpClient().postJson(dep().ServerApiBaseUrl + "/tokenAuth", {{"token", token}});
  ASSERT_TRUE(r);
  fetch(dep().WebSiteBaseUrl + "/cdn/version.json?t=987654321");
  get(dep().ServerApiBaseUrl + "/skins/head/x?token=" + token);

  // The log comes from another process and may arrive after the reply. Waiting for the line of the
  // last request means the earlier ones have been logged too. That line has the path without its
  // query, which held the token.
  ASSERT_TRUE(sandbox().waitForErrorOutput("GET /skins/head/x 200", std::chrono::seconds(30)))
      << sandbox().errorOutput();
  const std::string log = sandbox().errorOutput();
  EXPECT_THAT(log, HasSubstr("POST /login 200"));
  EXPECT_THAT(log, HasSubstr("POST /tokenAuth 200"));
  // The logged path starts with "/site" because that is the path part of WebSiteBaseUrl; the "?t="
  // query is left out.
  EXPECT_THAT(log, HasSubstr("GET /site/cdn/version.json 200"));
  EXPECT_THAT(log, Not(HasSubstr("yetkili1234")));
  EXPECT_THAT(log, Not(HasSubstr(token)));
  EXPECT_THAT(log, Not(HasSubstr("987654321")));
}

}  // namespace
}  // namespace velmor::sandbox
