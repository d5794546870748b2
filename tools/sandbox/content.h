// The generated content of the stand-in services: every document and file that the
// sandbox serves, keyed by request path. Generation is deterministic (fixed seeds) and
// needs only the address under which the content will be served, because the documents
// hold absolute URLs back into it. Benchmarks reuse it with larger counts and sizes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/deployment.h"
#include "base/error.h"

namespace velmor::sandbox {

class ModLibrary;

struct ContentOptions {
  // Where the content is served: "http://127.0.0.1:PORT", no trailing slash.
  std::string baseUrl = "http://127.0.0.1:9425";
  // The version that the update manifest offers; the launcher's own means "no update".
  std::string offerVersion = "1.1.96";
  // How the stand-in game behaves: how long it runs and its exit code.
  int gameSeconds = 10;
  int gameExit = 0;

  // Size of the publisher's content.
  int assetCount = 300;
  size_t assetMinSize = 32;
  size_t assetMaxSize = 1024;
  int extraLibraryCount = 0;  // generated libraries beyond the fixed handful
  size_t libraryPayloadSize = 2048;
  size_t jdkPayloadSize = 64 * 1024;       // filler inside each runtime archive
  size_t updatePayloadSize = 1280 * 1024;  // the launcher refuses updates under 1 MiB
  // A benchmark's publisher fixture (its index.json, version.json and files/) whose asset
  // objects and libraries are served as well, so that an installation has its size.
  std::filesystem::path publisherFixture;

  uint64_t seed = 0x76656c6d6f72ULL;
};

// One thing the sandbox serves.
struct Resource {
  std::string body;
  std::string contentType;
};

// Fixed names of the generated world.
inline constexpr std::string_view kLauncherVersion = "1.1.96";
inline constexpr std::string_view kGameVersion = "1.21.4";
inline constexpr std::string_view kFabricLoaderVersion = "0.18.0";
inline constexpr std::string_view kAssetIndexId = "19";
inline constexpr std::string_view kJavaComponent = "java-runtime-delta";
// Path of the runtime list on the publisher's metadata service.
inline constexpr std::string_view kJavaRuntimeListPath =
    "/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";
// Path of the OpenJDK archives under the archive service.
inline constexpr std::string_view kOpenJdkArchivePath =
    "/java/GA/jdk21.0.2/f2283984656d49d69e91c558476027ac/13/GPL/";

// Path prefixes of the services on the one server (see deployment()).
inline constexpr std::string_view kWebSitePrefix = "/site";
inline constexpr std::string_view kOpenJdkPrefix = "/openjdk";
inline constexpr std::string_view kPistonMetaPrefix = "/piston-meta";
inline constexpr std::string_view kPistonDataPrefix = "/piston-data";
inline constexpr std::string_view kResourcesPrefix = "/resources";
inline constexpr std::string_view kLibrariesPrefix = "/libraries";
inline constexpr std::string_view kFabricMetaPrefix = "/fabric/v2";
inline constexpr std::string_view kQuiltMetaPrefix = "/quilt/v3";
inline constexpr std::string_view kFabricMavenPrefix = "/fabric-maven";
inline constexpr std::string_view kQuiltMavenPrefix = "/quilt-maven";
inline constexpr std::string_view kForgeMavenPrefix = "/forge-maven";
inline constexpr std::string_view kForgeFilesPrefix = "/forge-files";
inline constexpr std::string_view kNeoForgeMavenPrefix = "/neoforge-maven";

class Content {
 public:
  static base::Result<Content> generate(const ContentOptions& options);

  // The resource at a request path (repeated slashes count as one), or null.
  const Resource* find(std::string_view path) const;
  const std::map<std::string, Resource, std::less<>>& resources() const { return resources_; }
  const ContentOptions& options() const { return options_; }

  // Every service address pointing into this content.
  base::Deployment deployment() const;
  // Archive-table key ("linux_amd64", ...) → SHA-256 of the archive served for it.
  const std::map<std::string, std::string>& openJdkArchiveSha256() const { return jdkSha256_; }

  // Builders used by the generator's parts.
  std::string url(std::string_view path) const { return options_.baseUrl + std::string(path); }
  void add(std::string path, std::string body, std::string contentType);
  void setOpenJdkSha256(const std::string& key, const std::string& digest) {
    jdkSha256_[key] = digest;
  }
  // The stand-in mod library (see mod_library.h); null before its part ran.
  const ModLibrary* modLibrary() const { return modLibrary_.get(); }
  void setModLibrary(std::shared_ptr<const ModLibrary> library) {
    modLibrary_ = std::move(library);
  }

 private:
  explicit Content(ContentOptions options) : options_(std::move(options)) {}

  ContentOptions options_;
  std::map<std::string, Resource, std::less<>> resources_;
  std::map<std::string, std::string> jdkSha256_;
  std::shared_ptr<const ModLibrary> modLibrary_;
};

// Collapses repeated slashes ("/a//b" → "/a/b"), the way file servers and mavens read
// URLs joined from a base that ends in "/".
std::string normalizePath(std::string_view path);

inline constexpr const char* kJsonType = "application/json";
inline constexpr const char* kJarType = "application/java-archive";
inline constexpr const char* kZipType = "application/zip";
inline constexpr const char* kGzipType = "application/gzip";
inline constexpr const char* kPngType = "image/png";
inline constexpr const char* kHtmlType = "text/html; charset=utf-8";
inline constexpr const char* kTextType = "text/plain; charset=utf-8";
inline constexpr const char* kBinaryType = "application/octet-stream";

}  // namespace velmor::sandbox
