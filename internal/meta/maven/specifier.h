// Maven coordinates of a library ("group:artifact:version[:classifier]", an extension
// other than jar written as "@ext" at the end of the version or classifier).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace velmor::meta {

struct LibrarySpecifier {
  std::string Group;
  std::string Artifact;
  std::string Version;
  std::string Classifier;

  // The text form; gives back exactly what NewLibrarySpecifier read (an "@ext" included).
  std::string String() const;
  // Relative path in Maven repository layout, "/"-separated:
  // net/fabricmc/fabric-loader/0.18.0/fabric-loader-0.18.0.jar
  std::string Path() const;

  bool operator==(const LibrarySpecifier&) const = default;
};

// Splits at every ":"; fewer than three parts fails with "specifier too short"; parts
// past the fourth are ignored.
base::Result<LibrarySpecifier> NewLibrarySpecifier(std::string_view text);

// In JSON a specifier is its text form.
void to_json(base::Json& json, const LibrarySpecifier& specifier);
void from_json(const base::Json& json, LibrarySpecifier& specifier);

}  // namespace velmor::meta
