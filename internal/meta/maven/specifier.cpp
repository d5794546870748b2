/*
 * Converts library coordinates between text, fields and a repository path. Parsing leaves an
 * "@ext" inside the version or classifier, so String can write it back; only Path splits it off.
 * The JSON functions go through the same parser and String.
 */
#include "internal/meta/maven/specifier.h"

#include <vector>

#include "base/json_fields.h"

namespace velmor::meta {

base::Result<LibrarySpecifier> NewLibrarySpecifier(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t colon = text.find(':', start);
    // The last part has no colon after it and takes the rest of the text. Empty parts count too:
    // "a::1" gives three.
    parts.push_back(text.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts.size() < 3) return base::Error("specifier too short");
  LibrarySpecifier s{std::string(parts[0]), std::string(parts[1]), std::string(parts[2]), ""};
  if (parts.size() > 3) s.Classifier = std::string(parts[3]);
  return s;
}

std::string LibrarySpecifier::String() const {
  std::string out = Group + ":" + Artifact + ":" + Version;
  if (!Classifier.empty()) out += ":" + Classifier;
  return out;
}

std::string LibrarySpecifier::Path() const {
  std::string version = Version;
  std::string classifier = Classifier;
  std::string extension = ".jar";
  // An "@" in the version wins, and the classifier is then left uncut. "org.demo:lib:1.2:win@zip"
  // becomes org/demo/lib/1.2/lib-1.2-win.zip.
  if (size_t at = version.find('@'); at != std::string::npos) {
    extension = "." + version.substr(at + 1);
    version.resize(at);
  } else if (size_t at2 = classifier.find('@'); at2 != std::string::npos) {
    extension = "." + classifier.substr(at2 + 1);
    classifier.resize(at2);
  }
  std::string group = Group;
  for (char& c : group) {
    if (c == '.') c = '/';
  }
  std::string out = group + "/" + Artifact + "/" + version + "/" + Artifact + "-" + version;
  if (!classifier.empty()) out += "-" + classifier;
  return out + extension;
}

void to_json(base::Json& json, const LibrarySpecifier& specifier) {
  json = specifier.String();
}

void from_json(const base::Json& json, LibrarySpecifier& specifier) {
  auto parsed = NewLibrarySpecifier(json.get<std::string>());
  // Thrown before the assignment, so a failed parse leaves the target unchanged.
  if (!parsed) throw base::JsonDecodeError(parsed.error().message());
  specifier = std::move(*parsed);
}

}  // namespace velmor::meta
