// The programs of this build (the stand-in services, the dev shell, the window, the update
// stub), found beside the running test binary: the build puts them all in one bin folder.
#pragma once

#include <filesystem>
#include <string_view>

namespace velmor::testing {

// bin folder of this build / name
std::filesystem::path program(std::string_view name);

}  // namespace velmor::testing
