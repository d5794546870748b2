// Maven coordinates: an error exactly when there are fewer than three parts, otherwise the
// parts as written, and a text form (also the JSON form) that reads back the same.
#include "internal/meta/maven/specifier.h"

#include <algorithm>

#include "fuzz/support/check.h"

using velmor::meta::LibrarySpecifier;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = velmor::meta::NewLibrarySpecifier(text);
  const size_t colons = std::count(text.begin(), text.end(), ':');
  FUZZ_CHECK(parsed.ok() == (colons >= 2), "{} colons", colons);
  if (!parsed) {
    FUZZ_CHECK(parsed.error().message() == "specifier too short");
    return 0;
  }
  const LibrarySpecifier& s = *parsed;
  for (const std::string* part : {&s.Group, &s.Artifact, &s.Version, &s.Classifier}) {
    FUZZ_CHECK(part->find(':') == std::string::npos);
  }
  // The parts are the text's first fields in order.
  std::string joined = s.Group + ":" + s.Artifact + ":" + s.Version;
  FUZZ_CHECK(text.substr(0, joined.size()) == joined);
  if (colons >= 3)
    FUZZ_CHECK(text.substr(0, joined.size() + 1 + s.Classifier.size()) ==
               joined + ":" + s.Classifier);

  auto again = velmor::meta::NewLibrarySpecifier(s.String());
  FUZZ_CHECK(again.ok() && *again == s, "text form {}", s.String());

  velmor::base::Json json = s;
  FUZZ_CHECK(json.is_string() && json.get<std::string>() == s.String());
  FUZZ_CHECK(json.get<LibrarySpecifier>() == s);

  // The Maven layout: the artifact's folder, and ".jar" unless an "@" names the extension.
  std::string path = s.Path();
  FUZZ_CHECK(path.find("/" + s.Artifact + "/") != std::string::npos, "path {}", path);
  bool otherExtension =
      s.Version.find('@') != std::string::npos || s.Classifier.find('@') != std::string::npos;
  if (!otherExtension) {
    FUZZ_CHECK(path.size() >= 4 && path.compare(path.size() - 4, 4, ".jar") == 0, "path {}", path);
  }
  return 0;
}
