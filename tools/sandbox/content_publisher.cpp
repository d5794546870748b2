// The game publisher's services: version manifest, version metadata with the client jar
// and libraries, asset index and objects, Java runtime list and one runtime's files.
#include <algorithm>
#include <string>
#include <vector>

#include "base/digest.h"
#include "base/files.h"
#include "base/json.h"
#include "tools/sandbox/content.h"
#include "tools/sandbox/content_parts.h"

namespace velmor::sandbox {

namespace {

using OJ = base::OrderedJson;

// Generates the publisher's side of an installation as a chain of documents, each giving the
// address and SHA-1 of the next. Work runs from the leaves upwards: libraries and asset objects
// first, then the asset index, then a client jar and a metadata document per game version, and
// last the version manifest that lists them. The order is forced, because most files are stored
// under a hash of their own bytes and must be final before anything can refer to them. An optional
// fixture is merged into the libraries and index before either is used. The Java runtime is a
// separate chain, tied to the versions by its component name.
OJ download(const PublishedFile& f) {
  return OJ{{"sha1", f.sha1}, {"size", f.size}, {"url", f.url}};
}

// The path is relative to the library store, without the /libraries prefix that the url contains.
OJ artifact(const PublishedFile& f, const std::string& path) {
  return OJ{{"path", path}, {"sha1", f.sha1}, {"size", f.size}, {"url", f.url}};
}

// Publishes the jar of a library in the publisher's library store.
base::Result<PublishedFile> publishLibrary(Content& c, const std::string& specifier) {
  auto jar = libraryJar(c, specifier);
  if (!jar) return jar.error();
  std::string path = mavenPath(specifier);
  return publish(c, std::string(kLibrariesPrefix) + "/" + path, std::move(*jar), kJarType);
}

// Returns the entry by value, so a caller can still attach rules before adding it to the list.
base::Result<OJ> plainLibrary(Content& c, const std::string& specifier) {
  auto f = publishLibrary(c, specifier);
  if (!f) return f.error();
  return OJ{{"downloads", {{"artifact", artifact(*f, mavenPath(specifier))}}}, {"name", specifier}};
}

// The fixed handful of libraries every version lists, then the generated fillers.
base::Result<OJ> libraries(Content& c) {
  // This list is built once and copied into the metadata of every game version, so a change here
  // changes the hash and address of all those documents.
  OJ list = OJ::array();
  for (const char* spec :
       {"com.mojang:brigadier:1.3.10", "com.google.code.gson:gson:2.11.0", "org.ow2.asm:asm:9.6"}) {
    auto lib = plainLibrary(c, spec);
    if (!lib) return lib.error();
    list.push_back(std::move(*lib));
  }

  // Native code in the older form: a "natives" map and classifier downloads.
  {
    // Four jars are published for this one entry: the main one and one for each classifier. The
    // values of the natives map must equal keys of the classifiers object, since a reader goes
    // from the system's name to the classifier and from there to the download: osx leads to
    // natives-macos.
    const std::string spec = "org.lwjgl:lwjgl:3.3.3";
    auto main = publishLibrary(c, spec);
    if (!main) return main.error();
    OJ classifiers = OJ::object();
    for (const char* classifier : {"natives-linux", "natives-macos", "natives-windows"}) {
      std::string nativeSpec = spec + ":" + classifier;
      auto f = publishLibrary(c, nativeSpec);
      if (!f) return f.error();
      classifiers[classifier] = artifact(*f, mavenPath(nativeSpec));
    }
    list.push_back(OJ{
        {"downloads",
         {{"artifact", artifact(*main, mavenPath(spec))}, {"classifiers", classifiers}}},
        {"name", spec},
        {"natives",
         {{"linux", "natives-linux"}, {"osx", "natives-macos"}, {"windows", "natives-windows"}}},
    });
  }

  // Only for macOS.
  {
    auto lib = plainLibrary(c, "ca.weblite:java-objc-bridge:1.1");
    if (!lib) return lib.error();
    (*lib)["rules"] = OJ::array({OJ{{"action", "allow"}, {"os", {{"name", "osx"}}}}});
    list.push_back(std::move(*lib));
  }
  // A first rule that disallows: never installed.
  {
    auto lib = plainLibrary(c, "com.mojang:text2speech:1.17.9");
    if (!lib) return lib.error();
    (*lib)["rules"] = OJ::array({OJ{{"action", "disallow"}, {"os", {{"name", "osx"}}}}});
    list.push_back(std::move(*lib));
  }

  // With a count of 2 this adds filler-0 and filler-1; the default of 0 adds nothing.
  for (int i = 0; i < c.options().extraLibraryCount; ++i) {
    auto lib = plainLibrary(c, "com.velmor.sandbox:filler-" + std::to_string(i) + ":1.0.0");
    if (!lib) return lib.error();
    list.push_back(std::move(*lib));
  }
  return list;
}

// Asset names in the publisher's style, spread over a few folders.
std::string assetName(int i) {
  static const char* kLangs[] = {"tr_tr", "en_us", "de_de", "fr_fr", "es_es", "az_az"};
  // The remainder picks the folder and the quotient the number within it, so no two indexes share
  // a name. That matters because the name is both the key in the index and part of the random
  // label. Index 0 gives cave1.ogg, 5 gives cave2.ogg and 8 gives sample_2.png.
  switch (i % 5) {
    case 0:
      return "minecraft/sounds/ambient/cave/cave" + std::to_string(i / 5 + 1) + ".ogg";
    case 1:
      return "minecraft/sounds/block/stone/step" + std::to_string(i / 5 + 1) + ".ogg";
    case 2:
      // The language files run out after six: index 7 has quotient 1 and becomes en_us.json, while
      // index 32 has quotient 6, past the end of the table, and becomes track7.ogg.
      if (i / 5 < static_cast<int>(std::size(kLangs))) {
        return std::string("minecraft/lang/") + kLangs[i / 5] + ".json";
      }
      return "minecraft/sounds/music/game/track" + std::to_string(i / 5 + 1) + ".ogg";
    case 3:
      return "minecraft/textures/entity/sample_" + std::to_string(i / 5 + 1) + ".png";
    default:
      return "minecraft/sounds/mob/cow/say" + std::to_string(i / 5 + 1) + ".ogg";
  }
}

// The asset index document: every object published under its hash.
OJ assetIndex(Content& c, size_t& totalSize) {
  const ContentOptions& o = c.options();
  OJ objects = OJ::object();
  // Holds the hash and size of each distinct object at its own index, so the copies at the end can
  // look up their originals.
  std::vector<std::pair<std::string, size_t>> published;
  totalSize = 0;
  // The last two names reuse the first two contents, as packs and icons do upstream.
  const int distinct = o.assetCount >= 4 ? o.assetCount - 2 : o.assetCount;
  // With 300 assets, 298 are distinct; index 298 becomes copy_of_0.ogg with the hash and size of
  // asset 0, and 299 repeats asset 1. Below four assets there are no copies, and with none the
  // index is an empty object.
  for (int i = 0; i < o.assetCount; ++i) {
    std::string name;
    std::string hash;
    size_t size = 0;
    if (i < distinct) {
      name = assetName(i);
      // The stream depends on the seed and the name, so raising the asset count does not alter the
      // bodies of names that were there before. The size is drawn first, then the body from the
      // same stream.
      Random rng(o.seed, "asset:" + name);
      // The upper bound is raised to the lower one if the options cross: a minimum of 2048 with a
      // maximum of 1024 gives 2048 for both.
      size = static_cast<size_t>(
          rng.between(o.assetMinSize, std::max(o.assetMinSize, o.assetMaxSize)));
      std::string body = rng.bytes(size);
      // The hash has to be taken before the body is moved into the content. Its first two digits
      // also name the folder.
      hash = base::sha1Hex(body);
      c.add(std::string(kResourcesPrefix) + "/" + hash.substr(0, 2) + "/" + hash, std::move(body),
            kBinaryType);
      published.emplace_back(hash, size);
    } else {
      name = "minecraft/sounds/copy_of_" + std::to_string(i - distinct) + ".ogg";
      std::tie(hash, size) = published[static_cast<size_t>(i - distinct)];
    }
    // Sizes are summed per name, not per stored object, so the two copies count again although
    // nothing more is served for them.
    totalSize += size;
    objects[name] = OJ{{"hash", hash}, {"size", size}};
  }
  return OJ{{"objects", std::move(objects)}};
}

// Plain strings apply unconditionally, while objects carry rules that decide whether their value
// is used. The ${...} placeholders are literal text here, to be filled in by whoever launches the
// game. An option and its value are neighbouring items, so their order must be kept.
OJ gameArguments() {
  OJ game = OJ::array({"--username",    "${auth_player_name}",  "--version",   "${version_name}",
                       "--gameDir",     "${game_directory}",    "--assetsDir", "${assets_root}",
                       "--assetIndex",  "${assets_index_name}", "--uuid",      "${auth_uuid}",
                       "--accessToken", "${auth_access_token}", "--clientId",  "${clientid}",
                       "--xuid",        "${auth_xuid}",         "--userType",  "${user_type}",
                       "--versionType", "${version_type}"});
  // Here the value is a single string, while the resolution entry below has an array; a reader has
  // to accept both forms.
  game.push_back(
      OJ{{"rules", OJ::array({OJ{{"action", "allow"}, {"features", {{"is_demo_user", true}}}}})},
         {"value", "--demo"}});
  game.push_back(
      OJ{{"rules",
          OJ::array({OJ{{"action", "allow"}, {"features", {{"has_custom_resolution", true}}}}})},
         {"value",
          OJ::array({"--width", "${resolution_width}", "--height", "${resolution_height}"})}});
  OJ jvm = OJ::array();
  jvm.push_back(OJ{{"rules", OJ::array({OJ{{"action", "allow"}, {"os", {{"name", "osx"}}}}})},
                   {"value", OJ::array({"-XstartOnFirstThread"})}});
  for (const char* a :
       {"-Djava.library.path=${natives_directory}", "-Dminecraft.launcher.brand=${launcher_name}",
        "-Dminecraft.launcher.version=${launcher_version}", "-cp", "${classpath}"}) {
    jvm.push_back(a);
  }
  return OJ{{"game", std::move(game)}, {"jvm", std::move(jvm)}};
}

base::Result<PublishedFile> clientJar(Content& c, const GameVersionInfo& v) {
  // The id in the label and in version.json makes each version's jar differ, and with it the hash
  // in its path. At the default payload size of 2048 the main class gets 8192 bytes.
  Random rng(c.options().seed, "client:" + v.id);
  std::vector<ArchiveEntry> entries = {
      ArchiveEntry::file("net/minecraft/client/main/Main.class",
                         rng.bytes(c.options().libraryPayloadSize * 4)),
      ArchiveEntry::file("version.json", jsonText(OJ{{"id", v.id}, {"name", v.id}})),
  };
  auto jar = writeJar("Main-Class: net.minecraft.client.main.Main\r\n", entries);
  if (!jar) return jar.error();
  // The publisher's data store names files by their SHA-1.
  std::string sha1 = base::sha1Hex(*jar);
  return publish(c, std::string(kPistonDataPrefix) + "/v1/objects/" + sha1 + "/client.jar",
                 std::move(*jar), kJarType);
}

// A document in the publisher's metadata store, addressed by its SHA-1.
PublishedFile publishPackage(Content& c, const std::string& name, const OJ& doc) {
  // The text that is hashed is the very text that is served; serialising the document a second
  // time in another format would break the link between address and body.
  std::string text = jsonText(doc);
  std::string sha1 = base::sha1Hex(text);
  return publish(c, std::string(kPistonMetaPrefix) + "/v1/packages/" + sha1 + "/" + name,
                 std::move(text), kJsonType);
}

PublishedFile publishDataObject(Content& c, const std::string& name, std::string body,
                                const char* type) {
  // Hashed before the move below. As the hash is part of the path, files with equal names but
  // different bodies do not collide.
  std::string sha1 = base::sha1Hex(body);
  return publish(c, std::string(kPistonDataPrefix) + "/v1/objects/" + sha1 + "/" + name,
                 std::move(body), type);
}

// The runtime list and the file list of the one component it offers.
void javaRuntime(Content& c) {
  const ContentOptions& o = c.options();
  OJ files = OJ::object();
  auto addFile = [&](const std::string& path, std::string body, bool executable) {
    // Only the last part of the path goes into the address: lib/server/libjvm.so is stored as
    // libjvm.so. For release, rfind returns npos, and adding 1 wraps to 0, so the whole string is
    // kept.
    std::string name = path.substr(path.rfind('/') + 1);
    PublishedFile f = publishDataObject(c, name, std::move(body), kBinaryType);
    files[path] =
        OJ{{"downloads", {{"raw", download(f)}}}, {"executable", executable}, {"type", "file"}};
  };
  // One stream feeds the three binary files in turn, so their order here is part of what makes the
  // output repeatable.
  Random rng(o.seed, "java-runtime");
  // Each directory is listed ahead of the files inside it, and the ordered JSON keeps that
  // sequence.
  files["bin"] = OJ{{"type", "directory"}};
  addFile("bin/java", standInJavaScript(o), true);
  files["lib"] = OJ{{"type", "directory"}};
  addFile("lib/modules", rng.bytes(o.jdkPayloadSize), false);
  files["lib/server"] = OJ{{"type", "directory"}};
  addFile("lib/server/libjsig.so", rng.bytes(512), false);
  addFile("lib/server/libjvm.so", rng.bytes(2048), false);
  // The target is relative to the folder of the link, so it leads to lib/server/libjsig.so, added
  // above.
  files["lib/libjsig.so"] = OJ{{"target", "server/libjsig.so"}, {"type", "link"}};
  addFile("release", "JAVA_VERSION=\"21.0.3\"\nIMPLEMENTOR=\"Microsoft\"\n", false);

  // The file list is copied and hashed here, so every entry must be in it by now.
  PublishedFile manifest = publishPackage(c, "manifest.json", OJ{{"files", files}});
  OJ entry = OJ{{"availability", {{"group", 5851}, {"progress", 100}}},
                {"manifest", download(manifest)},
                {"version", {{"name", "21.0.3"}, {"released", "2024-04-16T15:28:11+00:00"}}}};
  OJ all = OJ::object();
  for (const char* platform : {"gamecore", "linux", "linux-i386", "mac-os", "mac-os-arm64",
                               "windows-arm64", "windows-x64", "windows-x86"}) {
    std::string p = platform;
    // Three of the eight platforms keep the component's key but with an empty array, so a reader
    // must test for an empty list and not only for a missing key. The other five share one entry
    // and thus one manifest.
    bool offered = p != "gamecore" && p != "linux-i386" && p != "windows-x86";
    all[p] = OJ{{std::string(kJavaComponent), offered ? OJ::array({entry}) : OJ::array()},
                {"jre-legacy", OJ::array()}};
  }
  c.add(std::string(kPistonMetaPrefix) + std::string(kJavaRuntimeListPath), jsonText(all),
        kJsonType);
}

// A path of plain names only: the fixture's documents cannot point outside its files.
bool plainRelativePath(std::string_view path) {
  // Checks the path one segment at a time, the last included: for a/b it tests a, moves to index
  // 2, tests b and accepts. A doubled or trailing slash produces an empty segment, which is put to
  // the same test.
  for (size_t start = 0;;) {
    const size_t slash = path.find('/', start);
    if (!base::isPlainFileName(path.substr(start, slash - start))) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// The fixture's documents name their files under "@BASE@/"; here they are served under the
// same paths, so its asset objects join the index and its libraries the list as they are.
base::Status addPublisherFixture(Content& c, OJ& libs, OJ& index, size_t& totalSize) {
  const std::filesystem::path& dir = c.options().publisherFixture;
  // Takes a path without a leading slash and uses it twice: libraries/x.jar is read from
  // files/libraries/x.jar and served at /libraries/x.jar. The check comes before the disk is
  // touched.
  auto serve = [&](const std::string& path) -> base::Status {
    if (!plainRelativePath(path)) return base::Error("unsafe fixture path " + path);
    auto body = base::readFile(dir / "files" / path);
    if (!body) return body.error();
    c.add("/" + path, std::move(*body), kBinaryType);
    return {};
  };
  auto readDoc = [&](const char* name) -> base::Result<base::Json> {
    auto text = base::readFile(dir / name);
    if (!text) return text.error();
    return base::parseJson(*text);
  };
  auto fixtureIndex = readDoc("index.json");
  if (!fixtureIndex) return fixtureIndex.error();
  for (const auto& [name, object] : (*fixtureIndex)["objects"].items()) {
    const std::string hash = object["hash"].get<std::string>();
    // A SHA-1 in hex has 40 digits. The length is checked first because the hash is then cut up
    // and used as a path.
    if (hash.size() != 40) return base::Error("bad fixture hash for " + name);
    // Several names may share one object, and it may already be served; then the file is not read
    // again, though the name still gets its own index entry.
    if (c.find("/resources/" + hash.substr(0, 2) + "/" + hash) == nullptr) {
      if (base::Status st = serve("resources/" + hash.substr(0, 2) + "/" + hash); !st) return st;
    }
    const size_t size = object["size"].get<size_t>();
    totalSize += size;
    index["objects"][name] = OJ{{"hash", hash}, {"size", size}};
  }
  auto version = readDoc("version.json");
  if (!version) return version.error();
  for (const base::Json& library : (*version)["libraries"]) {
    const base::Json& artifact = library["downloads"]["artifact"];
    const std::string path = artifact["path"].get<std::string>();
    // The prefix loses its leading slash because serve adds one itself.
    if (base::Status st = serve(std::string(kLibrariesPrefix).substr(1) + "/" + path); !st) {
      return st;
    }
    // The entry is rebuilt rather than copied: the url is made from this server's address, while
    // the digest and size are taken over from the fixture without being recomputed. Other fields
    // of the fixture's library, such as rules, are not carried over.
    libs.push_back(OJ{{"downloads",
                       {{"artifact",
                         {{"path", path},
                          {"sha1", artifact["sha1"].get<std::string>()},
                          {"size", artifact["size"].get<size_t>()},
                          {"url", c.url(kLibrariesPrefix) + "/" + path}}}}},
                      {"name", library["name"].get<std::string>()}});
  }
  return {};
}

}  // namespace

base::Status generatePublisher(Content& c) {
  auto libs = libraries(c);
  if (!libs) return libs.error();

  size_t totalSize = 0;
  OJ index = assetIndex(c, totalSize);
  // The fixture must be merged before the index is published, since the index's hash, size and
  // total go into every version's metadata.
  if (!c.options().publisherFixture.empty()) {
    if (base::Status st = addPublisherFixture(c, *libs, index, totalSize); !st) {
      return base::wrap("publisher fixture", st.error());
    }
  }
  PublishedFile indexFile = publishPackage(c, std::string(kAssetIndexId) + ".json", index);

  PublishedFile logging = publishDataObject(
      c, "client-1.21.2.xml",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Configuration status=\"WARN\">\n"
      "  <Loggers><Root level=\"info\"/></Loggers>\n</Configuration>\n",
      "application/xml");

  OJ versions = OJ::array();
  for (const GameVersionInfo& v : gameVersions()) {
    auto client = clientJar(c, v);
    if (!client) return client.error();
    OJ meta = OJ{
        {"arguments", gameArguments()},
        {"assetIndex",
         {{"id", std::string(kAssetIndexId)},
          {"sha1", indexFile.sha1},
          {"size", indexFile.size},
          {"totalSize", totalSize},
          {"url", indexFile.url}}},
        {"assets", std::string(kAssetIndexId)},
        {"complianceLevel", 1},
        {"downloads", {{"client", download(*client)}}},
        {"id", v.id},
        {"javaVersion", {{"component", std::string(kJavaComponent)}, {"majorVersion", 21}}},
        {"libraries", *libs},
        {"logging",
         {{"client",
           {{"argument", "-Dlog4j.configurationFile=${path}"},
            {"file",
             {{"id", "client-1.21.2.xml"},
              {"sha1", logging.sha1},
              {"size", logging.size},
              {"url", logging.url}}},
            {"type", "log4j2-xml"}}}}},
        {"mainClass", "net.minecraft.client.main.Main"},
        {"minimumLauncherVersion", 21},
        {"releaseTime", v.releaseTime},
        {"time", v.releaseTime},
        {"type", v.type},
    };
    // Published only once complete; the manifest entry below repeats its SHA-1 so that the
    // document can be verified.
    PublishedFile metaFile = publishPackage(c, v.id + ".json", meta);
    versions.push_back(OJ{{"id", v.id},
                          {"type", v.type},
                          {"url", metaFile.url},
                          {"time", v.releaseTime},
                          {"releaseTime", v.releaseTime},
                          {"sha1", metaFile.sha1},
                          {"complianceLevel", 1}});
  }
  std::string latestSnapshot;
  for (const GameVersionInfo& v : gameVersions()) {
    // The versions are listed newest first, so the first snapshot found is the latest. Without any
    // snapshot the field stays an empty string.
    if (v.type == "snapshot" && latestSnapshot.empty()) latestSnapshot = v.id;
  }
  OJ manifest =
      OJ{{"latest", {{"release", std::string(kGameVersion)}, {"snapshot", latestSnapshot}}},
         {"versions", std::move(versions)}};
  // The manifest sits at a fixed path, not under its hash, because it is where a client starts
  // without knowing any digest.
  c.add(std::string(kPistonMetaPrefix) + "/mc/game/version_manifest_v2.json", jsonText(manifest),
        kJsonType);

  javaRuntime(c);
  return {};
}

}  // namespace velmor::sandbox
