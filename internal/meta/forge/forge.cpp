/*
 * Finds a loader version for a game version, and turns a loader version into an opened installer
 * jar or its metadata. An InstallerSource carries the base URL and path format, so Forge and
 * NeoForge share one route: the version is checked, put into a URL, fetched into the cache folder
 * unless the file is already there, then opened as a zip. FetchMeta builds on that and leaves the
 * documents to metaFromInstaller, which decodes the install profile through the from_json here.
 * The two version lookups send a request on each call. Failures are handed back as base::Result
 * errors, with JSON exceptions in the promotions lookup converted on the spot.
 */
#include "internal/meta/forge/forge.h"

#include <system_error>

#include "base/files.h"
#include "base/http.h"
#include "base/json_fields.h"
#include "internal/env/env.h"
#include "internal/meta/forge/installer_meta.h"
#include "internal/network/cache.h"
#include "internal/network/download_file.h"

namespace velmor::meta {
namespace {

// Percent-encoding of a query value (RFC 3986 unreserved characters stay).
std::string queryEscape(std::string_view text) {
  std::string out;
  // Bytes are taken as unsigned char because std::isalnum is undefined for negative values other
  // than EOF, and so that a byte above 0x7F still gives two hex digits. A '+' (0x2B) becomes
  // "%2B".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// A version names the installer's file and one segment of its URL.
bool isUsableVersion(const std::string& version) {
  // '?', '#' and '%' would start a query, a fragment or an escape, and the URL would then no
  // longer name the file that the cache path is built from.
  return base::isPlainFileName(version) && version.find_first_of("?#%") == std::string::npos;
}

}  // namespace

void from_json(const base::Json& json, ForgeInstallProfile& profile) {
  base::requireObject(json, "install profile");
  // Starts from an empty profile, since Data and Processors are added to below and would otherwise
  // keep entries of an earlier decode.
  profile = ForgeInstallProfile{};
  base::readField(json, "spec", profile.Spec);
  base::readField(json, "profile", profile.Profile);
  base::readField(json, "version", profile.Version);
  base::readField(json, "minecraft", profile.Minecraft);
  base::readField(json, "json", profile.Json);
  base::readField(json, "logo", profile.Logo);
  base::readField(json, "welcome", profile.Welcome);
  base::readField(json, "mirrorList", profile.MirrorList);
  base::readField(json, "hideExtract", profile.HideExtract);
  // A null "data" counts as absent and leaves the map empty; "processors" is treated alike.
  if (json.is_object() && json.contains("data") && !json["data"].is_null()) {
    const base::Json& data = json["data"];
    base::requireObject(data, "install profile data");
    for (const auto& [key, value] : data.items()) {
      base::requireObject(value, "install profile data entry");
      ForgeDataEntry entry;
      base::readField(value, "client", entry.Client);
      base::readField(value, "server", entry.Server);
      profile.Data.emplace(key, std::move(entry));
    }
  }
  if (json.is_object() && json.contains("processors") && !json["processors"].is_null()) {
    // Array order is kept, and FetchPostProcessors returns its commands in that same order.
    for (const base::Json& item : json["processors"]) {
      base::requireObject(item, "processor");
      ForgeProcessorSpec processor;
      base::readField(item, "sides", processor.Sides);
      base::readField(item, "jar", processor.Jar);
      base::readField(item, "classpath", processor.Classpath);
      base::readField(item, "args", processor.Args);
      profile.Processors.push_back(std::move(processor));
    }
  }
  base::readField(json, "libraries", profile.Libraries);
}

std::string InstallerSource::InstallerURL(const std::string& loaderVersion) const {
  // fmt::runtime is needed because the format is a field, not a compile-time constant. Both "{0}"
  // take the same version: "1.20.1-47.2.0" ends in
  // "/1.20.1-47.2.0/forge-1.20.1-47.2.0-installer.jar".
  return BaseURL + fmt::format(fmt::runtime(PathFormat), loaderVersion);
}

base::Result<ZipFile> InstallerSource::FetchInstaller(const std::string& loaderVersion) const {
  // Must come first: the version goes into both the URL and a path on disk below.
  if (!isUsableVersion(loaderVersion)) return base::Error("invalid version");
  std::string url = InstallerURL(loaderVersion);
  // The last URL segment is the cache file name. It contains the version, so different versions of
  // one loader do not share a file.
  std::filesystem::path file = env::CachesDir / "forge" / url.substr(url.rfind('/') + 1);

  std::error_code ec;
  // With an error code, exists() returns false instead of throwing, so a path that cannot be
  // examined leads to a download attempt. A file that is found is used without asking the server.
  if (!std::filesystem::exists(file, ec)) {
    base::Status st = network::DownloadFile({url, file, "", 0});
    if (!st) {
      const base::Error* status = network::findHTTPStatusError(st.error());
      // A 404 gets the same message as a malformed version; other failures, such as a lost
      // connection, keep their own error.
      if (status != nullptr && status->code() == 404) return base::Error("invalid version");
      return st.error();
    }
  }
  if (base::Status st = base::checkOpenable(file); !st) {
    return base::Error("open: " + st.error().message());
  }
  base::Result<ZipFile> zip = ZipFile::open(file);
  if (!zip) return base::wrap("read", zip.error());
  return zip;
}

base::Result<ForgeMeta> InstallerSource::FetchMeta(const std::string& loaderVersion) const {
  base::Result<ZipFile> installer = FetchInstaller(loaderVersion);
  if (!installer) return base::wrap("fetch installer", installer.error());
  return metaFromInstaller(*installer, loaderVersion);
}

InstallerSource ForgeInstaller(const base::Deployment& deployment) {
  return InstallerSource{deployment.ForgeMavenBaseUrl,
                         "/net/minecraftforge/forge/{0}/forge-{0}-installer.jar"};
}

InstallerSource NeoForgeInstaller(const base::Deployment& deployment) {
  return InstallerSource{deployment.NeoForgeMavenBaseUrl,
                         "/releases/net/neoforged/neoforge/{0}/neoforge-{0}-installer.jar"};
}

base::Result<std::string> FetchForgeVersion(const base::Deployment& deployment,
                                            const std::string& gameVersion) {
  base::Result<base::HttpResponse> response = base::defaultHttpClient().get(
      deployment.ForgeFilesBaseUrl + "/net/minecraftforge/forge/promotions_slim.json");
  if (!response) return response.error();
  if (base::Status st = network::CheckResponse(*response); !st) return st.error();

  std::map<std::string, std::string> promos;
  base::Result<base::Json> json = base::parseJson(response->body);
  if (!json) return base::wrap("read promoted versions", json.error());
  // requireObject and readField report bad data by throwing; the lambda turns that into a Status,
  // so no decoding exception leaves this function.
  base::Status decoded = [&]() -> base::Status {
    try {
      base::requireObject(*json, "promotions");
      base::readField(*json, "promos", promos);
      return {};
    } catch (const std::exception& e) {
      return base::Error(e.what());
    }
  }();
  if (!decoded) return base::wrap("read promoted versions", decoded.error());

  // For "1.20.1" the key is "1.20.1-latest"; a promoted build "47.2.0" gives "1.20.1-47.2.0", the
  // form the Forge installer path uses.
  auto it = promos.find(gameVersion + "-latest");
  if (it == promos.end()) return base::Error("no version found for specified game version");
  return gameVersion + "-" + it->second;
}

base::Result<std::string> FetchNeoforgeVersion(const base::Deployment& deployment,
                                               const std::string& gameVersion) {
  size_t dot = gameVersion.find('.');
  if (dot == std::string::npos) return base::Error("invalid version format");

  std::string path;
  if (gameVersion == "1.20.1") {
    path = "/api/maven/latest/version/releases/net/neoforged/forge?filter=1.20.1-";
  } else {
    // Drops everything up to the first dot: "1.21.4" has it at index 1, so the filter is "21.4".
    path = "/api/maven/latest/version/releases/net/neoforged/neoforge?filter=" +
           queryEscape(gameVersion.substr(dot + 1));
  }
  base::Result<base::HttpResponse> response =
      base::defaultHttpClient().get(deployment.NeoForgeMavenBaseUrl + path);
  if (!response) return response.error();
  // Tested before CheckResponse, which would otherwise report a missing version as a general HTTP
  // failure.
  if (response->status == 404) return base::Error("no version found for specified game version");
  if (base::Status st = network::CheckResponse(*response); !st) return st.error();

  base::Result<base::Json> json = base::parseJson(response->body);
  if (!json) return json.error();
  if (!json->is_object())
    return base::Error("cannot decode " + std::string(json->type_name()) + " as latest version");
  auto it = json->find("version");
  // The type is checked first because get<std::string>() throws on a value that is not a string.
  if (it == json->end() || !it->is_string()) return base::Error("invalid data");
  return it->get<std::string>();
}

}  // namespace velmor::meta
