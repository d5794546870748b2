// A fresh folder under the system's temporary directory, removed with the object.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace velmor::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// Writes `data` to path, creating parent folders.
void writeText(const std::filesystem::path& path, const std::string& data);
// The whole file; "" when it cannot be read.
std::string readText(const std::filesystem::path& path);
// True once `path` exists; false when it has not appeared within `limit`.
bool waitForFile(const std::filesystem::path& path,
                 std::chrono::milliseconds limit = std::chrono::seconds(10));
// The permission bits of the file at path.
inline std::filesystem::perms modeOf(const std::filesystem::path& path) {
  return std::filesystem::status(path).permissions() & std::filesystem::perms::mask;
}

// Sets an environment variable for the object's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value);
  ~ScopedEnv();

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace velmor::testing
