// A small tmpfs of its own size mounted on a fresh folder, for what a full disk does. Only
// root may mount: elsewhere the object stays unmounted and says why, for GTEST_SKIP.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace velmor::testing {

class TmpfsMount {
 public:
  explicit TmpfsMount(int64_t bytes);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }
  // Why it is not mounted.
  const std::string& whyNot() const { return whyNot_; }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

  // Fills the file system up to `leave` free bytes with one file ("filler") and returns how
  // many bytes it took.
  int64_t fillLeaving(int64_t leave);

 private:
  TempDir dir_;
  std::filesystem::path path_;
  bool mounted_ = false;
  std::string whyNot_;
};

// Skips the test when the tmpfs could not be mounted.
#define VELMOR_REQUIRE_TMPFS(mount)                                                             \
  do {                                                                                          \
    if (!(mount).mounted())                                                                     \
      GTEST_SKIP() << "needs a tmpfs of its own (run the tests as root): " << (mount).whyNot(); \
  } while (0)

}  // namespace velmor::testing
