/*
 * Builds a Deployment from the build's name and value pairs and lays the overrides of a JSON
 * object over it. textFields() is the one table from setting name to member that fromBuild(),
 * apply() and toJson() share, so the three agree on the names; the digest map is not plain text
 * and is handled beside it under kShaField. loadDeploymentFile() runs the whole path and hands on
 * the first error it meets.
 */
#include "base/deployment.h"

#include <string_view>
#include <utility>
#include <vector>

#include "base/files.h"

namespace velmor::base {
namespace detail {
const std::vector<std::pair<std::string_view, std::string_view>>& buildDeploymentValues();
}

namespace {

constexpr std::string_view kShaField = "OpenJdkArchiveSha256";

// Every plain text field by its name.
template <class D>
auto textFields(D& d) {
  // The pointers lead into d itself, so the table must not outlive it. For a const Deployment,
  // decltype makes them pointers to const, which lets toJson() use the same table. A text field
  // left out here would be refused by apply() as unknown.
  return std::vector<std::pair<std::string_view, decltype(&d.ServerApiBaseUrl)>>{
      {"ServerApiBaseUrl", &d.ServerApiBaseUrl},
      {"WebSiteBaseUrl", &d.WebSiteBaseUrl},
      {"GameServerAddress", &d.GameServerAddress},
      {"DiscordInviteUrl", &d.DiscordInviteUrl},
      {"OpenJdkArchiveBaseUrl", &d.OpenJdkArchiveBaseUrl},
      {"VersionManifestBaseUrl", &d.VersionManifestBaseUrl},
      {"JavaRuntimeBaseUrl", &d.JavaRuntimeBaseUrl},
      {"ResourcesBaseUrl", &d.ResourcesBaseUrl},
      {"FabricMetaBaseUrl", &d.FabricMetaBaseUrl},
      {"QuiltMetaBaseUrl", &d.QuiltMetaBaseUrl},
      {"ForgeMavenBaseUrl", &d.ForgeMavenBaseUrl},
      {"ForgeFilesBaseUrl", &d.ForgeFilesBaseUrl},
      {"NeoForgeMavenBaseUrl", &d.NeoForgeMavenBaseUrl},
      {"ModLibraryBaseUrl", &d.ModLibraryBaseUrl},
      {"ModLibraryFileHosts", &d.ModLibraryFileHosts},
  };
}

std::string withoutTrailingSlash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// "key=value;key=value" as CMake lists it.
std::map<std::string, std::string> parsePairs(std::string_view text) {
  std::map<std::string, std::string> out;
  while (!text.empty()) {
    size_t end = text.find(';');
    std::string_view item = text.substr(0, end);
    // An item without "=" is skipped. The split is at the first "=", so "a=b=c" maps "a" to "b=c",
    // and emplace keeps the first of two equal keys.
    if (size_t eq = item.find('='); eq != std::string_view::npos) {
      out.emplace(std::string(item.substr(0, eq)), std::string(item.substr(eq + 1)));
    }
    // The last item has no ";" after it: without this exit npos + 1 would wrap to 0, nothing would
    // be removed and the loop would never end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

Deployment Deployment::fromBuild() {
  Deployment d;
  auto fields = textFields(d);
  for (const auto& [name, value] : detail::buildDeploymentValues()) {
    if (name == kShaField) {
      d.OpenJdkArchiveSha256 = parsePairs(value);
      continue;
    }
    // A build value whose name is in no table entry is passed over silently, while apply() refuses
    // such a name.
    for (auto& [fieldName, member] : fields) {
      if (fieldName == name) *member = withoutTrailingSlash(std::string(value));
    }
  }
  return d;
}

Status Deployment::apply(const Json& overrides) {
  if (!overrides.is_object()) return Error("deployment: expected a JSON object");
  auto fields = textFields(*this);
  for (const auto& [key, value] : overrides.items()) {
    if (key == kShaField) {
      if (!value.is_object()) return Error("deployment: OpenJdkArchiveSha256 must be an object");
      // Gathered aside and moved in whole: the new table replaces the old one instead of merging
      // with it, and a digest of the wrong type leaves the old one in place.
      std::map<std::string, std::string> digests;
      for (const auto& [archive, digest] : value.items()) {
        if (!digest.is_string()) return Error("deployment: digest of " + archive + " must be text");
        digests[archive] = digest.get<std::string>();
      }
      OpenJdkArchiveSha256 = std::move(digests);
      continue;
    }
    bool known = false;
    for (auto& [fieldName, member] : fields) {
      if (fieldName != key) continue;
      if (!value.is_string()) return Error("deployment: " + key + " must be text");
      *member = withoutTrailingSlash(value.get<std::string>());
      known = true;
    }
    if (!known) return Error("deployment: unknown setting " + key);
  }
  return {};
}

Json Deployment::toJson() const {
  Json j = Json::object();
  for (auto& [name, member] : textFields(*this)) j[std::string(name)] = *member;
  j[std::string(kShaField)] = OpenJdkArchiveSha256;
  return j;
}

Result<Deployment> loadDeploymentFile(const std::filesystem::path& path) {
  auto text = readFile(path);
  if (!text) return text.error();
  auto json = parseJson(*text);
  if (!json) return wrap("deployment " + path.string(), json.error());
  Deployment d = Deployment::fromBuild();
  if (Status st = d.apply(*json); !st) return st.error();
  return d;
}

}  // namespace velmor::base
