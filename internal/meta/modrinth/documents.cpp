/*
 * Turns the library's JSON answers into the structs of the header, and refuses an answer whose
 * required fields, ids or digests do not hold. A decode function parses the text, checks the
 * outermost JSON type and hands the value to base::decodeJson, which uses the from_json reader of
 * the wanted type; a reader reaches the nested types through its own field reads. Readers report a
 * bad field by throwing JsonDecodeError, while the decode functions return a base::Result.
 * Required fields pass a presence check before they are read; the others go straight to readField.
 */
#include "internal/meta/modrinth/documents.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <utility>

#include "base/json_fields.h"
#include "base/text.h"

namespace velmor::meta::modrinth {

namespace {

using base::Json;
using base::JsonDecodeError;
using base::readField;

// Compares plain ASCII ranges, so the answer does not depend on the locale as std::isalnum would.
bool isBase62(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The key must be there (null counts as missing): the API documents it as required.
void requirePresent(const Json& json, std::string_view key) {
  // Comes before the lookup: find on a value that is no object gives end(), which would be
  // reported as a missing key.
  base::requireObject(json, key);
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) {
    throw JsonDecodeError("missing \"", std::string(key), "\"");
  }
}

// Presence is all this adds to readField: an empty string still passes, so a field with a fixed
// form needs checkId or checkDigest afterwards.
void readRequired(const Json& json, std::string_view key, std::string& out) {
  requirePresent(json, key);
  readField(json, key, out);
}

// With optional set, "" stands for a field that was not given and passes; any other text must
// still be a full id, so "abc" fails either way. Without it "" fails too, as an id has eight
// characters.
void checkId(std::string_view key, const std::string& value, bool optional) {
  if (optional && value.empty()) return;
  if (!isLibraryId(value)) {
    throw JsonDecodeError("not a library id in \"", std::string(key), "\"");
  }
}

// A lower-case hex digest of the given length; upper-case digits are taken as lower-case.
void checkDigest(std::string_view key, std::string& value, size_t length) {
  // Changes the caller's string, so the stored digest is lower-case whatever the answer used. The
  // unsigned char parameter matters: std::tolower is undefined for a negative char.
  std::transform(value.begin(), value.end(), value.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  bool hex = std::all_of(value.begin(), value.end(),
                         [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  // The length test also catches the empty string, for which all_of is true. With length 40, both
  // 39 hex digits and 40 characters with one "g" among them are refused.
  if (value.size() != length || !hex) {
    throw JsonDecodeError("not a " + std::to_string(length) + "-digit hex digest in \"",
                          std::string(key), "\"");
  }
}

// T selects the from_json reader for the elements. An empty array gives an empty list, not an
// error.
template <class T>
base::Result<std::vector<T>> decodeList(std::string_view text) {
  auto parsed = base::parseJson(text);
  if (!parsed) return base::wrap("not JSON", parsed.error());
  if (!parsed->is_array()) {
    return base::Error(std::string("expected an array, got ") + parsed->type_name());
  }
  return base::decodeJson<std::vector<T>>(*parsed);
}

}  // namespace

// The one table of names: projectKindNamed searches through it, so both directions agree. A new
// kind needs a case here, or it is named "mod" by the last return.
std::string_view projectTypeName(ProjectKind kind) {
  switch (kind) {
    case ProjectKind::kMod:
      return "mod";
    case ProjectKind::kResourcePack:
      return "resourcepack";
    case ProjectKind::kShader:
      return "shader";
  }
  return "mod";
}

std::optional<ProjectKind> projectKindNamed(std::string_view name) {
  // Kinds are listed by hand, so a new one must be added here to be found. The match is exact:
  // "shader" gives kShader, "Shader" gives nullopt.
  for (ProjectKind k : {ProjectKind::kMod, ProjectKind::kResourcePack, ProjectKind::kShader}) {
    if (projectTypeName(k) == name) return k;
  }
  return std::nullopt;
}

bool isLibraryId(std::string_view text) {
  return text.size() == 8 && std::all_of(text.begin(), text.end(), isBase62);
}

// Upper-case letters are refused, so many ids fail here. The two tests can overlap: "abcd1234" is
// both a valid id and a valid slug, while "fabric-api" is only a slug.
bool isLibrarySlug(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

base::Result<VersionFile> primaryFile(const Version& version) {
  if (version.files.empty()) {
    return base::Error("version " + version.id + " has no files");
  }
  // The first flagged file wins if several are flagged: flags false, true, true give the second
  // file.
  for (const VersionFile& f : version.files) {
    if (f.primary) return f;
  }
  return version.files.front();
}

void from_json(const Json& json, SearchHit& hit) {
  readRequired(json, "project_id", hit.projectId);
  checkId("project_id", hit.projectId, false);
  readField(json, "slug", hit.slug);
  readRequired(json, "title", hit.title);
  readField(json, "description", hit.description);
  readField(json, "author", hit.author);
  readField(json, "project_type", hit.projectType);
  readField(json, "icon_url", hit.iconUrl);
  readField(json, "downloads", hit.downloads);
  readField(json, "categories", hit.categories);
  // These are game versions such as "1.21.4", so they get no id check, unlike the field of the
  // same key in a project.
  readField(json, "versions", hit.versions);
}

void from_json(const Json& json, SearchResults& results) {
  // The list must be there but may be empty: a search without matches is a valid answer, one
  // without "hits" is not.
  requirePresent(json, "hits");
  readField(json, "hits", results.hits);
  readField(json, "offset", results.offset);
  readField(json, "limit", results.limit);
  readField(json, "total_hits", results.totalHits);
}

void from_json(const Json& json, Project& project) {
  readRequired(json, "id", project.id);
  checkId("id", project.id, false);
  readField(json, "slug", project.slug);
  readRequired(json, "title", project.title);
  readField(json, "description", project.description);
  readField(json, "project_type", project.projectType);
  readField(json, "icon_url", project.iconUrl);
  readField(json, "client_side", project.clientSide);
  readField(json, "server_side", project.serverSide);
  readField(json, "downloads", project.downloads);
  readField(json, "categories", project.categories);
  readField(json, "versions", project.versions);
  // Here "versions" holds version ids, and a single malformed one fails the whole project.
  for (const std::string& id : project.versions) checkId("versions", id, false);
  readField(json, "game_versions", project.gameVersions);
  readField(json, "loaders", project.loaders);
}

void from_json(const Json& json, FileHashes& hashes) {
  readRequired(json, "sha1", hashes.sha1);
  checkDigest("sha1", hashes.sha1, 40);
  readRequired(json, "sha512", hashes.sha512);
  checkDigest("sha512", hashes.sha512, 128);
}

void from_json(const Json& json, VersionFile& file) {
  readRequired(json, "url", file.url);
  readRequired(json, "filename", file.filename);
  readField(json, "primary", file.primary);
  // Without this check a missing size would look like the default 0, which is accepted as the size
  // of an empty file.
  requirePresent(json, "size");
  readField(json, "size", file.size);
  if (file.size < 0) throw JsonDecodeError("negative \"", "size", "\"");
  requirePresent(json, "hashes");
  base::readObject(json, "hashes", [&](const Json& h) { from_json(h, file.hashes); });
}

void from_json(const Json& json, Dependency& dependency) {
  readField(json, "version_id", dependency.versionId);
  // Either id may be absent, which leaves "" and passes.
  checkId("version_id", dependency.versionId, true);
  readField(json, "project_id", dependency.projectId);
  checkId("project_id", dependency.projectId, true);
  readField(json, "file_name", dependency.fileName);
  readRequired(json, "dependency_type", dependency.dependencyType);
}

void from_json(const Json& json, Version& version) {
  readRequired(json, "id", version.id);
  checkId("id", version.id, false);
  readRequired(json, "project_id", version.projectId);
  checkId("project_id", version.projectId, false);
  readField(json, "name", version.name);
  readField(json, "version_number", version.versionNumber);
  readField(json, "version_type", version.versionType);
  readField(json, "date_published", version.datePublished);
  readField(json, "game_versions", version.gameVersions);
  readField(json, "loaders", version.loaders);
  requirePresent(json, "files");
  // The version's own id is read and checked before this block, so the message below can rely on
  // it. Only errors from files and dependencies get the prefix; "files" must be present,
  // "dependencies" need not be.
  try {
    readField(json, "files", version.files);
    readField(json, "dependencies", version.dependencies);
  } catch (const JsonDecodeError& e) {
    // Name the version: a list of fifty fails on one of them.
    throw JsonDecodeError("version " + version.id + ": " + e.what());
  }
}

base::Result<SearchResults> decodeSearchResults(std::string_view text) {
  auto parsed = base::parseJson(text);
  if (!parsed) return base::wrap("not JSON", parsed.error());
  if (!parsed->is_object()) return base::Error("expected an object");
  return base::decodeJson<SearchResults>(*parsed);
}

base::Result<Project> decodeProject(std::string_view text) {
  auto parsed = base::parseJson(text);
  if (!parsed) return base::wrap("not JSON", parsed.error());
  if (!parsed->is_object()) return base::Error("expected an object");
  return base::decodeJson<Project>(*parsed);
}

base::Result<std::vector<Project>> decodeProjects(std::string_view text) {
  return decodeList<Project>(text);
}

base::Result<Version> decodeVersion(std::string_view text) {
  auto parsed = base::parseJson(text);
  if (!parsed) return base::wrap("not JSON", parsed.error());
  if (!parsed->is_object()) return base::Error("expected an object");
  return base::decodeJson<Version>(*parsed);
}

base::Result<std::vector<Version>> decodeVersions(std::string_view text) {
  return decodeList<Version>(text);
}

// Keys are kept as the answer spells them, without a digest check or a change of case. The first
// bad entry fails the whole answer, so a caller gets either the full map or an error, not a part
// of it. An empty object gives an empty map.
base::Result<std::map<std::string, Version>> decodeVersionsByHash(std::string_view text) {
  auto parsed = base::parseJson(text);
  if (!parsed) return base::wrap("not JSON", parsed.error());
  if (!parsed->is_object()) return base::Error("expected an object");
  std::map<std::string, Version> out;
  for (const auto& [hash, value] : parsed->items()) {
    // The key comes from the answer and can have any length, so it is clipped before it goes into
    // the message.
    if (!value.is_object())
      return base::Error("the answer for " + base::clipText(hash) + " is no object");
    auto version = base::decodeJson<Version>(value);
    if (!version) return version.error();
    out.emplace(hash, std::move(*version));
  }
  return out;
}

}  // namespace velmor::meta::modrinth
