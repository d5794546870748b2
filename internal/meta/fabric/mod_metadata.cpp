#include "internal/meta/fabric/mod_metadata.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "base/json.h"
#include "base/json_fields.h"
#include "base/text.h"

namespace velmor::meta {
namespace {

using base::Json;

constexpr std::array<std::pair<ModProblemKind, std::string_view>, 13> kProblemNames{{
    {ModProblemKind::kNotZip, "not_zip"},
    {ModProblemKind::kUnreadable, "unreadable"},
    {ModProblemKind::kTooManyEntries, "too_many_entries"},
    {ModProblemKind::kNameTooLong, "name_too_long"},
    {ModProblemKind::kTooLarge, "too_large"},
    {ModProblemKind::kMetadataTooLarge, "metadata_too_large"},
    {ModProblemKind::kInvalidJson, "invalid_json"},
    {ModProblemKind::kInvalidMetadata, "invalid_metadata"},
    {ModProblemKind::kUnsupportedSchema, "unsupported_schema"},
    {ModProblemKind::kBadId, "bad_id"},
    {ModProblemKind::kNestedMissing, "nested_missing"},
    {ModProblemKind::kTooDeep, "too_deep"},
    {ModProblemKind::kNestsItself, "nests_itself"},
}};

// Copies and destruction of JSON values recurse; the loader's own files nest a few levels.
constexpr int kMaxJsonDepth = 64;

// Stops reading at the first reason the loader would refuse the file.
struct Refusal {
  ModProblem problem;
};

[[noreturn]] void refuse(ModProblemKind kind, std::string detail) {
  throw Refusal{{kind, std::move(detail)}};
}

std::string metadataText(std::string_view text) {
  return base::quote(base::clipText(text, 200));
}

bool tooDeep(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

const Json* member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::string stringOf(const Json& value, std::string_view what) {
  if (!value.is_string()) {
    refuse(ModProblemKind::kInvalidMetadata,
           fmt::format("{} must be a string, not {}", what, value.type_name()));
  }
  return value.get<std::string>();
}

// A string, or a list of strings.
std::vector<std::string> stringList(const Json& value, std::string_view what) {
  if (value.is_string()) return {value.get<std::string>()};
  if (!value.is_array()) {
    refuse(
        ModProblemKind::kInvalidMetadata,
        fmt::format("{} must be a string or a list of strings, not {}", what, value.type_name()));
  }
  std::vector<std::string> out;
  for (const Json& item : value) out.push_back(stringOf(item, what));
  return out;
}

std::map<std::string, std::vector<std::string>> dependencyMap(const Json& object,
                                                              std::string_view key) {
  std::map<std::string, std::vector<std::string>> out;
  const Json* value = member(object, key);
  if (value == nullptr) return out;
  if (!value->is_object()) {
    refuse(ModProblemKind::kInvalidMetadata, fmt::format("\"{}\" must be an object", key));
  }
  for (const auto& [id, predicates] : value->items()) {
    out[id] = stringList(predicates, fmt::format("\"{}\".{}", key, metadataText(id)));
  }
  return out;
}

void addClass(ModMetadata& m, std::string_view value) {
  std::string name(value.substr(0, value.find("::")));
  if (name.empty()) return;
  if (std::find(m.entrypointClasses.begin(), m.entrypointClasses.end(), name) ==
      m.entrypointClasses.end()) {
    m.entrypointClasses.push_back(std::move(name));
  }
}

std::string pickIcon(const Json& icon) {
  if (icon.is_string()) return icon.get<std::string>();
  if (!icon.is_object()) {
    refuse(ModProblemKind::kInvalidMetadata, "\"icon\" must be a string or an object");
  }
  std::optional<std::pair<int64_t, std::string>> best;
  for (const auto& [key, path] : icon.items()) {
    int64_t size = 0;
    auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), size);
    if (ec != std::errc() || end != key.data() + key.size() || size <= 0) {
      refuse(ModProblemKind::kInvalidMetadata,
             fmt::format("icon size {} is no number", metadataText(key)));
    }
    std::string file = stringOf(path, "an icon path");
    // Below or at the shown size the largest wins; above it only while nothing fits.
    bool better = !best || (size <= kIconSize ? (best->first > kIconSize || size > best->first)
                                              : (best->first > kIconSize && size < best->first));
    if (better) best = {size, std::move(file)};
  }
  return best ? best->second : std::string();
}

void checkId(ModMetadata& m, const std::string& id, std::string_view what) {
  if (!isValidModId(id) && !m.problem) {
    m.problem = ModProblem{ModProblemKind::kBadId,
                           fmt::format("{} {} is not a valid mod id", what, metadataText(id))};
  }
}

void readSchema1(const Json& root, ModMetadata& m) {
  const Json* id = member(root, "id");
  if (id == nullptr) refuse(ModProblemKind::kInvalidMetadata, "\"id\" is missing");
  m.id = stringOf(*id, "\"id\"");
  checkId(m, m.id, "id");
  const Json* version = member(root, "version");
  if (version == nullptr) refuse(ModProblemKind::kInvalidMetadata, "\"version\" is missing");
  m.version = stringOf(*version, "\"version\"");
  if (const Json* name = member(root, "name")) m.name = stringOf(*name, "\"name\"");
  if (const Json* icon = member(root, "icon")) m.iconPath = pickIcon(*icon);
  if (const Json* env = member(root, "environment")) {
    std::string e = stringOf(*env, "\"environment\"");
    if (e == "*") {
      m.environment = ModEnvironment::kAny;
    } else if (e == "client") {
      m.environment = ModEnvironment::kClient;
    } else if (e == "server") {
      m.environment = ModEnvironment::kServer;
    } else {
      refuse(ModProblemKind::kInvalidMetadata,
             fmt::format("unknown environment {}", metadataText(e)));
    }
  }
  if (const Json* provides = member(root, "provides")) {
    if (!provides->is_array())
      refuse(ModProblemKind::kInvalidMetadata, "\"provides\" must be a list");
    for (const Json& alias : *provides) {
      m.provides.push_back(stringOf(alias, "a \"provides\" entry"));
      checkId(m, m.provides.back(), "provided id");
    }
  }
  if (const Json* jars = member(root, "jars")) {
    if (!jars->is_array()) refuse(ModProblemKind::kInvalidMetadata, "\"jars\" must be a list");
    for (const Json& jar : *jars) {
      const Json* file = jar.is_object() ? member(jar, "file") : nullptr;
      if (file == nullptr) {
        refuse(ModProblemKind::kInvalidMetadata,
               "a \"jars\" entry must be an object with \"file\"");
      }
      m.jars.push_back(stringOf(*file, "\"jars\" \"file\""));
    }
  }
  if (const Json* entrypoints = member(root, "entrypoints")) {
    if (!entrypoints->is_object()) {
      refuse(ModProblemKind::kInvalidMetadata, "\"entrypoints\" must be an object");
    }
    for (const auto& [name, list] : entrypoints->items()) {
      if (!list.is_array()) {
        refuse(ModProblemKind::kInvalidMetadata,
               fmt::format("entrypoint {} must be a list", metadataText(name)));
      }
      for (const Json& item : list) {
        const Json* value = item.is_object() ? member(item, "value") : &item;
        if (value == nullptr) {
          refuse(ModProblemKind::kInvalidMetadata,
                 fmt::format("an entry of entrypoint {} has no \"value\"", metadataText(name)));
        }
        addClass(m, stringOf(*value, "an entrypoint"));
      }
    }
  }
  m.depends = dependencyMap(root, "depends");
  m.recommends = dependencyMap(root, "recommends");
  m.breaks = dependencyMap(root, "breaks");
  m.conflicts = dependencyMap(root, "conflicts");
}

// The format before loader 0.4, which the loader still reads.
void readSchema0(const Json& root, ModMetadata& m) {
  const Json* id = member(root, "id");
  if (id == nullptr) refuse(ModProblemKind::kInvalidMetadata, "\"id\" is missing");
  m.id = stringOf(*id, "\"id\"");
  checkId(m, m.id, "id");
  if (const Json* version = member(root, "version")) m.version = stringOf(*version, "\"version\"");
  if (const Json* name = member(root, "name")) m.name = stringOf(*name, "\"name\"");
  if (const Json* side = member(root, "side")) {
    std::string s = stringOf(*side, "\"side\"");
    if (s == "client") {
      m.environment = ModEnvironment::kClient;
    } else if (s == "server") {
      m.environment = ModEnvironment::kServer;
    } else if (s != "universal") {
      refuse(ModProblemKind::kInvalidMetadata, fmt::format("unknown side {}", metadataText(s)));
    }
  }
  if (const Json* one = member(root, "initializer")) addClass(m, stringOf(*one, "\"initializer\""));
  if (const Json* many = member(root, "initializers")) {
    for (const std::string& c : stringList(*many, "\"initializers\"")) addClass(m, c);
  }
  m.depends = dependencyMap(root, "requires");
  m.recommends = dependencyMap(root, "recommends");
  m.conflicts = dependencyMap(root, "conflicts");
}

}  // namespace

std::string_view modProblemName(ModProblemKind kind) {
  for (const auto& [k, name] : kProblemNames) {
    if (k == kind) return name;
  }
  return "invalid_metadata";
}

std::optional<ModProblemKind> modProblemKindNamed(std::string_view name) {
  for (const auto& [k, n] : kProblemNames) {
    if (n == name) return k;
  }
  return std::nullopt;
}

bool isBoundProblem(ModProblemKind kind) {
  switch (kind) {
    case ModProblemKind::kTooManyEntries:
    case ModProblemKind::kNameTooLong:
    case ModProblemKind::kTooLarge:
    case ModProblemKind::kMetadataTooLarge:
    case ModProblemKind::kTooDeep:
    case ModProblemKind::kBoundReached:
    case ModProblemKind::kReadFailed:
      return true;
    default:
      return false;
  }
}

bool isValidModId(std::string_view id) {
  if (id.size() < 2 || id.size() > 64 || id[0] < 'a' || id[0] > 'z') return false;
  return std::all_of(id.begin() + 1, id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

ModMetadata parseModMetadata(std::string_view text) {
  ModMetadata m;
  if (tooDeep(text)) {
    m.problem = ModProblem{ModProblemKind::kInvalidJson, "nested too deeply"};
    return m;
  }
  base::Result<Json> root = base::parseJson(text);
  if (!root) {
    m.problem =
        ModProblem{ModProblemKind::kInvalidJson, base::clipText(root.error().message(), 300)};
    return m;
  }
  if (!root->is_object()) {
    m.problem = ModProblem{ModProblemKind::kInvalidJson, "not a JSON object"};
    return m;
  }
  try {
    try {
      base::readField(*root, "schemaVersion", m.schemaVersion);
    } catch (const base::JsonDecodeError& e) {
      refuse(ModProblemKind::kInvalidMetadata, e.what());
    }
    if (m.schemaVersion == 1) {
      readSchema1(*root, m);
    } else if (m.schemaVersion == 0) {
      readSchema0(*root, m);
    } else {
      refuse(ModProblemKind::kUnsupportedSchema,
             fmt::format("schemaVersion {} is not supported", m.schemaVersion));
    }
  } catch (const Refusal& r) {
    if (!m.problem) m.problem = r.problem;
  }
  return m;
}

}  // namespace velmor::meta
