// The error of a failed file operation, in the one form every layer reports.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmor::base {

// Text of an errno value, the way the system words it.
std::string errnoText(int err);

// "<op> <path>: <reason>", of kind kErrNotFound when nothing was at the path and
// kErrNoSpace when the file system was full.
Error fileError(std::string_view op, const std::filesystem::path& path, int err);

}  // namespace velmor::base
