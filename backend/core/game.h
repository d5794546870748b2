// What the one instance the launcher manages runs.
#pragma once

#include <string_view>

namespace velmor::backend {

inline constexpr std::string_view kGameVersion = "1.21.4";
inline constexpr std::string_view kModLoader = "fabric";
inline constexpr std::string_view kModLoaderVersion = "0.18.0";
// The loader's jar under the libraries folder, where the installer puts it.
inline constexpr std::string_view kModLoaderJar =
    "net/fabricmc/fabric-loader/0.18.0/fabric-loader-0.18.0.jar";

}  // namespace velmor::backend
