/*
 * Serves from memory, over loopback HTTP, the documents and files that a game install downloads,
 * and builds that content as well. InstallerServices answers requests from a map of path to reply;
 * FakePublisher and the Forge helpers fill the map through put(). Content is built from the leaves
 * up: a jar, asset or index is stored first, then its SHA-1, size and URL go into the document
 * that refers to it, and a version ends up in the version manifest. The server's threads and the
 * test share the map and the counters under mutex_, so replies can change while the server runs.
 */
#include "tests/support/installer_services.h"

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>

#include "base/digest.h"

namespace velmor::testing {

namespace {

// Turns a Maven coordinate into a repository path: "org.example:lib0:1.0" gives
// "org/example/lib0/1.0/lib0-1.0.jar", and a fourth part "client" makes the file name end in
// "-client.jar". Only the dots of the group become slashes. With fewer than three parts, at()
// throws std::out_of_range. The extension is fixed, so coordinates with an "@txt" suffix don't
// belong here.
std::string mavenPath(const std::string& name) {
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    size_t colon = name.find(':', start);
    // For the last part colon is npos, and the huge count makes substr() take the rest of the
    // string, so that part is stored before the loop ends.
    parts.push_back(name.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  std::string group = parts.at(0);
  for (char& c : group) {
    if (c == '.') c = '/';
  }
  return group + "/" + parts.at(1) + "/" + parts.at(2) + "/" + parts.at(1) + "-" + parts.at(2) +
         (parts.size() > 3 ? "-" + parts[3] : "") + ".jar";
}

// Stores the jar and returns its library entry. The digest and size come from the same string that
// is served, so a client that verifies the download accepts it. "path" leaves out the prefix,
// which appears only in the URL.
base::Json servedJar(InstallerServices& services, const std::string& prefix,
                     const std::string& name, const std::string& content) {
  std::string path = mavenPath(name);
  services.put(prefix + "/" + path, content);
  return {{"name", name},
          {"downloads",
           {{"artifact",
             {{"path", path},
              {"sha1", base::sha1Hex(content)},
              {"size", content.size()},
              {"url", services.url(prefix + "/" + path)}}}}}};
}

}  // namespace

InstallerServices::InstallerServices() {
  // Registered before fixture_.start(), as HttpFixture requires. It runs on server threads, hence
  // the lock for the whole reply.
  fixture_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    // Counting comes before the down and lookup checks, so requests answered with 503 or 404 count
    // too.
    ++total_;
    ++hits_[req.path];
    std::string query;
    // The parameters are a multimap sorted by key and already unescaped, so the recorded text can
    // differ from what was sent: "?b=2&a=1" is kept as "a=1&b=2".
    for (const auto& [key, value] : req.params) {
      query += (query.empty() ? "" : "&") + key + "=" + value;
    }
    queries_[req.path] = query;
    // Being down wins over stored replies, which stay in the map and are served again after
    // setDown(false).
    if (down_) {
      res.status = 503;
      return;
    }
    auto it = replies_.find(req.path);
    if (it == replies_.end()) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    res.status = it->second.status;
    res.set_content(it->second.body, "application/octet-stream");
  });
  // The port is known only once the server is bound, so the base URLs can't be filled in earlier.
  // Their path prefixes must match the ones that the publishing code passes to put().
  std::string base = fixture_.start();
  deployment_.VersionManifestBaseUrl = base + "/piston-meta";
  deployment_.JavaRuntimeBaseUrl = base + "/piston-meta";
  deployment_.ResourcesBaseUrl = base + "/resources";
  deployment_.FabricMetaBaseUrl = base + "/fabric/v2";
  deployment_.QuiltMetaBaseUrl = base + "/quilt/v3";
  deployment_.ForgeMavenBaseUrl = base + "/forge-maven";
  deployment_.ForgeFilesBaseUrl = base + "/forge-files";
  deployment_.NeoForgeMavenBaseUrl = base + "/neoforge-maven";
}

// A second put() for a path replaces both body and status; the path's hit count and last query
// stay as they were.
void InstallerServices::put(const std::string& path, std::string body, int status) {
  std::lock_guard lock(mutex_);
  replies_[path] = Reply{std::move(body), status};
}

// Later requests for the path get 404 and are still counted.
void InstallerServices::remove(const std::string& path) {
  std::lock_guard lock(mutex_);
  replies_.erase(path);
}

void InstallerServices::setDown(bool down) {
  std::lock_guard lock(mutex_);
  down_ = down;
}

int InstallerServices::hits(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

int InstallerServices::totalHits() const {
  std::lock_guard lock(mutex_);
  return total_;
}

// An empty result means either that the path was never requested or that its latest request had no
// query; hits() tells the two apart.
std::string InstallerServices::lastQuery(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = queries_.find(path);
  return it == queries_.end() ? "" : it->second;
}

base::Json FakePublisher::servedLibrary(const std::string& name, const std::string& content) {
  return servedJar(services_, "/libraries", name, content);
}

// Publishes one version, ready to install, and returns the names a test needs to check the result.
// The order matters: the asset index needs the asset hashes, the version document needs the
// digests of the index and the client, and the manifest needs the digest of the version document.
PublishedVersion FakePublisher::add(const GameVersionSpec& spec) {
  PublishedVersion out;
  out.id = spec.id;
  out.assetIndexId = spec.id + "-assets";

  // Starts as an explicit array, since a default Json is null and a version without libraries
  // would then list null instead of [].
  base::Json libraries = base::Json::array();
  for (int i = 0; i < spec.libraries; ++i) {
    std::string name = "org.example:lib" + std::to_string(i) + ":1." + std::to_string(i);
    base::Json library = servedLibrary(name, spec.id + " library " + std::to_string(i));
    out.libraryPaths.push_back(library["downloads"]["artifact"]["path"]);
    libraries.push_back(std::move(library));
  }
  // Extra entries go in exactly as given: nothing is served for them here and they are not added
  // to out.libraryPaths.
  for (const auto& extra : spec.extraLibraries) libraries.push_back(extra);

  base::Json objects = base::Json::object();
  for (int i = 0; i < spec.assets; ++i) {
    std::string content = spec.id + " asset " + std::to_string(i);
    // resize() pads or cuts to the exact size. For id "1.21" the text "1.21 asset 0" has 12
    // characters, so assetBytes 20 adds eight 'a's, while 5 leaves "1.21 " for every asset, which
    // then all share one hash.
    if (spec.assetBytes > 0) content.resize(static_cast<size_t>(spec.assetBytes), 'a');
    std::string hash = base::sha1Hex(content);
    objects["minecraft/asset" + std::to_string(i)] = {{"hash", hash}, {"size", content.size()}};
    // Assets are addressed by content: a hash starting with "ab" is served under "/resources/ab/",
    // followed by the full hash.
    services_.put("/resources/" + hash.substr(0, 2) + "/" + hash, content);
    out.assetHashes.push_back(hash);
  }
  // Dumped once and kept, because the digest and size in the version document must describe the
  // very bytes served.
  std::string index = base::Json{{"objects", objects}}.dump();
  services_.put("/piston-meta/indexes/" + out.assetIndexId + ".json", index);

  std::string client = spec.id + " client jar";
  // This path is only reported to the caller; the jar itself is served under "/piston-data/".
  out.clientPath = "com/mojang/minecraft/" + spec.id + "/" + spec.id + ".jar";
  services_.put("/piston-data/" + spec.id + "/client.jar", client);

  base::Json meta = {
      {"id", spec.id},
      {"type", spec.type},
      {"mainClass", spec.mainClass},
      {"assets", out.assetIndexId},
      {"assetIndex",
       {{"id", out.assetIndexId},
        {"sha1", base::sha1Hex(index)},
        {"size", index.size()},
        {"totalSize", 0},
        {"url", services_.url("/piston-meta/indexes/" + out.assetIndexId + ".json")}}},
      {"downloads",
       {{"client",
         {{"sha1", base::sha1Hex(client)},
          {"size", client.size()},
          {"url", services_.url("/piston-data/" + spec.id + "/client.jar")}}}}},
      {"javaVersion", {{"component", spec.javaComponent}, {"majorVersion", 21}}},
      {"libraries", libraries},
      // The game's own lists, which the launcher never uses.
      {"arguments",
       {{"game", {"--username", "${auth_player_name}"}}, {"jvm", {"-Djava.library.path=x"}}}},
  };
  std::string metaText = meta.dump();
  services_.put("/piston-meta/v1/packages/" + spec.id + ".json", metaText);
  versions_.push_back({{"id", spec.id},
                       {"type", spec.type},
                       {"url", services_.url("/piston-meta/v1/packages/" + spec.id + ".json")},
                       {"sha1", base::sha1Hex(metaText)},
                       {"time", "2024-12-03T10:12:57+00:00"},
                       {"releaseTime", "2024-12-03T10:12:57+00:00"},
                       {"complianceLevel", 1}});
  // The first version of each type stays the default "latest", whatever is added later. Other
  // types are listed in the manifest but never become a default.
  if (spec.type == "release" && firstRelease_.empty()) firstRelease_ = spec.id;
  if (spec.type == "snapshot" && firstSnapshot_.empty()) firstSnapshot_ = spec.id;
  // Publishes again with the default arguments. Values given to an earlier publishManifest() call
  // are not remembered, so a test that wants its own "latest" sets it after the last add().
  publishManifest();
  return out;
}

void FakePublisher::publishManifest(const std::string& latestRelease,
                                    const std::string& latestSnapshot) {
  services_.putJson("/piston-meta/mc/game/version_manifest_v2.json",
                    {{"latest",
                      {{"release", latestRelease.empty() ? firstRelease_ : latestRelease},
                       {"snapshot", latestSnapshot.empty() ? firstSnapshot_ : latestSnapshot}}},
                     {"versions", versions_}});
}

// Serves the files of one runtime, then its manifest, then the list that points to the manifest.
// Links appear only in the manifest, with no content behind them.
void FakePublisher::addJavaRuntime(const std::string& platform, const std::string& component,
                                   const std::map<std::string, std::string>& files,
                                   const std::map<std::string, std::string>& links) {
  base::Json entries = base::Json::object();
  for (const auto& [path, content] : files) {
    std::string url = "/java/" + component + "/" + path;
    services_.put(url, content);
    // The rfind() call with position 0 is a prefix test: "bin/java" is marked executable,
    // "lib/bin/x" is not.
    entries[path] = {{"type", "file"},
                     {"executable", path.rfind("bin/", 0) == 0},
                     {"downloads",
                      {{"raw",
                        {{"sha1", base::sha1Hex(content)},
                         {"size", content.size()},
                         {"url", services_.url(url)}}}}}};
  }
  for (const auto& [path, target] : links) {
    entries[path] = {{"type", "link"}, {"target", target}};
  }
  entries["bin"] = {{"type", "directory"}};
  std::string manifestPath = "/java-manifests/" + component + ".json";
  services_.putJson(manifestPath, {{"files", entries}});
  // javaList_ keeps the entries of earlier calls, so the list published below covers all platforms
  // and components added so far; repeating a pair replaces its entry.
  javaList_[platform][component] = base::Json::array(
      {{{"availability", {{"group", 1}, {"progress", 100}}},
        {"manifest", {{"sha1", ""}, {"size", 0}, {"url", services_.url(manifestPath)}}},
        {"version", {{"name", "21.0.5"}, {"released", "2024-10-15T00:00:00+00:00"}}}}});
  services_.putJson(
      "/piston-meta/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json",
      javaList_);
}

// Serves the libraries at once but only returns the installer's description, so a test can alter
// it before passing it to publishForgeInstaller().
ForgeInstallerSpec defaultForgeInstaller(InstallerServices& services,
                                         const std::string& mavenPrefix,
                                         const std::string& gameVersion,
                                         const std::string& loaderVersion) {
  ForgeInstallerSpec spec;
  spec.gameVersion = gameVersion;
  spec.loaderVersion = loaderVersion;
  const std::string tools = "net.minecraftforge:installertools:1.4.1";
  const std::string jopt = "net.sf.jopt-simple:jopt-simple:5.0.4";
  const std::string patcher = "net.minecraftforge:binarypatcher:1.1.1";
  // The jar manifests differ on purpose in form: one has CRLF line ends and spaces around the
  // Main-Class value, another has plain LF, and the jopt-simple jar has none. A reader must trim
  // the value to get a usable class name.
  base::Json libraries = base::Json::array(
      {servedJar(services, mavenPrefix, tools,
                 makeZip({{"META-INF/MANIFEST.MF",
                           "Manifest-Version: 1.0\r\nMain-Class:   "
                           "net.minecraftforge.installertools.ConsoleTool  \r\n"},
                          {"a/Tool.class", "tool"}})),
       servedJar(services, mavenPrefix, jopt, makeZip({{"joptsimple/A.class", "jopt"}})),
       servedJar(services, mavenPrefix, patcher,
                 makeZip({{"META-INF/MANIFEST.MF",
                           "Manifest-Version: 1.0\nMain-Class: "
                           "net.minecraftforge.binarypatcher.ConsoleTool\n"}}))});

  // The JVM arguments put placeholders in the middle of a string and several into one argument, so
  // replacing only a whole argument or the first match is not enough.
  spec.versionJson = {
      {"id", gameVersion + "-forge-" + loaderVersion},
      {"inheritsFrom", gameVersion},
      {"type", "release"},
      {"mainClass", "cpw.mods.bootstraplauncher.BootstrapLauncher"},
      {"arguments",
       {{"game", {"--launchTarget", "forgeclient"}},
        {"jvm",
         {"-DlibraryDirectory=${library_directory}", "-DignoreList=${version_name}.jar", "-p",
          "${library_directory}/a.jar${classpath_separator}${library_directory}/b.jar"}}}},
      {"libraries",
       {servedJar(services, mavenPrefix, "net.minecraftforge:fmlloader:" + loaderVersion,
                  "fmlloader jar"),
        // Made by the processors: no URL, so it is never downloaded.
        {{"name", "net.minecraftforge:forge:" + loaderVersion + ":client"},
         {"downloads",
          {{"artifact",
            {{"path", mavenPath("net.minecraftforge:forge:" + loaderVersion + ":client")},
             {"url", ""},
             {"sha1", ""}}}}}}}}};

  // The data values cover three forms: "[...]" is a Maven coordinate, "'...'" a literal, and
  // anything else a path inside the installer. The first processor is for the server only, the
  // second names no sides and the third names both. {MINECRAFT_JAR} and {SIDE} are missing from
  // the data, so whoever runs the processors must supply them.
  spec.installProfile = {
      {"spec", 1},
      {"profile", "forge"},
      {"version", gameVersion + "-forge-" + loaderVersion},
      {"minecraft", gameVersion},
      {"data",
       {{"MAPPINGS",
         {{"client", "[de.oceanlabs.mcp:mcp_config:" + gameVersion + ":mappings@txt]"},
          {"server", "[x:y:1]"}}},
        {"BINPATCH", {{"client", "/data/client.lzma"}, {"server", "/data/server.lzma"}}},
        {"QUOTED", {{"client", "'abc123'"}, {"server", "''"}}},
        {"MC_OFF", {{"client", "[net.minecraft:client:" + gameVersion + ":official]"}}},
        {"PATCHED",
         {{"client", "[net.minecraftforge:forge:" + loaderVersion + ":client]"},
          {"server", "[net.minecraftforge:forge:" + loaderVersion + ":server]"}}}}},
      {"processors",
       {{{"sides", {"server"}}, {"jar", tools}, {"classpath", {jopt}}, {"args", {"--server-only"}}},
        {{"jar", tools},
         {"classpath", {jopt}},
         {"args",
          {"--task", "MCP_DATA", "--input", "{MINECRAFT_JAR}", "--output", "{MAPPINGS}", "--side",
           "{SIDE}", "--patch", "{BINPATCH}", "--key", "{QUOTED}", "--lib", "[org.example:x:2.0]",
           "--plain", "value"}}},
        {{"sides", {"client", "server"}},
         {"jar", patcher},
         {"classpath", base::Json::array()},
         {"args", {"--out", "{PATCHED}"}}}}},
      {"libraries", libraries}};
  // These names are the BINPATCH paths without their leading slash, as zip entries are relative.
  spec.extraEntries = {{"data/client.lzma", "client binary patches"},
                       {"data/server.lzma", "server binary patches"}};
  return spec;
}

void publishForgeInstaller(InstallerServices& services, const std::string& path,
                           const ForgeInstallerSpec& spec) {
  std::vector<std::pair<std::string, std::string>> entries;
  // A null document is left out of the zip, which lets a test publish an installer without a
  // profile or without a version.
  if (!spec.installProfile.is_null()) {
    entries.emplace_back("install_profile.json", spec.installProfile.dump());
  }
  if (!spec.versionJson.is_null()) entries.emplace_back("version.json", spec.versionJson.dump());
  for (const auto& entry : spec.extraEntries) entries.push_back(entry);
  services.put(path, makeZip(entries));
}

// Builds the zip in a string. The libarchive handles are raw pointers, so each throw has to free
// them first.
std::string makeZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_set_bytes_in_last_block(a, 1);  // no padding after the archive
  // libarchive may call this several times, so it appends. It must return the number of bytes
  // taken; a lambda without captures is needed to convert to the C callback, and the string
  // arrives through the client pointer.
  auto write = [](archive*, void* client, const void* buffer, size_t length) -> la_ssize_t {
    static_cast<std::string*>(client)->append(static_cast<const char*>(buffer), length);
    return static_cast<la_ssize_t>(length);
  };
  if (archive_write_open(a, &out, nullptr, write, nullptr) != ARCHIVE_OK) {
    archive_write_free(a);
    throw std::runtime_error("makeZip: open");
  }
  for (const auto& [name, content] : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // A fixed time keeps the clock out of the archive, so its digest doesn't change from one
    // second to the next.
    archive_entry_set_mtime(e, 1700000000, 0);
    // The size has to be set before the header is written, since libarchive accepts no more data
    // for an entry than it declares.
    archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    bool ok = archive_write_header(a, e) == ARCHIVE_OK &&
              (content.empty() || archive_write_data(a, content.data(), content.size()) >= 0);
    // Freed before the check so that success and failure both release the entry.
    archive_entry_free(e);
    if (!ok) {
      archive_write_free(a);
      throw std::runtime_error("makeZip: entry " + name);
    }
  }
  // Closing writes the zip's central directory through the callback, so out is complete only after
  // this call.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace velmor::testing
