// A folder of the launcher's own inside a shared one, such as the temporary directory.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace velmor::base {

// Made by mkdtemp: a fresh name no one could have planted a link or a file under, and
// rwx------, so nothing inside can be reached by others. Removed with everything in it when
// dropped, unless kept.
class PrivateDir {
 public:
  // "<parent>/<prefix>XXXXXX"; errors read "mkdtemp <template>: <reason>".
  static Result<PrivateDir> create(const std::filesystem::path& parent, std::string_view prefix);

  PrivateDir(PrivateDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  PrivateDir& operator=(PrivateDir&&) = delete;
  PrivateDir(const PrivateDir&) = delete;
  ~PrivateDir();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }
  // Leaves the folder on disk when dropped (someone else removes it).
  std::filesystem::path keep();

 private:
  explicit PrivateDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace velmor::base
