// Shared pieces of the content generator; each service's part lives in its own file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "tools/sandbox/archive_writer.h"
#include "tools/sandbox/random.h"

namespace velmor::sandbox {

// Defined in content.h; each service part includes it beside this header.
class Content;
struct ContentOptions;

// The game versions that the publisher lists, newest first; the first release is
// kGameVersion.
struct GameVersionInfo {
  std::string id;
  std::string type;
  std::string releaseTime;
};
const std::vector<GameVersionInfo>& gameVersions();

// A file on a server with the digests that documents publish for it.
struct PublishedFile {
  std::string path;  // request path
  std::string url;
  std::string sha1;
  std::string sha256;
  size_t size = 0;
};

// Adds the body at the path and describes it.
PublishedFile publish(Content& content, std::string path, std::string body,
                      std::string contentType);

// The Maven layout path of "group:artifact:version[:classifier]" (jar files).
std::string mavenPath(std::string_view specifier);

// A small generated jar for a library, with a class-like payload under its package.
base::Result<std::string> libraryJar(const Content& content, std::string_view specifier);

// The stand-in "java" launcher: a POSIX shell script with the game behaviour baked in.
std::string standInJavaScript(const ContentOptions& options);

// JSON text as the services write it.
std::string jsonText(const base::OrderedJson& value);

// Escapes text for HTML.
std::string htmlEscape(std::string_view text);

base::Status generatePublisher(Content& content);
base::Status generateLoaders(Content& content);
base::Status generateOpenJdk(Content& content);
base::Status generateCommunity(Content& content);
base::Status generateWebSite(Content& content);

}  // namespace velmor::sandbox
