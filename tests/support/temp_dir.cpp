/*
 * Gives tests a folder of their own that goes away with its object, small helpers to write, read
 * and await files, and an environment variable that is put back at the end of a scope.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/wait.h"

namespace velmor::testing {

TempDir::TempDir() {
  // mkdtemp replaces the X characters in place, so this string holds the real folder name
  // afterwards.
  std::string tmpl = (std::filesystem::temp_directory_path() / "velmor-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Errors are collected here and not thrown, because an exception leaving a destructor ends the
  // program.
  std::error_code ec;
  // Make everything writable first so read-only fixtures can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Links are left out because setting permissions follows them and would change a folder
    // outside this one.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void writeText(const std::filesystem::path& path, const std::string& data) {
  // A bare file name has no parent folder to create.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool waitForFile(const std::filesystem::path& path, std::chrono::milliseconds limit) {
  // True as soon as the file exists, which does not mean its writer has finished.
  return waitUntil([&] { return std::filesystem::exists(path); }, limit);
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
  // `had_` tells an unset variable from an empty one, so the destructor can restore either. The
  // value is copied because setenv may invalidate the pointer.
  if (const char* old = ::getenv(name_.c_str())) {
    had_ = true;
    old_ = old;
  }
  if (value != nullptr) {
    ::setenv(name_.c_str(), value, 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    ::setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace velmor::testing
