/*
 * Builds the Error of a failed system call from its errno value, choosing a kind that callers can
 * test and keeping the number as code().
 */
#include "base/file_error.h"

#include <cerrno>
#include <cstring>

namespace velmor::base {

std::string errnoText(int err) {
  return std::strerror(err);
}

Error fileError(std::string_view op, const std::filesystem::path& path, int err) {
  const ErrorKind& kind = err == ENOENT                    ? kErrNotFound
                          : err == ENOSPC || err == EDQUOT ? kErrNoSpace
                                                           : kErrGeneric;
  return Error(fmt::format("{} {}: {}", op, path.string(), errnoText(err)), kind, err);
}

}  // namespace velmor::base
