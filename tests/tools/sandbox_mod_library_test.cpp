// The stand-in mod library, read by the launcher's own library client.
#include <algorithm>
#include <set>

#include "base/digest.h"
#include "base/url.h"
#include "internal/meta/modrinth/client.h"
#include "tests/tools/archive_reader.h"
#include "tests/tools/sandbox_service.h"
#include "tools/sandbox/content.h"
#include "tools/sandbox/mod_library.h"
#include "tools/sandbox/png_image.h"

namespace velmor::sandbox {
namespace {

namespace mr = meta::modrinth;

// Each call builds a new client, so a test that checks requestCount() counts only its own calls.
mr::Client libraryClient(const base::Deployment& d) {
  return mr::Client(mr::clientOptionsFor(d, "1.1.96"));
}

// The jar's fabric.mod.json.
base::Json modJson(const std::string& jar) {
  // A bad jar throws instead of failing an ASSERT, because gtest's fatal assertions can only be
  // used in functions that return void. The exception ends the calling test.
  auto entries = testing::readArchive(jar);
  auto it = entries.find("fabric.mod.json");
  if (it == entries.end()) throw std::runtime_error("no fabric.mod.json");
  return base::parseJson(it->second.data).value();
}

// The query is fixed to Fabric on 1.21.4, so a project that gains a second matching version makes
// its callers throw here. Despite the parameter's name an id is passed as well: the dependency
// test calls this with the id of cloth-config.
mr::Version onlyVersion(const mr::Client& client, const std::string& slug) {
  auto versions = client.projectVersions(slug, {"fabric"}, {"1.21.4"});
  if (!versions) throw std::runtime_error(versions.error().message());
  if (versions->size() != 1) throw std::runtime_error(slug + ": not one version");
  return versions->front();
}

// Two contents are generated from the same default options and compared, so anything random or
// time-dependent in the generated mod files shows up as a difference. No sandbox process is
// involved, which is why this is a plain TEST without the fixture.
TEST(SandboxModLibrary, FixtureHasEveryKindAndIsTheSameEachTime) {
  auto a = Content::generate(ContentOptions{});
  auto b = Content::generate(ContentOptions{});
  ASSERT_TRUE(a.ok()) << a.error().message();
  ASSERT_TRUE(b.ok());
  const ModLibrary& library = *a->modLibrary();
  std::map<std::string, int> kinds;
  // The map's operator[] starts a kind at 0, so a kind with no projects fails its EXPECT_GE below
  // instead of throwing.
  for (const auto& p : library.projects()) ++kinds[p.type];
  EXPECT_GE(library.projects().size(), 20u);
  EXPECT_GE(kinds["mod"], 10);
  EXPECT_GE(kinds["resourcepack"], 2);
  EXPECT_GE(kinds["shader"], 2);
  for (const auto& [path, resource] : a->resources()) {
    if (!path.starts_with(kModLibraryFilesPrefix)) continue;
    const Resource* other = b->find(path);
    ASSERT_NE(other, nullptr) << path;
    EXPECT_EQ(other->body, resource.body) << path;
  }
  // With default options the port is the fixed 9425. The host list holds host and port only, while
  // the base URL also carries the scheme and the path.
  EXPECT_EQ(a->deployment().ModLibraryFileHosts, "127.0.0.1:9425");
  EXPECT_EQ(a->deployment().ModLibraryBaseUrl, "http://127.0.0.1:9425/modrinth/v2");
}

TEST_F(SandboxService, LibrarySearchFiltersByKindVersionAndLoader) {
  mr::Client client = libraryClient(dep());
  // The last two arguments are offset and limit. 100 is the highest limit accepted, as the
  // limit=101 request further down is refused.
  auto mods = client.search({"", mr::ProjectKind::kMod, "1.21.4", 0, 100});
  ASSERT_TRUE(mods.ok()) << mods.error().message();
  ASSERT_FALSE(mods->hits.empty());
  EXPECT_EQ(mods->hits[0].slug, "fabric-api") << "the most downloaded first";
  std::set<std::string> slugs;
  for (size_t i = 0; i < mods->hits.size(); ++i) {
    EXPECT_EQ(mods->hits[i].projectType, "mod");
    // The order is not strict: neighbours with equal download counts pass.
    if (i > 0) {
      EXPECT_GE(mods->hits[i - 1].downloads, mods->hits[i].downloads);
    }
    slugs.insert(mods->hits[i].slug);
  }
  // This shows that one page held every match. Only then does a slug's absence from the set mean
  // that it was filtered out, and not merely that it sits on a later page.
  EXPECT_EQ(static_cast<size_t>(mods->totalHits), mods->hits.size());
  EXPECT_EQ(slugs.count("old-times"), 0u) << "no version for 1.21.4";
  EXPECT_EQ(slugs.count("iris"), 1u);

  // With offset 5 the first hit must be hits[5] of the full list, which holds only if the service
  // orders its results the same way on each request.
  auto page = client.search({"", mr::ProjectKind::kMod, "1.21.4", 5, 20});
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->hits[0].projectId, mods->hits[5].projectId);

  auto shaders = client.search({"", mr::ProjectKind::kShader});
  ASSERT_TRUE(shaders.ok());
  ASSERT_EQ(shaders->hits.size(), 2u);
  auto packs = client.search({"", mr::ProjectKind::kResourcePack});
  ASSERT_TRUE(packs.ok());
  EXPECT_EQ(packs->hits.size(), 3u);

  auto iris = client.search({"iris shaders", mr::ProjectKind::kMod});
  ASSERT_TRUE(iris.ok());
  ASSERT_EQ(iris->hits.size(), 1u);
  EXPECT_EQ(iris->hits[0].title, "Iris Shaders");
  // Every icon is served by a listed file host.
  std::string icon = fetch(iris->hits[0].iconUrl);
  // Only the return value is checked, which says whether the bytes read as a PNG; the two sizes
  // are outputs that the call requires.
  uint32_t w = 0;
  uint32_t h = 0;
  EXPECT_TRUE(pngSize(icon, w, h));

  // A 429 on demand, with a reset no client waits for.
  auto limited = client.search({std::string(kModLibrary429Query)});
  // The client must turn the 429 into its own rate limit error. The six requests counted below are
  // the searches for mods, page, shaders, packs, iris and this one; a single retry would make
  // seven. The icon does not count, since fetch() uses the default HTTP client.
  ASSERT_FALSE(limited.ok());
  EXPECT_TRUE(limited.error().is(mr::kErrRateLimited)) << limited.error().message();
  EXPECT_EQ(client.requestCount(), 6) << "declined at once, never retried";

  // Wrong requests are refused as the library refuses them.
  const std::string api = dep().ModLibraryBaseUrl;
  // In turn: %5B is a lone "[" and so broken JSON, the ids are left out, the ids are a number
  // instead of a list, and the limit is one above the maximum. They are sent by URL because get()
  // returns a reply of any status, where fetch() would throw on the 400.
  for (const std::string& bad : {api + "/search?facets=%5B", api + "/versions",
                                 api + "/projects?ids=5", api + "/search?limit=101"}) {
    base::HttpResponse r = get(bad);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(parsed(r)["error"], "invalid_input") << bad;
    // The rate limit header has to be present on refusals too.
    EXPECT_EQ(r.header("X-Ratelimit-Limit"), "300");
  }
  EXPECT_EQ(get(api + "/project/nothing-here").status, 404);
}

// The walk goes from searches to projects, from projects to version ids, and from versions to the
// files themselves. Every file is downloaded and compared with what its version claims, and the
// few deliberate misfits are gathered by slug and compared at the end.
TEST_F(SandboxService, LibraryFilesAreWhatTheirVersionsSay) {
  mr::Client client = libraryClient(dep());
  const std::vector<std::string> hosts = mr::parseFileHosts(dep().ModLibraryFileHosts);
  auto all = client.search({"", mr::ProjectKind::kMod, "1.21.4", 0, 100});
  ASSERT_TRUE(all.ok());
  std::vector<std::string> refs;
  for (const auto& hit : all->hits) refs.push_back(hit.projectId);
  // The 1.21.4 search leaves this project out, so it is added by hand. It goes in as a slug among
  // ids, so the bulk lookup has to accept both forms.
  refs.push_back("old-times");
  for (auto kind : {mr::ProjectKind::kResourcePack, mr::ProjectKind::kShader}) {
    auto found = client.search({"", kind});
    ASSERT_TRUE(found.ok()) << found.error().message();
    for (const auto& hit : found->hits) refs.push_back(hit.projectId);
  }
  auto projects = client.projects(refs);
  ASSERT_TRUE(projects.ok()) << projects.error().message();
  // One project must come back for each reference; otherwise some files would silently go
  // unchecked.
  ASSERT_EQ(projects->size(), refs.size());
  std::vector<std::string> versionIds;
  for (const auto& p : *projects) {
    versionIds.insert(versionIds.end(), p.versions.begin(), p.versions.end());
  }
  auto versions = client.versions(versionIds);
  ASSERT_TRUE(versions.ok()) << versions.error().message();
  ASSERT_EQ(versions->size(), versionIds.size());

  // A version carries only its project's id, so this map gives the slug for messages and for the
  // sets below. A version of a project that was not asked for makes at() throw.
  std::map<std::string, std::string> slugOf;
  for (const auto& p : *projects) slugOf[p.id] = p.slug;
  // Exceptions are collected instead of failing on the spot. The exact comparison after the loop
  // then catches both a normal project that goes wrong and a special one that has lost its
  // peculiarity. A project with several bad versions still counts once.
  std::set<std::string> wrongHash;
  std::set<std::string> otherHost;
  std::set<std::string> oddName;
  for (const mr::Version& v : *versions) {
    const std::string slug = slugOf.at(v.projectId);
    auto file = mr::primaryFile(v);
    ASSERT_TRUE(file.ok()) << slug;
    auto origin = base::httpOriginOf(file->url);
    ASSERT_TRUE(origin.has_value()) << file->url;
    // The comparison includes the port, so the same host on another port counts as a different
    // host.
    if (std::find(hosts.begin(), hosts.end(), origin->hostPort()) == hosts.end()) {
      otherHost.insert(slug);
    }
    // A name such as "../x.jar" meets both conditions; a plain "x.jar" meets neither.
    if (file->filename.find('/') != std::string::npos || file->filename.starts_with(".")) {
      oddName.insert(slug);
    }
    const std::string bytes = fetch(file->url);
    // The size must be right for every project, broken-download included, so there only the hashes
    // give the damage away.
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), file->size) << slug;
    if (base::sha1Hex(bytes) != file->hashes.sha1 || sha512Hex(bytes) != file->hashes.sha512) {
      wrongHash.insert(slug);
    }
    auto entries = testing::readArchive(bytes);
    // The loader decides which contents to expect: "fabric" means a mod jar, "minecraft" a
    // resource pack, and anything else is taken to be a shader pack. A new kind of project needs
    // its own branch before the last one.
    if (std::find(v.loaders.begin(), v.loaders.end(), "fabric") != v.loaders.end()) {
      const base::Json meta = modJson(bytes);
      EXPECT_EQ(meta["schemaVersion"], 1) << slug;
      EXPECT_TRUE(meta["depends"].contains("fabricloader")) << slug;
      EXPECT_FALSE(meta["version"].get<std::string>().empty()) << slug;
    } else if (std::find(v.loaders.begin(), v.loaders.end(), "minecraft") != v.loaders.end()) {
      EXPECT_EQ(entries.count("pack.mcmeta"), 1u) << slug;
      EXPECT_EQ(entries.count("fabric.mod.json"), 0u) << slug;
    } else {
      EXPECT_EQ(entries.count("shaders/"), 1u) << slug;
    }
  }
  EXPECT_EQ(wrongHash, (std::set<std::string>{"broken-download"}));
  EXPECT_EQ(otherHost, (std::set<std::string>{"elsewhere"}));
  EXPECT_EQ(oddName, (std::set<std::string>{"sneaky-name"}));
}

// Each block pins one shape of dependency by slug, so renaming a project in the generated library
// breaks the block that uses it.
TEST_F(SandboxService, LibraryDependencyCasesAreThere) {
  mr::Client client = libraryClient(dep());
  auto sodium = client.project("sodium");
  ASSERT_TRUE(sodium.ok()) << sodium.error().message();

  // Iris needs Sodium, in the library's data and in its jar.
  mr::Version iris = onlyVersion(client, "iris");
  // The size is asserted first because the next lines index the first element.
  ASSERT_EQ(iris.dependencies.size(), 1u);
  EXPECT_EQ(iris.dependencies[0].projectId, sodium->id);
  EXPECT_EQ(iris.dependencies[0].dependencyType, "required");
  // The two sources name Sodium differently: the library's data uses the project id, the jar uses
  // the mod id with a version range.
  EXPECT_EQ(modJson(fetch(mr::primaryFile(iris)->url))["depends"]["sodium"], ">=0.6.0");

  // A library only the jar declares, found by its id as a slug.
  mr::Version signs = onlyVersion(client, "better-signs");
  EXPECT_TRUE(signs.dependencies.empty());
  EXPECT_EQ(modJson(fetch(mr::primaryFile(signs)->url))["depends"]["cloth-config"], ">=17.0.0");
  auto cloth = client.projects({"cloth-config"});
  ASSERT_TRUE(cloth.ok());
  ASSERT_EQ(cloth->size(), 1u);
  mr::Version clothVersion = onlyVersion(client, cloth->front().id);
  EXPECT_EQ(modJson(fetch(mr::primaryFile(clothVersion)->url))["id"], "cloth-config");

  // A dependency by version id only, older than the newest of its project.
  mr::Version map = onlyVersion(client, "world-map");
  ASSERT_EQ(map.dependencies.size(), 1u);
  // The project id is empty, so the project is known only after the version itself has been looked
  // up, as the next line does.
  EXPECT_EQ(map.dependencies[0].projectId, "");
  auto pinned = client.version(map.dependencies[0].versionId);
  ASSERT_TRUE(pinned.ok()) << pinned.error().message();
  EXPECT_EQ(pinned->versionNumber, "1.2.0");
  auto libVersions = client.projectVersions(pinned->projectId, {"fabric"}, {"1.21.4"});
  ASSERT_TRUE(libVersions.ok());
  // The pinned 1.2.0 is not the front entry, so taking the newest version of the project would
  // give a different one.
  EXPECT_EQ(libVersions->front().versionNumber, "1.3.0") << "newest first";

  // A loop.
  mr::Version a = onlyVersion(client, "loop-a");
  mr::Version b = onlyVersion(client, "loop-b");
  EXPECT_EQ(a.dependencies.at(0).projectId, b.projectId);
  EXPECT_EQ(b.dependencies.at(0).projectId, a.projectId);

  // Only a beta (and an older alpha) for 1.21.4.
  auto shiny = client.projectVersions("shiny-things", {"fabric"}, {"1.21.4"});
  ASSERT_TRUE(shiny.ok());
  ASSERT_EQ(shiny->size(), 2u);
  EXPECT_EQ((*shiny)[0].versionType, "beta");
  EXPECT_EQ((*shiny)[1].versionType, "alpha");
  auto old = client.projectVersions("old-times", {"fabric"}, {"1.21.4"});
  ASSERT_TRUE(old.ok());
  // A project without a matching version gives a successful, empty list and not an error.
  EXPECT_TRUE(old->empty());

  // A jar whose id is not the slug that leads to it; incompatible and breaking; optional,
  // embedded and file-name-only dependencies.
  EXPECT_EQ(modJson(fetch(mr::primaryFile(onlyVersion(client, "fancy-lib"))->url))["id"],
            "fancylib-core");
  mr::Version raw = onlyVersion(client, "raw-renderer");
  EXPECT_EQ(raw.dependencies.at(0).dependencyType, "incompatible");
  EXPECT_EQ(modJson(fetch(mr::primaryFile(raw)->url))["breaks"]["sodium"], "*");
  mr::Version extra = onlyVersion(client, "extra-options");
  std::set<std::string> types;
  // A set records which kinds occur, not how many dependencies there are of each or in what order.
  for (const auto& d : extra.dependencies) types.insert(d.dependencyType);
  EXPECT_EQ(types, (std::set<std::string>{"optional", "embedded"}));
  mr::Version legacy = onlyVersion(client, "legacy-addon");
  EXPECT_EQ(legacy.dependencies.at(0).fileName, "oldlib-1.0.jar");
  EXPECT_EQ(legacy.dependencies.at(0).projectId, "");
}

// The server's jar must be recognised from its bytes alone, by either hash, while a mod that the
// library does not carry must stay unknown.
TEST_F(SandboxService, LibraryKnowsTheServersFabricApiByItsHash) {
  mr::Client client = libraryClient(dep());
  base::Json manifest = fetchJson(dep().ServerApiBaseUrl + "/mods.json");
  std::string serverJar;
  for (const auto& m : manifest) {
    if (m["name"] == "fabric-api-0.114.0.jar") {
      // The manifest's url is relative to the server's base address. If no entry has the expected
      // name, serverJar stays empty and the ASSERT after the loop stops the test.
      serverJar = fetch(dep().ServerApiBaseUrl + "/" + m["url"].get<std::string>());
    }
  }
  ASSERT_FALSE(serverJar.empty());
  const std::string velmorCore = fetch(dep().ServerApiBaseUrl + "/mods/velmor-core-1.4.2.jar");
  auto found = client.versionsFromHashes({base::sha1Hex(serverJar), base::sha1Hex(velmorCore)},
                                         mr::HashKind::kSha1);
  ASSERT_TRUE(found.ok()) << found.error().message();
  // Two hashes go in and one version comes out: an unknown hash is just missing from the result
  // and does not fail the request.
  ASSERT_EQ(found->size(), 1u) << "the community's own mods are not in the library";
  const mr::Version& v = found->begin()->second;
  EXPECT_EQ(v.versionNumber, "0.114.0+1.21.4");
  auto project = client.project(v.projectId);
  ASSERT_TRUE(project.ok());
  EXPECT_EQ(project->slug, "fabric-api");
  EXPECT_EQ(modJson(serverJar)["id"], "fabric-api");

  auto by512 = client.versionsFromHashes({sha512Hex(serverJar)}, mr::HashKind::kSha512);
  ASSERT_TRUE(by512.ok());
  // Matching ids show that both hash kinds lead to the same version.
  EXPECT_EQ(by512->begin()->second.id, v.id);
  // A newer release exists, so an install could pick a second Fabric API.
  auto releases = client.projectVersions("fabric-api", {"fabric"}, {"1.21.4"});
  ASSERT_TRUE(releases.ok());
  EXPECT_EQ(releases->front().versionNumber, "0.114.2+1.21.4");
}

}  // namespace
}  // namespace velmor::sandbox
