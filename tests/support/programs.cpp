#include "tests/support/programs.h"

#include <stdexcept>

namespace velmor::testing {

// Found at run time rather than compiled in, so test objects do not depend on where the
// checkout is and a compiler cache serves them to any clone.
std::filesystem::path program(std::string_view name) {
  static const std::filesystem::path binDir = [] {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw std::runtime_error("cannot read /proc/self/exe: " + ec.message());
    return self.parent_path();
  }();
  return binDir / name;
}

}  // namespace velmor::testing
