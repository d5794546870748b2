/*
 * Creates a uniquely named folder and deletes it with its contents on destruction, unless path_ is
 * empty, the mark of an object that owns nothing.
 */
#include "base/private_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <string>

#include "base/file_error.h"

namespace velmor::base {

Result<PrivateDir> PrivateDir::create(const std::filesystem::path& parent,
                                      std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return fileError("mkdtemp", pattern, errno);
  // mkdtemp has replaced the X characters in pattern with the name it chose.
  return PrivateDir(std::filesystem::path(pattern));
}

PrivateDir::~PrivateDir() {
  if (path_.empty()) return;
  // remove_all takes links inside as links; nothing outside the folder is touched.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path PrivateDir::keep() {
  std::filesystem::path kept = std::move(path_);
  // A moved-from path is not guaranteed to be empty, and the destructor relies on that.
  path_.clear();
  return kept;
}

}  // namespace velmor::base
