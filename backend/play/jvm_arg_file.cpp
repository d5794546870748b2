/*
 * Arguments become a quoted text file with a random name, which is deleted after use.
 * writeJvmArgFile passes each one through argFileEntry onto its own line, and removeJvmArgFile
 * takes the path it returned. removeLeftoverJvmArgFiles recognises older files by the prefix and
 * suffix the writer uses, so the two must stay in step.
 */
#include "backend/play/jvm_arg_file.h"

#include <string_view>
#include <vector>

#include "base/digest.h"
#include "base/files.h"

namespace velmor::backend {

std::string argFileEntry(std::string_view argument) {
  std::string out = "\"";
  for (char c : argument) {
    switch (c) {
      case '\\':
        // Inside quotes the JVM reads a backslash as an escape: C:\new left as it is would turn \n
        // into a line break.
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

namespace {

constexpr std::string_view kArgFilePrefix = "jvm-";
constexpr std::string_view kArgFileSuffix = ".args";

bool isArgFileName(std::string_view name) {
  // Longer than 4 + 5 characters, so a bare "jvm-.args" does not match.
  return name.size() > kArgFilePrefix.size() + kArgFileSuffix.size() &&
         name.starts_with(kArgFilePrefix) && name.ends_with(kArgFileSuffix);
}

}  // namespace

base::Result<std::filesystem::path> writeJvmArgFile(const std::filesystem::path& folder,
                                                    const std::vector<std::string>& arguments) {
  if (base::Status st = base::makePrivateDir(folder); !st) return st.error();
  std::string text;
  for (const auto& arg : arguments) text += argFileEntry(arg) + "\n";
  auto path =
      folder / (std::string(kArgFilePrefix) + base::randomHex(8) + std::string(kArgFileSuffix));
  if (base::Status st = base::writeFile(path, text, base::kPrivateFileMode); !st) {
    return st.error();
  }
  return path;
}

void removeJvmArgFile(const std::optional<std::filesystem::path>& path) {
  if (!path) return;
  std::error_code ec;
  // With an error code given, a file already gone or locked raises no exception.
  std::filesystem::remove(*path, ec);
}

}  // namespace velmor::backend

namespace velmor::backend {

int removeLeftoverJvmArgFiles(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Names are gathered first, so the folder is not changed while it is being read; a missing
  // folder leaves the list empty and returns 0.
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::error_code typeEc;
    // The entry itself: a link is removed, never followed.
    if (isArgFileName(it->path().filename().string()) && !it->is_directory(typeEc)) {
      leftovers.push_back(it->path());
    }
  }
  int removed = 0;
  for (const auto& path : leftovers) {
    std::error_code rmEc;
    if (fs::remove(path, rmEc)) ++removed;
  }
  return removed;
}

}  // namespace velmor::backend
