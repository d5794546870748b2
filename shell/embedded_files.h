// The interface files carried inside the program.
#pragma once

#include <string_view>
#include <vector>

namespace velmor::shell {

struct EmbeddedFile {
  std::string_view path;  // relative, "/" separated: "index.html", "assets/app.js"
  std::string_view data;
};

const std::vector<EmbeddedFile>& embeddedFiles();

// The file at `path`, or null.
const EmbeddedFile* findEmbeddedFile(std::string_view path);

// A Content-Type for the file name's extension.
std::string_view contentTypeFor(std::string_view path);

}  // namespace velmor::shell
