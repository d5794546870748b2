/*
 * Builds a mod library from a fixed table of projects and answers web requests for it from memory.
 * Generation first derives the ids of projects and versions, then makes and publishes each file,
 * renders its JSON and records it in the library's vectors and indexes. A request is routed by
 * method and path to handlers that only read this state and send the prepared JSON. The indexes
 * hold positions in the vectors, so entries must keep their places once added. The library is
 * attached to the content only when it is complete.
 */
#include "tools/sandbox/mod_library.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <set>

#include "base/digest.h"
#include "tools/sandbox/archive_writer.h"
#include "tools/sandbox/content.h"
#include "tools/sandbox/content_parts.h"
#include "tools/sandbox/png_image.h"
#include "tools/sandbox/random.h"

namespace velmor::sandbox {

namespace {

using OJ = base::OrderedJson;
using Params = std::multimap<std::string, std::string>;

// How a version's file misbehaves.
enum class FileQuirk {
  // The stated name, digests and address are those of the served file.
  kNone,
  kServerJar,    // the very jar the community's server ships
  // Both digests are wrong, while the stated size remains that of the served bytes.
  kWrongHash,    // the stated digests are not those of the served bytes
  kOtherHost,    // served, but from a host outside the file hosts
  kHostileName,  // a file name that climbs out of any folder
};

// The filled fields decide what the JSON names: a version number wins over the bare slug, and a
// file name is stated beside either. Slug and number must match entries of the table, since the id
// lookups throw on an unknown key.
struct DependencySpec {
  std::string slug;           // the project depended on ("" for a file name only)
  std::string versionNumber;  // given: named by that version's id only
  // Copied into the JSON as it stands; the table also uses "incompatible", "optional" and
  // "embedded".
  std::string type = "required";
  std::string fileName;
};

struct VersionSpec {
  std::string number;
  std::string type = "release";
  // Must not be empty: modJarOf() reads the first game, and the search hit reads the last of the
  // project's sorted games.
  std::vector<std::string> games = {"1.21.4"};
  // All dates share one fixed UTC form, so comparing them as text orders them by time.
  std::string date;
  std::vector<DependencySpec> dependencies = {};
  FileQuirk quirk = FileQuirk::kNone;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

// One row of the table. Slugs must be unique because the id maps are keyed by them, and a project
// needs at least one version because its update date is read from the first.
struct ProjectSpec {
  std::string slug;
  std::string title;
  // Chooses the archive builder; whatever is neither "mod" nor "resourcepack" is built as a shader
  // pack.
  std::string kind;  // mod, resourcepack, shader
  std::string author;
  std::string description;
  // Other figures derive from this one, rounded down: a thousandth for the followers and a seventh
  // for each version's downloads. 300 downloads give 0 followers and 42 downloads per version.
  int64_t downloads = 0;
  std::vector<std::string> categories;
  // Stated apart from the categories in the project's JSON, but merged with them for searching.
  std::vector<std::string> loaders;
  std::string modId = "";  // mods: the id in the jar's fabric.mod.json
  // Goes into the jar only, whereas the dependencies of a version go into the library's JSON. The
  // two are not checked against each other: better-signs fills just this one.
  Pairs depends = {};      // the jar's depends beside the loader and the game
  Pairs breaks = {};
  // Keep the newest first, as the project's update date is taken from the first entry without
  // sorting.
  std::vector<VersionSpec> versions = {};
};

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// Designated initializers must follow the order of the members; a skipped member takes its
// default, such as game 1.21.4 or type "release".
const std::vector<ProjectSpec>& fixture() {
  static const std::vector<ProjectSpec> specs = {
      {.slug = "fabric-api",
       .title = "Fabric API",
       .kind = "mod",
       .author = "modmuss50",
       .description = "Lightweight and modular API providing common hooks and interoperability "
                      "measures utilized by mods using the Fabric toolchain.",
       .downloads = 98400000,
       .categories = {"library"},
       .loaders = {"fabric"},
       .modId = "fabric-api",
       .versions = {{.number = "0.114.2+1.21.4", .date = "2025-01-20T17:00:00Z"},
                    {.number = "0.114.0+1.21.4",
                     .date = "2025-01-05T12:00:00Z",
                     .quirk = FileQuirk::kServerJar},
                    {.number = "0.110.0+1.21.3",
                     .games = {"1.21.3"},
                     .date = "2024-11-02T12:00:00Z"}}},
      {.slug = "sodium",
       .title = "Sodium",
       .kind = "mod",
       .author = "jellysquid3",
       .description = "The fastest and most compatible rendering optimization mod for Minecraft.",
       .downloads = 61200000,
       .categories = {"optimization"},
       .loaders = {"fabric", "quilt"},
       .modId = "sodium",
       .versions = {{.number = "0.6.5+mc1.21.4", .date = "2024-12-20T10:00:00Z"},
                    {.number = "0.6.0+mc1.21.3",
                     .games = {"1.21.3"},
                     .date = "2024-10-30T10:00:00Z"}}},
      {.slug = "iris",
       .title = "Iris Shaders",
       .kind = "mod",
       .author = "coderbot",
       .description = "A modern shader pack loader for Minecraft intended to be compatible with "
                      "existing OptiFine shader packs.",
       .downloads = 54800000,
       .categories = {"decoration", "optimization"},
       .loaders = {"fabric", "quilt"},
       .modId = "iris",
       .depends = {{"sodium", ">=0.6.0"}},
       .versions = {{.number = "1.8.5+1.21.4",
                     .date = "2024-12-22T10:00:00Z",
                     .dependencies = {{.slug = "sodium"}}}}},
      {.slug = "lithium",
       .title = "Lithium",
       .kind = "mod",
       .author = "jellysquid3",
       .description = "No-compromises game logic optimization mod.",
       .downloads = 40100000,
       .categories = {"optimization"},
       .loaders = {"fabric"},
       .modId = "lithium",
       .versions = {{.number = "mc1.21.4-0.14.7", .date = "2024-12-18T10:00:00Z"}}},
      {.slug = "modmenu",
       .title = "Mod Menu",
       .kind = "mod",
       .author = "Prospector",
       .description = "Adds a mod menu to view the list of mods you have installed.",
       .downloads = 39000000,
       .categories = {"utility"},
       .loaders = {"fabric"},
       .modId = "modmenu",
       .depends = {{"fabric-api", "*"}},
       .versions = {{.number = "13.0.0",
                     .date = "2024-12-10T10:00:00Z",
                     .dependencies = {{.slug = "fabric-api"}}}}},
      {.slug = "cloth-config",
       .title = "Cloth Config API",
       .kind = "mod",
       .author = "shedaniel",
       .description = "Configuration Library for Minecraft Mods.",
       .downloads = 35000000,
       .categories = {"library"},
       .loaders = {"fabric"},
       .modId = "cloth-config",
       .versions = {{.number = "17.0.144+fabric", .date = "2024-12-05T10:00:00Z"}}},
      // Its library is named only in the jar's fabric.mod.json.
      {.slug = "better-signs",
       .title = "Better Signs",
       .kind = "mod",
       .author = "signsmith",
       .description = "Signs you can edit, copy and colour.",
       .downloads = 820000,
       .categories = {"decoration"},
       .loaders = {"fabric"},
       .modId = "better-signs",
       .depends = {{"cloth-config", ">=17.0.0"}},
       .versions = {{.number = "2.3.0", .date = "2024-12-12T10:00:00Z"}}},
      // Its dependency is given by a version id only, pinned below the newest.
      {.slug = "world-map",
       .title = "World Map",
       .kind = "mod",
       .author = "cartographer",
       .description = "A full-screen map of everything you have explored.",
       .downloads = 3100000,
       .categories = {"utility", "adventure"},
       .loaders = {"fabric"},
       .modId = "world-map",
       .depends = {{"map-lib", "~1.2.0"}},
       .versions = {{.number = "1.30.1",
                     .date = "2024-12-15T10:00:00Z",
                     .dependencies = {{.slug = "map-lib", .versionNumber = "1.2.0"}}}}},
      {.slug = "map-lib",
       .title = "Map Lib",
       .kind = "mod",
       .author = "cartographer",
       .description = "Shared code of the map mods.",
       .downloads = 2900000,
       .categories = {"library"},
       .loaders = {"fabric"},
       .modId = "map-lib",
       .versions = {{.number = "1.3.0", .date = "2025-01-02T10:00:00Z"},
                    {.number = "1.2.0", .date = "2024-12-01T10:00:00Z"}}},
      // A loop, in the library's data and in the jars.
      {.slug = "loop-a",
       .title = "Loop A",
       .kind = "mod",
       .author = "circular",
       .description = "Needs Loop B, which needs it.",
       .downloads = 1200,
       .categories = {"utility"},
       .loaders = {"fabric"},
       .modId = "loop-a",
       .depends = {{"loop-b", "*"}},
       .versions = {{.number = "1.0.0",
                     .date = "2024-12-03T10:00:00Z",
                     .dependencies = {{.slug = "loop-b"}}}}},
      {.slug = "loop-b",
       .title = "Loop B",
       .kind = "mod",
       .author = "circular",
       .description = "Needs Loop A, which needs it.",
       .downloads = 1100,
       .categories = {"utility"},
       .loaders = {"fabric"},
       .modId = "loop-b",
       .depends = {{"loop-a", "*"}},
       .versions = {{.number = "1.0.0",
                     .date = "2024-12-03T11:00:00Z",
                     .dependencies = {{.slug = "loop-a"}}}}},
      // For 1.21.4 only a beta (and an older alpha).
      {.slug = "shiny-things",
       .title = "Shiny Things",
       .kind = "mod",
       .author = "magpie",
       .description = "Ores that sparkle.",
       .downloads = 45000,
       .categories = {"decoration"},
       .loaders = {"fabric"},
       .modId = "shiny-things",
       .versions = {{.number = "2.1.0-beta.1", .type = "beta", .date = "2024-12-28T10:00:00Z"},
                    {.number = "2.1.0-alpha.3", .type = "alpha", .date = "2024-12-14T10:00:00Z"},
                    {.number = "2.0.0", .games = {"1.21.3"}, .date = "2024-11-01T10:00:00Z"}}},
      {.slug = "broken-download",
       .title = "Broken Download",
       .kind = "mod",
       .author = "oops",
       .description = "Its file does not match the digests the library states.",
       .downloads = 300,
       .categories = {"utility"},
       .loaders = {"fabric"},
       .modId = "broken-download",
       .versions = {{.number = "1.0.0",
                     .date = "2024-12-02T10:00:00Z",
                     .quirk = FileQuirk::kWrongHash}}},
      {.slug = "elsewhere",
       .title = "Elsewhere",
       .kind = "mod",
       .author = "wanderer",
       .description = "Its file lies on a host the launcher does not fetch from.",
       .downloads = 250,
       .categories = {"utility"},
       .loaders = {"fabric"},
       .modId = "elsewhere",
       .versions = {{.number = "1.0.0",
                     .date = "2024-12-02T11:00:00Z",
                     .quirk = FileQuirk::kOtherHost}}},
      {.slug = "sneaky-name",
       .title = "Sneaky Name",
       .kind = "mod",
       .author = "trickster",
       .description = "Its file name climbs out of the mods folder.",
       .downloads = 200,
       .categories = {"utility"},
       .loaders = {"fabric"},
       .modId = "sneaky-name",
       .versions = {{.number = "1.0.0",
                     .date = "2024-12-02T12:00:00Z",
                     .quirk = FileQuirk::kHostileName}}},
      // Its jar needs "fancy-lib"; the project of that slug ships a jar of another id.
      {.slug = "fancy-tooltips",
       .title = "Fancy Tooltips",
       .kind = "mod",
       .author = "decorator",
       .description = "Tooltips with borders and icons.",
       .downloads = 98000,
       .categories = {"decoration"},
       .loaders = {"fabric"},
       .modId = "fancy-tooltips",
       .depends = {{"fancy-lib", ">=1.0.0"}},
       .versions = {{.number = "4.0.2", .date = "2024-12-09T10:00:00Z"}}},
      {.slug = "fancy-lib",
       .title = "Fancy Lib",
       .kind = "mod",
       .author = "decorator",
       .description = "Not the library Fancy Tooltips asks for, despite the name.",
       .downloads = 97000,
       .categories = {"library"},
       .loaders = {"fabric"},
       .modId = "fancylib-core",
       .versions = {{.number = "1.1.0", .date = "2024-12-08T10:00:00Z"}}},
      // Incompatible with Sodium: in the library's data and as "breaks" in its jar.
      {.slug = "raw-renderer",
       .title = "Raw Renderer",
       .kind = "mod",
       .author = "oldschool",
       .description = "Replaces the renderer; cannot share the game with Sodium.",
       .downloads = 5400,
       .categories = {"optimization"},
       .loaders = {"fabric"},
       .modId = "raw-renderer",
       .breaks = {{"sodium", "*"}},
       .versions = {{.number = "0.9.0",
                     .date = "2024-12-06T10:00:00Z",
                     .dependencies = {{.slug = "sodium", .type = "incompatible"}}}}},
      // Optional and embedded dependencies, which an install skips.
      {.slug = "extra-options",
       .title = "Extra Options",
       .kind = "mod",
       .author = "tinkerer",
       .description = "More video and sound options.",
       .downloads = 610000,
       .categories = {"utility"},
       .loaders = {"fabric"},
       .modId = "extra-options",
       .versions = {{.number = "3.2.1",
                     .date = "2024-12-11T10:00:00Z",
                     .dependencies = {{.slug = "modmenu", .type = "optional"},
                                      {.slug = "cloth-config", .type = "embedded"}}}}},
      // A required dependency given only by a file name.
      {.slug = "legacy-addon",
       .title = "Legacy Addon",
       .kind = "mod",
       .author = "archivist",
       .description = "Needs a library that is not in the library.",
       .downloads = 700,
       .categories = {"utility"},
       .loaders = {"fabric"},
       .modId = "legacy-addon",
       .versions = {{.number = "1.0.0",
                     .date = "2024-12-04T10:00:00Z",
                     .dependencies = {{.fileName = "oldlib-1.0.jar"}}}}},
      // No version for 1.21.4 at all.
      {.slug = "old-times",
       .title = "Old Times",
       .kind = "mod",
       .author = "archivist",
       .description = "Made for an older game.",
       .downloads = 9000,
       .categories = {"adventure"},
       .loaders = {"fabric"},
       .modId = "old-times",
       .versions = {{.number = "1.5.0", .games = {"1.21.3"}, .date = "2024-10-20T10:00:00Z"}}},
      {.slug = "clear-glass",
       .title = "Clear Glass",
       .kind = "resourcepack",
       .author = "glazier",
       .description = "Glass without the streaks.",
       .downloads = 2300000,
       .categories = {"simplistic", "16x"},
       .loaders = {"minecraft"},
       .versions = {{.number = "1.4",
                     .games = {"1.21.3", "1.21.4"},
                     .date = "2024-12-07T10:00:00Z"}}},
      {.slug = "velmor-ui",
       .title = "Velmor Arayüz Paketi",
       .kind = "resourcepack",
       .author = "velmor",
       .description = "Menüler ve envanter için koyu bir görünüm.",
       .downloads = 12500,
       .categories = {"themed", "gui"},
       .loaders = {"minecraft"},
       .versions = {{.number = "2.0.0", .date = "2024-12-16T10:00:00Z"}}},
      {.slug = "soft-blocks",
       .title = "Soft Blocks",
       .kind = "resourcepack",
       .author = "painter",
       .description = "Softer colours for every block.",
       .downloads = 880000,
       .categories = {"realistic", "32x"},
       .loaders = {"minecraft"},
       .versions = {{.number = "5.1", .date = "2024-12-13T10:00:00Z"}}},
      {.slug = "velmor-shaders",
       .title = "Velmor Shaders",
       .kind = "shader",
       .author = "velmor",
       .description = "Warm light and soft shadows, light on the graphics card.",
       .downloads = 410000,
       .categories = {"atmosphere", "shadows"},
       .loaders = {"iris", "optifine"},
       .versions = {{.number = "1.2.0", .date = "2024-12-19T10:00:00Z"}}},
      {.slug = "soft-light",
       .title = "Soft Light",
       .kind = "shader",
       .author = "painter",
       .description = "Gentle shading for older computers.",
       .downloads = 95000,
       .categories = {"lightweight"},
       .loaders = {"iris"},
       .versions = {{.number = "0.8.1",
                     .games = {"1.21.3", "1.21.4"},
                     .date = "2024-12-01T12:00:00Z"}}},
  };
  return specs;
}

constexpr std::string_view kBase62 =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Each label gets a generator of its own, so adding a project to the table leaves the ids of the
// others as they were. Prefixes such as "library-project:" and "library-version:" keep the kinds
// of id apart.
std::string libraryId(uint64_t seed, const std::string& label) {
  Random rng(seed, label);
  std::string id;
  for (int i = 0; i < 8; ++i) id += kBase62[rng.below(kBase62.size())];
  return id;
}

std::string lowerAscii(std::string text) {
  // The lambda takes an unsigned char because tolower() is undefined for negative values, which
  // the bytes of UTF-8 text are where char is signed.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

LibraryReply jsonReply(const OJ& body, int status = 200) {
  return {status, base::toJsonText(body), {}};
}

LibraryReply invalidInput(const std::string& description) {
  return jsonReply(OJ{{"error", "invalid_input"}, {"description", description}}, 400);
}

// The body stays empty, unlike the JSON that invalidInput() sends.
LibraryReply notFound() {
  return {404, "", {}};
}

// Tells a missing parameter (nothing) from one given with an empty value. When a name is repeated,
// one of its values is used and the others are ignored.
std::optional<std::string> param(const Params& params, const std::string& name) {
  auto it = params.find(name);
  if (it == params.end()) return std::nullopt;
  return it->second;
}

// A JSON list of texts from a parameter; nothing when it is not one.
std::optional<std::vector<std::string>> textList(std::string_view text) {
  auto parsed = base::parseJson(text);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : *parsed) {
    // One item of another type spoils the whole list rather than being skipped. An empty list is
    // still a valid result, distinct from nothing.
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::optional<int64_t> count(const std::string& text) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole text must be a number: "10x" stops early, "" and " 10" do not parse, a value beyond
  // 64 bits sets an error, and "-1" parses but is refused for its sign.
  if (ec != std::errc() || end != text.data() + text.size() || n < 0) return std::nullopt;
  return n;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// False when either list is empty, so a filter given as "[]" matches no version.
bool intersects(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return std::any_of(a.begin(), a.end(), [&](const std::string& x) { return contains(b, x); });
}

// The game's pack and shader folders as the archives hold them.
base::Result<std::string> resourcePackZip(const ProjectSpec& p, const std::string& icon) {
  OJ mcmeta = {{"pack", {{"pack_format", 46}, {"description", p.title}}}};
  // The project's icon doubles as the pack picture and the glass texture. The version does not
  // enter these bytes, so two versions of one pack would have equal digests, and the digest
  // indexes keep the first entry for a key.
  return writeArchive(ArchiveFormat::kZip,
                      {ArchiveEntry::file("pack.mcmeta", base::toJsonText(mcmeta, 2)),
                       ArchiveEntry::file("pack.png", icon), ArchiveEntry::directory("assets/"),
                       ArchiveEntry::directory("assets/minecraft/"),
                       ArchiveEntry::file("assets/minecraft/textures/block/glass.png", icon)});
}

// Only the title varies between shader packs. As with resource packs, a second version of the same
// project would therefore have the same bytes and digests as the first.
base::Result<std::string> shaderPackZip(const ProjectSpec& p) {
  return writeArchive(
      ArchiveFormat::kZip,
      {ArchiveEntry::directory("shaders/"),
       ArchiveEntry::file("shaders/shaders.properties",
                          "# " + p.title + "\nshadowMapResolution=1024\n"),
       ArchiveEntry::file("shaders/composite.fsh",
                          "#version 150\nuniform sampler2D colortex0;\nin vec2 uv;\n"
                          "out vec4 color;\nvoid main() { color = texture(colortex0, uv); }\n"),
       ArchiveEntry::file("shaders/final.vsh",
                          "#version 150\nin vec3 vaPosition;\nout vec2 uv;\n"
                          "void main() { gl_Position = vec4(vaPosition, 1.0); }\n"),
       ArchiveEntry::file("shaders/lang/en_us.lang", "profile.LOW=Low\n")});
}

// Makes a jar whose fabric.mod.json describes the project, with random bytes in place of its
// class. Needs a non-empty modId, which is part of the icon path and the class path.
base::Result<std::string> modJarOf(const Content& c, const ProjectSpec& p, const VersionSpec& v) {
  // Only the first game counts: a version for 1.21.4 requires "~1.21.4".
  OJ depends = {{"fabricloader", ">=0.16.0"}, {"minecraft", "~" + v.games.front()}};
  // Assigning by key means a row could also replace the loader or game entry above, not just add
  // to them.
  for (const auto& [id, predicate] : p.depends) depends[id] = predicate;
  std::string package = p.modId;
  // A Java package name cannot hold a hyphen, so "better-signs" becomes "better_signs". The
  // entrypoint and the class path below must both use this form to agree.
  std::replace(package.begin(), package.end(), '-', '_');
  OJ modJson = {{"schemaVersion", 1},
                {"id", p.modId},
                {"version", v.number},
                {"name", p.title},
                {"description", p.description},
                {"authors", {p.author}},
                {"license", "MIT"},
                {"icon", "assets/" + p.modId + "/icon.png"},
                {"environment", "*"},
                {"entrypoints", {{"client", {"com.example." + package + ".ClientMod"}}}},
                {"depends", depends}};
  // The key is left out altogether when the row lists no breaks.
  if (!p.breaks.empty()) {
    OJ breaks = OJ::object();
    for (const auto& [id, predicate] : p.breaks) breaks[id] = predicate;
    modJson["breaks"] = breaks;
  }
  // Slug and number in the label give each version its own bytes, and with them its own digests,
  // even where the payload size is the same.
  Random rng(c.options().seed, "library-jar:" + p.slug + "@" + v.number);
  return writeJar("", {ArchiveEntry::file("fabric.mod.json", base::toJsonText(modJson, 2)),
                       ArchiveEntry::file("com/example/" + package + "/ClientMod.class",
                                          rng.bytes(c.options().libraryPayloadSize))});
}

// The set drops repeats and sorts as text: {"1.21.4"} and {"1.21.3", "1.21.4"} give "1.21.3",
// "1.21.4". The search hit relies on this order when it takes the last game.
OJ sortedUnion(const std::vector<std::vector<std::string>>& lists) {
  std::set<std::string> all;
  for (const auto& l : lists) all.insert(l.begin(), l.end());
  return OJ(std::vector<std::string>(all.begin(), all.end()));
}

}  // namespace

// Lies outside the unnamed namespace, so other source files can link to it.
std::string sha512Hex(std::string_view bytes) {
  // EVP_MAX_MD_SIZE has room for any OpenSSL digest; for SHA-512 size becomes 64, which gives 128
  // hex digits.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha512(), nullptr);
  return base::toHex(digest, size);
}

// Ids and slugs share one index, so either finds the project. The result points into projects_ and
// is valid only while that vector is not changed.
const ModLibrary::ProjectEntry* ModLibrary::project(std::string_view idOrSlug) const {
  auto it = projectIndex_.find(idOrSlug);
  return it == projectIndex_.end() ? nullptr : &projects_[it->second];
}

// Versions are found by id alone; a version number such as "13.0.0" is not a key here.
const ModLibrary::VersionEntry* ModLibrary::version(std::string_view id) const {
  auto it = versionIndex_.find(id);
  return it == versionIndex_.end() ? nullptr : &versions_[it->second];
}

// Tries the exact paths before the two prefixes. A POST is answered only for "/version_files", the
// one route that reads the body; other methods than GET and POST get a 404.
LibraryReply ModLibrary::answer(std::string_view method, std::string_view path,
                                const Params& params, std::string_view body) const {
  if (method == "POST") return path == "/version_files" ? versionFiles(body) : notFound();
  if (method != "GET") return notFound();
  if (path == "/search") return search(params);
  if (path == "/versions") return versionsById(params);
  if (path == "/projects") return projectsById(params);
  constexpr std::string_view kProject = "/project/";
  constexpr std::string_view kVersion = "/version/";
  if (path.starts_with(kProject)) {
    std::string_view rest = path.substr(kProject.size());
    // Two routes share the prefix. "/project/sodium/version" leaves "sodium/version", which loses
    // its ending and lists versions, while "/project/sodium" yields the project itself.
    const bool listing = rest.ends_with("/version");
    if (listing) rest.remove_suffix(std::string_view("/version").size());
    // A slash left over after the ending is gone means a deeper path, such as
    // "/project/sodium/members", and is answered with a 404.
    const ProjectEntry* p = rest.find('/') == std::string_view::npos ? project(rest) : nullptr;
    if (p == nullptr) return notFound();
    return listing ? projectVersions(*p, params) : jsonReply(p->json);
  }
  if (path.starts_with(kVersion)) {
    // The rest of the path is looked up whole, so an extra segment or a closing slash simply finds
    // nothing.
    const VersionEntry* v = version(path.substr(kVersion.size()));
    return v == nullptr ? notFound() : jsonReply(v->json);
  }
  return notFound();
}

// Checks the parameters, filters all projects, sorts the matches and cuts out one page. Bad input
// ends in a 400 before any filtering is done.
LibraryReply ModLibrary::search(const Params& params) const {
  std::string query = lowerAscii(param(params, "query").value_or(""));
  // A query that starts with the agreed text, after any leading spaces and in any letter case,
  // gets a rate-limit reply. This comes before the other checks, so it works whatever else the
  // request holds. The constant must be in lower case to match, as the query has been lowered.
  if (query.find_first_not_of(' ') != std::string::npos &&
      query.substr(query.find_first_not_of(' '), kModLibrary429Query.size()) ==
          kModLibrary429Query) {
    LibraryReply r = jsonReply(
        OJ{{"error", "ratelimited"}, {"description", "You are being rate-limited."}}, 429);
    r.headers = {
        {"X-Ratelimit-Limit", "300"}, {"X-Ratelimit-Remaining", "0"}, {"X-Ratelimit-Reset", "45"}};
    return r;
  }
  const std::string index = param(params, "index").value_or("relevance");
  // Unknown orders are refused here, which lets the sort below treat whatever it does not name as
  // ordering by downloads.
  if (index != "relevance" && index != "downloads" && index != "follows" && index != "newest" &&
      index != "updated") {
    return invalidInput("invalid index " + index);
  }
  auto offset = count(param(params, "offset").value_or("0"));
  auto limit = count(param(params, "limit").value_or("10"));
  // A limit of 100 is accepted and 101 refused. A limit of 0 is valid and returns no hits, though
  // total_hits still counts the matches.
  if (!offset || !limit || *limit > 100) return invalidInput("invalid offset or limit");

  // Outer list AND, inner lists OR, each item "type:value".
  std::vector<std::vector<std::pair<std::string, std::string>>> facets;
  if (auto text = param(params, "facets")) {
    auto parsed = base::parseJson(*text);
    if (!parsed || !parsed->is_array()) return invalidInput("facets must be a JSON array");
    for (const auto& group : *parsed) {
      if (!group.is_array()) return invalidInput("each facet group must be an array");
      std::vector<std::pair<std::string, std::string>> any;
      for (const auto& item : group) {
        if (!item.is_string()) return invalidInput("each facet must be text");
        std::string f = item.get<std::string>();
        // Splits at the first colon, so a value may contain more of them; "categories:fabric"
        // becomes "categories" and "fabric".
        size_t colon = f.find(':');
        if (colon == std::string::npos) return invalidInput("facet without a value: " + f);
        any.emplace_back(f.substr(0, colon), f.substr(colon + 1));
      }
      facets.push_back(std::move(any));
    }
  }
  std::vector<std::string> words;
  // Cuts the query at spaces: "map lib" gives "map" from 0 to 3 and "lib" from 4 to 7. For doubled
  // spaces end equals i, and no empty word is stored.
  for (size_t i = 0; i < query.size();) {
    size_t end = query.find(' ', i);
    if (end == std::string::npos) end = query.size();
    if (end > i) words.push_back(query.substr(i, end - i));
    i = end + 1;
  }

  // A project must pass every facet group and contain every word. With no facets and no words both
  // tests hold trivially, so an empty search returns the whole library.
  auto matches = [&](const ProjectEntry& p) {
    for (const auto& any : facets) {
      // An empty group matches nothing, since any_of over no items is false. A facet of a type not
      // named here is false too, but another item in its group can still match.
      bool ok = std::any_of(any.begin(), any.end(), [&](const auto& f) {
        if (f.first == "project_type") return p.type == f.second;
        if (f.first == "versions") return contains(p.gameVersions, f.second);
        // These categories include the loaders, which is how "categories:fabric" finds the mods
        // for that loader.
        if (f.first == "categories") return contains(p.categories, f.second);
        if (f.first == "project_id") return p.id == f.second;
        if (f.first == "author") return p.author == f.second;
        return false;
      });
      if (!ok) return false;
    }
    // Words are looked for as parts of this text, not as whole words, so "shade" finds "Iris
    // Shaders".
    const std::string hay =
        lowerAscii(p.title + " " + p.slug + " " + p.description + " " + p.author);
    return std::all_of(words.begin(), words.end(),
                       [&](const std::string& w) { return hay.find(w) != std::string::npos; });
  };
  std::vector<const ProjectEntry*> found;
  for (const ProjectEntry& p : projects_) {
    if (matches(p)) found.push_back(&p);
  }
  // Only the first word of the query is compared with the title, and an empty query gives no
  // project an advantage.
  auto titleHit = [&](const ProjectEntry* p) {
    return !words.empty() && lowerAscii(p->title).find(words.front()) != std::string::npos;
  };
  // For "lib" by relevance, Map Lib with 2.9 million downloads comes before Cloth Config API with
  // 35 million, whose title lacks the word. The sort is stable, so ties keep the order of the
  // table: by follows, broken-download and elsewhere both have 0 and stay in that sequence.
  std::stable_sort(found.begin(), found.end(), [&](const ProjectEntry* a, const ProjectEntry* b) {
    if (index == "newest") return a->created > b->created;
    if (index == "updated") return a->updated > b->updated;
    if (index == "follows") return a->follows > b->follows;
    if (index == "relevance" && titleHit(a) != titleHit(b)) return titleHit(a);
    return a->downloads > b->downloads;
  });
  OJ hits = OJ::array();
  // An offset past the end skips the loop and gives an empty page rather than an error.
  for (size_t i = static_cast<size_t>(*offset);
       i < found.size() && hits.size() < static_cast<size_t>(*limit); ++i) {
    hits.push_back(found[i]->hit);
  }
  return jsonReply(
      OJ{{"hits", hits}, {"offset", *offset}, {"limit", *limit}, {"total_hits", found.size()}});
}

LibraryReply ModLibrary::projectVersions(const ProjectEntry& project, const Params& params) const {
  // An absent parameter leaves its optional empty and filters nothing, whereas a given but empty
  // list lets no version through.
  std::optional<std::vector<std::string>> loaders;
  std::optional<std::vector<std::string>> games;
  if (auto text = param(params, "loaders")) {
    loaders = textList(*text);
    if (!loaders) return invalidInput("loaders must be a JSON array of text");
  }
  if (auto text = param(params, "game_versions")) {
    games = textList(*text);
    if (!games) return invalidInput("game_versions must be a JSON array of text");
  }
  OJ out = OJ::array();
  // These positions were sorted by date during generation, so the filtered list is still newest
  // first.
  for (size_t i : project.versions) {
    const VersionEntry& v = versions_[i];
    if (loaders && !intersects(*loaders, v.loaders)) continue;
    if (games && !intersects(*games, v.gameVersions)) continue;
    out.push_back(v.json);
  }
  return jsonReply(out);
}

LibraryReply ModLibrary::versionsById(const Params& params) const {
  // A missing parameter turns into empty text, which is no JSON list, so the request is refused
  // instead of being answered with an empty array.
  auto ids = textList(param(params, "ids").value_or(""));
  if (!ids) return invalidInput("ids must be a JSON array of text");
  OJ out = OJ::array();
  for (const std::string& id : *ids) {
    // Unknown ids are left out silently. The reply follows the order asked for, and an id given
    // twice appears twice.
    if (const VersionEntry* v = version(id)) out.push_back(v->json);
  }
  return jsonReply(out);
}

LibraryReply ModLibrary::projectsById(const Params& params) const {
  auto ids = textList(param(params, "ids").value_or(""));
  if (!ids) return invalidInput("ids must be a JSON array of text");
  OJ out = OJ::array();
  std::set<std::string> given;
  for (const std::string& id : *ids) {
    const ProjectEntry* p = project(id);
    // The set holds the found project's id, not the text given, so asking for "sodium" by slug and
    // again by id returns it once.
    if (p != nullptr && given.insert(p->id).second) out.push_back(p->json);
  }
  return jsonReply(out);
}

// Finds versions by file digest, all of one algorithm per request. The reply is an object keyed by
// the digests that were found; unknown ones are absent.
LibraryReply ModLibrary::versionFiles(std::string_view body) const {
  auto parsed = base::parseJson(body);
  if (!parsed || !parsed->is_object()) return invalidInput("expected a JSON object");
  auto hashes = parsed->find("hashes");
  auto algorithm = parsed->find("algorithm");
  if (hashes == parsed->end() || !hashes->is_array() || algorithm == parsed->end() ||
      !algorithm->is_string()) {
    return invalidInput("expected hashes and algorithm");
  }
  const std::string kind = algorithm->get<std::string>();
  if (kind != "sha1" && kind != "sha512") return invalidInput("unknown algorithm " + kind);
  // Both indexes have the same type, so this binds to the chosen one without copying it.
  const auto& index = kind == "sha1" ? bySha1_ : bySha512_;
  OJ out = OJ::object();
  for (const auto& h : *hashes) {
    // A single item that is not text refuses the whole request, even if earlier digests were
    // found.
    if (!h.is_string()) return invalidInput("each hash must be text");
    auto it = index.find(h.get<std::string>());
    if (it != index.end()) out[h.get<std::string>()] = versions_[it->second].json;
  }
  return jsonReply(out);
}

// Fills a new library from the table and publishes its files. It must run after the server's own
// mods are generated, because one version reuses a jar from there.
base::Status generateModLibrary(Content& c) {
  auto library = std::make_shared<ModLibrary>();
  const uint64_t seed = c.options().seed;
  const std::vector<ProjectSpec>& specs = fixture();

  // Ids first: dependencies name projects and versions of any project.
  std::map<std::string, std::string> projectIds;
  std::map<std::string, std::string> versionIds;  // "slug@number"
  for (const ProjectSpec& p : specs) {
    projectIds[p.slug] = libraryId(seed, "library-project:" + p.slug);
    for (const VersionSpec& v : p.versions) {
      // The same "slug@number" key must be used wherever a version id is looked up, since at()
      // throws when the key is missing.
      versionIds[p.slug + "@" + v.number] =
          libraryId(seed, "library-version:" + p.slug + "@" + v.number);
    }
  }
  // The loopback address under another name: reachable, yet not a listed file host.
  std::string otherHostBase = c.options().baseUrl;
  if (size_t at = otherHostBase.find("127.0.0.1"); at != std::string::npos) {
    otherHostBase.replace(at, std::string_view("127.0.0.1").size(), "localhost");
  }

  for (size_t pi = 0; pi < specs.size(); ++pi) {
    const ProjectSpec& p = specs[pi];
    const std::string& pid = projectIds.at(p.slug);
    const std::string dataPath = std::string(kModLibraryFilesPrefix) + "/data/" + pid;

    // Three colours are drawn from this generator in a fixed order: the background, the inner
    // square and, much later, the "color" field. Another draw in between would change what follows
    // it.
    Random colours(seed, "library-icon:" + p.slug);
    RgbImage image(64, 64);
    image.fill(0, 0, 64, 64, static_cast<uint32_t>(colours.below(0x1000000)));
    image.fill(16, 16, 32, 32, static_cast<uint32_t>(colours.below(0x1000000)));
    auto png = encodePng(image);
    if (!png) return png.error();
    const std::string icon = *png;
    PublishedFile iconFile = publish(c, dataPath + "/icon.png", icon, kPngType);

    ModLibrary::ProjectEntry entry;
    entry.id = pid;
    entry.slug = p.slug;
    entry.type = p.kind;
    entry.title = p.title;
    entry.description = p.description;
    entry.author = p.author;
    entry.downloads = p.downloads;
    entry.follows = p.downloads / 1000;
    entry.categories = p.categories;
    // The search facets and the hits use this merged list; the project's own JSON takes the plain
    // categories from the row instead.
    entry.categories.insert(entry.categories.end(), p.loaders.begin(), p.loaders.end());
    // Spreads the projects over January to September: index 0 gives 2024-01-10 and index 10 gives
    // 2024-02-10. The remainders keep both variable digits single, so the text is always a real
    // date, and all of them fall before the earliest version in the table.
    entry.created =
        "2024-0" + std::to_string(1 + pi % 9) + "-1" + std::to_string(pi % 10) + "T08:00:00Z";
    entry.updated = p.versions.front().date;

    std::vector<std::vector<std::string>> gameLists;
    OJ versionIdList = OJ::array();
    for (const VersionSpec& v : p.versions) {
      const std::string& vid = versionIds.at(p.slug + "@" + v.number);
      const std::string ext = p.kind == "mod" ? ".jar" : ".zip";
      std::string fileName = p.slug + "-" + v.number + ext;
      std::string bytes;
      if (v.quirk == FileQuirk::kServerJar) {
        // The name replaces the one built from slug and number, since it is also the key under
        // which the server's jar is looked up.
        fileName = "fabric-api-0.114.0.jar";
        const Resource* served = c.find("/mods/" + fileName);
        if (served == nullptr) return base::Error("the server's Fabric API jar is not generated");
        // Using the same bytes gives this version the digests of the server's jar, so a lookup of
        // that jar through versionFiles() finds it.
        bytes = served->body;
      } else {
        base::Result<std::string> made = p.kind == "mod"            ? modJarOf(c, p, v)
                                         : p.kind == "resourcepack" ? resourcePackZip(p, icon)
                                                                    : shaderPackZip(p);
        if (!made) return base::wrap("library file " + fileName, made.error());
        bytes = std::move(*made);
      }
      // The project and version ids in the path keep files apart even if two versions have the
      // same file name.
      const std::string filePath = dataPath + "/versions/" + vid + "/" + fileName;
      std::string sha1 = base::sha1Hex(bytes);
      std::string sha512 = sha512Hex(bytes);
      // The true bytes are still what gets published. The false digests also go into the indexes,
      // so a lookup by the digest of the served file does not find this version, while the stated
      // one does.
      if (v.quirk == FileQuirk::kWrongHash) {
        sha1 = base::sha1Hex(bytes + "changed");
        sha512 = sha512Hex(bytes + "changed");
      }
      PublishedFile file = publish(c, filePath, bytes, p.kind == "mod" ? kJarType : kZipType);
      std::string url = file.url;
      // The file remains published under its usual path; just the address in the JSON names the
      // other host.
      if (v.quirk == FileQuirk::kOtherHost) url = otherHostBase + filePath;
      std::string statedName = fileName;
      // Affects only the "filename" field. The address and the published path keep the plain name,
      // so the download itself works.
      if (v.quirk == FileQuirk::kHostileName) statedName = "../../../.minecraft/mods/" + fileName;

      OJ dependencies = OJ::array();
      for (const DependencySpec& d : v.dependencies) {
        OJ dep = {{"version_id", nullptr},
                  {"project_id", nullptr},
                  {"file_name", nullptr},
                  {"dependency_type", d.type}};
        // A pinned dependency leaves project_id null: for world-map the JSON holds just the id of
        // map-lib 1.2.0, and a client must look that version up to learn its project. With neither
        // number nor slug both ids remain null.
        if (!d.versionNumber.empty()) {
          dep["version_id"] = versionIds.at(d.slug + "@" + d.versionNumber);
        } else if (!d.slug.empty()) {
          dep["project_id"] = projectIds.at(d.slug);
        }
        if (!d.fileName.empty()) dep["file_name"] = d.fileName;
        dependencies.push_back(dep);
      }
      std::vector<std::string> loaders = p.loaders;
      // The author id depends on the name alone, so all projects of one author state the same one.
      // The outermost braces of "files" make a list that holds a single object.
      OJ json = {{"id", vid},
                 {"project_id", pid},
                 {"author_id", libraryId(seed, "library-user:" + p.author)},
                 {"featured", false},
                 {"name", p.title + " " + v.number},
                 {"version_number", v.number},
                 {"changelog", "- Changes of " + v.number},
                 {"changelog_url", nullptr},
                 {"date_published", v.date},
                 {"downloads", p.downloads / 7},
                 {"version_type", v.type},
                 {"status", "listed"},
                 {"requested_status", nullptr},
                 {"files",
                  {{{"hashes", {{"sha512", sha512}, {"sha1", sha1}}},
                    {"url", url},
                    {"filename", statedName},
                    {"primary", true},
                    {"size", bytes.size()},
                    {"file_type", nullptr}}}},
                 {"dependencies", dependencies},
                 {"game_versions", v.games},
                 {"loaders", loaders}};
      // The position is taken before the entry is added and is then what the three indexes and the
      // project's own list refer to. Neither versions_ nor this order may be rearranged
      // afterwards.
      const size_t index = library->versions_.size();
      library->versions_.push_back({std::move(json), vid, pid, v.date, v.games, loaders});
      library->versionIndex_.emplace(vid, index);
      library->bySha1_.emplace(sha1, index);
      library->bySha512_.emplace(sha512, index);
      entry.versions.push_back(index);
      versionIdList.push_back(vid);
      gameLists.push_back(v.games);
    }
    // Newest first, as the library lists them.
    std::stable_sort(entry.versions.begin(), entry.versions.end(), [&](size_t a, size_t b) {
      return library->versions_[a].date > library->versions_[b].date;
    });
    OJ games = sortedUnion(gameLists);
    entry.gameVersions = games.get<std::vector<std::string>>();
    const std::string side = p.kind == "mod" ? "required" : "optional";
    // "versions" follows the order of the table, while the version listing uses the sorted
    // positions; the two agree as long as the rows are written newest first.
    entry.json = {{"id", pid},
                  {"slug", p.slug},
                  {"project_type", p.kind},
                  {"team", libraryId(seed, "library-team:" + p.author)},
                  {"title", p.title},
                  {"description", p.description},
                  {"body", "# " + p.title + "\n\n" + p.description},
                  {"body_url", nullptr},
                  {"published", entry.created},
                  {"updated", entry.updated},
                  {"approved", entry.created},
                  {"queued", nullptr},
                  {"status", "approved"},
                  {"requested_status", nullptr},
                  {"moderator_message", nullptr},
                  {"license", {{"id", "MIT"}, {"name", "MIT License"}, {"url", nullptr}}},
                  {"client_side", side},
                  {"server_side", "optional"},
                  {"downloads", p.downloads},
                  {"followers", entry.follows},
                  {"categories", p.categories},
                  {"additional_categories", OJ::array()},
                  {"game_versions", games},
                  {"loaders", p.loaders},
                  {"versions", versionIdList},
                  {"icon_url", iconFile.url},
                  {"issues_url", nullptr},
                  {"source_url", nullptr},
                  {"wiki_url", nullptr},
                  {"discord_url", nullptr},
                  {"donation_urls", OJ::array()},
                  {"gallery", OJ::array()},
                  {"color", static_cast<int64_t>(colours.below(0x1000000))},
                  {"thread_id", libraryId(seed, "library-thread:" + p.slug)},
                  {"monetization_status", "monetized"}};
    // The short form that search() returns. It repeats the colour from the project's JSON because
    // another draw would give a different one. "latest_version" is the last game in text order,
    // 1.21.4 for a project that covers 1.21.3 and 1.21.4.
    entry.hit = {{"project_id", pid},
                 {"project_type", p.kind},
                 {"slug", p.slug},
                 {"author", p.author},
                 {"title", p.title},
                 {"description", p.description},
                 {"categories", entry.categories},
                 {"display_categories", entry.categories},
                 {"versions", games},
                 {"downloads", p.downloads},
                 {"follows", entry.follows},
                 {"icon_url", iconFile.url},
                 {"date_created", entry.created},
                 {"date_modified", entry.updated},
                 {"latest_version", games.back()},
                 {"license", "MIT"},
                 {"client_side", side},
                 {"server_side", "optional"},
                 {"gallery", OJ::array()},
                 {"featured_gallery", nullptr},
                 {"color", entry.json["color"]}};
    const size_t index = library->projects_.size();
    // Two keys lead to the same position, which lets project() accept an id or a slug. The entry
    // is moved into the vector last, so it must not be used after that.
    library->projectIndex_.emplace(pid, index);
    library->projectIndex_.emplace(p.slug, index);
    library->projects_.push_back(std::move(entry));
  }
  // Reached only if every file was made; an error return above leaves the content without this
  // library.
  c.setModLibrary(std::move(library));
  return {};
}

}  // namespace velmor::sandbox
