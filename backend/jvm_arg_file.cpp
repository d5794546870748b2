/*
 * Turns JVM arguments into a private file that java can read through an "@file" argument, and
 * deletes that file afterwards.
 */
#include "backend/jvm_arg_file.h"

#include "base/digest.h"
#include "base/files.h"

namespace velmor::backend {

std::string argFileEntry(std::string_view argument) {
  std::string out = "\"";
  for (char c : argument) {
    // Inside quotes the java launcher reads a backslash as an escape, so C:\a has to be written as
    // "C:\\a".
    switch (c) {
      case '\\':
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

base::Result<std::filesystem::path> writeJvmArgFile(const std::filesystem::path& folder,
                                                    const std::vector<std::string>& arguments) {
  if (base::Status st = base::makePrivateDir(folder); !st) return st.error();
  std::string text;
  for (const auto& arg : arguments) text += argFileEntry(arg) + "\n";
  // The random part keeps two launches from writing to the same file.
  auto path = folder / ("jvm-" + base::randomHex(8) + ".args");
  if (base::Status st = base::writeFile(path, text, base::kPrivateFileMode); !st) {
    return st.error();
  }
  return path;
}

void removeJvmArgFile(const std::optional<std::filesystem::path>& path) {
  if (!path) return;
  // With the error_code overload a failed removal is ignored instead of thrown.
  std::error_code ec;
  std::filesystem::remove(*path, ec);
}

}  // namespace velmor::backend
