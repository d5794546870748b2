// Reading the loader's documents out of an installer that is already on disk.
#pragma once

#include <string>

#include "base/error.h"
#include "internal/meta/forge/forge.h"
#include "internal/meta/forge/zip.h"

namespace velmor::meta {

// "version.json" and "install_profile.json" of the installer, combined as FetchMeta
// describes (its errors without the "fetch installer" step).
base::Result<ForgeMeta> metaFromInstaller(const ZipFile& installer,
                                          const std::string& loaderVersion);

// The text between surrounding "[" and "]" characters (all of them trimmed).
std::string trimBrackets(std::string_view text);

}  // namespace velmor::meta
