// Path promises shared by the targets.
#pragma once

#include <filesystem>
#include <string>

#include "base/files.h"
#include "fuzz/support/check.h"
#include "internal/env/env.h"
#include "internal/meta/minecraft/library.h"

namespace velmor::fuzz {

// A relative path from a document names a file strictly inside `folder`.
inline void checkInside(const std::filesystem::path& folder, const std::string& relative) {
  FUZZ_CHECK(relative.find('\0') == std::string::npos);
  std::filesystem::path path(relative);
  FUZZ_CHECK(!path.is_absolute(), "absolute path {}", relative);
  FUZZ_CHECK(base::isInside(folder, folder / path), "{} leaves {}", relative, folder.string());
}

// A decoded library and its natives keep their files inside the libraries folder.
inline void checkLibrary(const meta::Library& library) {
  if (!library.Artifact.Path.empty()) checkInside(env::LibrariesDir, library.Artifact.Path);
  for (const auto& native : library.Natives) {
    FUZZ_CHECK(native.ShouldInstall && !native.Artifact.URL.empty());
    checkLibrary(native);
  }
}

}  // namespace velmor::fuzz
