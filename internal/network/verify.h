// Checking files already on disk against their expected SHA-1, spread over the cores.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velmor::network {

struct FileCheck {
  // Text, not a path object: a check builds thousands, and a path object splits itself into
  // its components at every construction.
  std::string Path;
  std::string Sha1;  // lower-case hex; empty: any readable file passes
};

// True when the file can be read and, with a Sha1, its content has exactly that SHA-1
// (the size is never compared).
bool VerifyFile(const FileCheck& check);

// VerifyFile for each check, computed in parallel; the answer keeps the order of `checks`.
std::vector<bool> VerifyFiles(const std::vector<FileCheck>& checks);

}  // namespace velmor::network
