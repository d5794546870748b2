// The installer's Prepare over the download benchmark's fixture, served as a publisher.
//
//   velmor-bench-prepare stage FIXTURE_DIR SITE_DIR BASE_URL
//       Writes a version manifest, two version documents ("full": every library and asset;
//       "quarter": a quarter of each) and their asset indexes below SITE_DIR/site-<port>/,
//       with every URL pointing at BASE_URL (a bench server serving SITE_DIR). The fixture's
//       files are linked in as SITE_DIR/resources and SITE_DIR/libraries.
//   velmor-bench-prepare run BASE_URL ROOT full|quarter
//       Prepare of a plain-game instance of that version with ROOT as the installer's root;
//       prints the number of files downloaded and the process's peak resident size in KB.
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <variant>

#include "base/deployment.h"
#include "base/digest.h"
#include "base/files.h"
#include "base/json.h"
#include "internal/env/env.h"
#include "pkg/launcher/launcher/launcher.h"

using namespace velmor;
namespace fs = std::filesystem;

namespace {

std::string siteName(const std::string& baseUrl) {
  return "site-" + baseUrl.substr(baseUrl.rfind(':') + 1);
}

bool write(const fs::path& path, const std::string& text) {
  if (!base::makeDirs(path.parent_path()).ok()) return false;
  auto st = base::writeFile(path, text);
  if (!st) std::cerr << st.error().message() << "\n";
  return st.ok();
}

int stage(const fs::path& fixture, const fs::path& site, const std::string& base) {
  std::error_code ec;
  fs::create_directories(site, ec);
  for (const char* dir : {"resources", "libraries"}) {
    if (!fs::exists(site / dir)) fs::create_symlink(fixture / "files" / dir, site / dir, ec);
    if (ec) {
      std::cerr << "link " << dir << ": " << ec.message() << "\n";
      return 1;
    }
  }
  auto versionText = base::readFile(fixture / "version.json");
  auto indexText = base::readFile(fixture / "index.json");
  if (!versionText || !indexText) return 1;
  std::string text = *versionText;
  for (size_t at = text.find("@BASE@"); at != std::string::npos; at = text.find("@BASE@", at)) {
    text.replace(at, 6, base);
  }
  base::Json full = base::Json::parse(text);
  base::Json fullIndex = base::Json::parse(*indexText);

  // Every fourth library and asset name.
  base::Json quarter = full;
  quarter["libraries"] = base::Json::array();
  for (size_t i = 0; i < full["libraries"].size(); i += 4) {
    quarter["libraries"].push_back(full["libraries"][i]);
  }
  base::Json quarterIndex = {{"objects", base::Json::object()}};
  size_t n = 0;
  for (const auto& [name, object] : fullIndex["objects"].items()) {
    if (n++ % 4 == 0) quarterIndex["objects"][name] = object;
  }

  const std::string prefix = siteName(base);
  const fs::path out = site / prefix;
  base::Json versions = base::Json::array();
  for (auto [id, version, index] :
       {std::tuple{"full", full, fullIndex}, std::tuple{"quarter", quarter, quarterIndex}}) {
    std::string indexDump = index.dump();
    version["id"] = id;
    version["assetIndex"] = {{"id", id},
                             {"sha1", base::sha1Hex(indexDump)},
                             {"url", base + "/" + prefix + "/indexes/" + id + ".json"}};
    std::string versionDump = version.dump();
    if (!write(out / "indexes" / (std::string(id) + ".json"), indexDump) ||
        !write(out / "v" / (std::string(id) + ".json"), versionDump)) {
      return 1;
    }
    versions.push_back({{"id", id},
                        {"type", "release"},
                        {"url", base + "/" + prefix + "/v/" + id + ".json"},
                        {"sha1", base::sha1Hex(versionDump)}});
  }
  base::Json manifest = {{"latest", {{"release", "full"}, {"snapshot", "full"}}},
                         {"versions", versions}};
  return write(out / "mc" / "game" / "version_manifest_v2.json", manifest.dump()) ? 0 : 1;
}

int run(const std::string& base, const fs::path& root, const std::string& version) {
  if (!env::SetDirs(root).ok()) return 1;
  base::Deployment deployment;
  deployment.VersionManifestBaseUrl = base + "/" + siteName(base);
  deployment.ResourcesBaseUrl = base + "/resources";

  launcher::LaunchOptions options;
  options.Instance.Name = "Bench";
  options.Instance.GameVersion = version;
  options.Config.Java = "/bin/sh";  // names an executable, so no runtime is fetched
  options.Config.WindowResolution = {854, 480};
  int64_t downloaded = 0;
  auto env = launcher::Prepare(
      deployment,
      [&](const launcher::Event& event) {
        if (auto* d = std::get_if<launcher::DownloadingEvent>(&event)) downloaded = d->Completed;
      },
      options);
  if (!env) {
    std::cerr << env.error().message() << "\n";
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("downloaded %lld files, classpath %zu, peak_rss_kb %ld\n",
              static_cast<long long>(downloaded), env->Classpath.size(), usage.ru_maxrss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "stage" && argc == 5) return stage(argv[2], argv[3], argv[4]);
  if (mode == "run" && argc == 5) return run(argv[2], argv[3], argv[4]);
  std::cerr << "usage: velmor-bench-prepare stage FIXTURE_DIR SITE_DIR BASE_URL\n"
               "       velmor-bench-prepare run BASE_URL ROOT full|quarter\n";
  return 2;
}
