/*
 * Downloads from a running sandbox and checks what comes back, on behalf of the sandbox tests. The
 * download helpers build on each other: get() accepts any status, fetch() insists on a 200, and
 * fetchJson() and expectSha1() start from fetch(). Failures inside helpers that return a value are
 * thrown, while the expect functions report through gtest. The rest works out the paths and
 * addresses a launcher would use and makes small images.
 */
#include "tests/tools/sandbox_service.h"

#include <algorithm>
#include <regex>
#include <sstream>

#include "base/digest.h"
#include "tests/support/programs.h"
#include "tests/tools/archive_reader.h"
#include "tools/sandbox/png_image.h"

namespace velmor::sandbox {

const fs::path kBinary = testing::program("velmor-sandbox");
const std::string kJdkPath = "/java/GA/jdk21.0.2/f2283984656d49d69e91c558476027ac/13/GPL/";
const std::string kRuntimeList =
    "/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";

// Only the arguments are set; a test that needs pipes or a working directory fills in its own
// spec.
base::ProcessSpec command(std::vector<std::string> argv) {
  base::ProcessSpec spec;
  spec.argv = std::move(argv);
  return spec;
}

// Throws only when no reply arrives. An error status is returned as it is, so that tests can
// examine refusals.
base::HttpResponse get(const std::string& url) {
  auto r = base::defaultHttpClient().get(url);
  if (!r) throw std::runtime_error("GET " + url + ": " + r.error().message());
  return std::move(*r);
}

// The body of a 200 reply.
std::string fetch(const std::string& url) {
  base::HttpResponse r = get(url);
  if (r.status != 200)
    throw std::runtime_error("GET " + url + ": status " + std::to_string(r.status));
  return std::move(r.body);
}

base::Json fetchJson(const std::string& url) {
  return base::parseJson(fetch(url)).value();
}

// For replies already in hand, including those with an error status that fetchJson() would reject.
// The exception carries the body, to show what came instead.
base::Json parsed(const base::HttpResponse& r) {
  auto j = base::parseJson(r.body);
  if (!j) throw std::runtime_error("not JSON: " + r.body);
  return *j;
}

// Maven layout path of a specifier, an "@" extension included.
std::string specifierPath(const std::string& text) {
  // "org.lwjgl:lwjgl:3.3.3:natives-linux" becomes
  // "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar".
  std::vector<std::string> p;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ':');) p.push_back(part);
  if (p.size() < 3) throw std::runtime_error("specifier too short: " + text);
  std::string classifier = p.size() > 3 ? p[3] : "";
  std::string ext = ".jar";
  // The extension may follow the version or the classifier, and it must be cut off before the path
  // is built: "a.b:c:1.0@zip" gives "a/b/c/1.0/c-1.0.zip".
  for (std::string* s : {&p[2], &classifier}) {
    if (size_t at = s->find('@'); at != std::string::npos) {
      ext = "." + s->substr(at + 1);
      s->resize(at);
      break;
    }
  }
  std::string group = p[0];
  // Only the group's dots turn into folders; those in the name and the version stay.
  std::replace(group.begin(), group.end(), '.', '/');
  std::string path = group + "/" + p[1] + "/" + p[2] + "/" + p[1] + "-" + p[2];
  if (!classifier.empty()) path += "-" + classifier;
  return path + ext;
}

// The artifact name of a specifier (its second part).
std::string artifactName(const std::string& specifier) {
  // For "g:name:1" the colons are at 1 and 6, so four characters are taken from position 2.
  // Without a second colon the rest of the text is returned.
  size_t a = specifier.find(':');
  size_t b = specifier.find(':', a + 1);
  return specifier.substr(a + 1, b - a - 1);
}

void expectSha1(const std::string& url, const std::string& sha1) {
  EXPECT_EQ(base::sha1Hex(fetch(url)), sha1) << url;
}

// Resolves a manifest download as the launcher does: relative ones under "/cdn/".
std::string resolveDownload(const base::Deployment& d, const std::string& address) {
  // rfind with position 0 can match only at the start, so this is a prefix test.
  return address.rfind("http", 0) == 0 ? address : d.WebSiteBaseUrl + "/cdn/" + address;
}

void expectUpdateBuilds(const base::Deployment& d, const base::Json& manifest,
                        const std::string& version) {
  for (const char* platform : {"macos", "linux", "windows"}) {
    // The added query must not change which file is served, as the digest below is still that of
    // the plain download.
    std::string url =
        resolveDownload(d, manifest["downloads"][platform]) + "?t=1700000000000000000";
    std::string bytes = fetch(url);
    EXPECT_GE(bytes.size(), 1024u * 1024u) << platform;
    EXPECT_EQ(base::sha256Hex(bytes), manifest["sha256"][platform]) << platform;
    EXPECT_THAT(url, HasSubstr(version));
    if (std::string(platform) == "macos") {
      bool app = false;
      for (const auto& [name, item] : testing::readArchive(bytes)) {
        // The pattern allows a single slash, at the end, so "X.app/" matches while "dir/X.app/"
        // does not.
        app = app || (item.kind == 'd' && std::regex_match(name, std::regex(R"([^/]+\.app/)")));
      }
      EXPECT_TRUE(app) << "a bundle at the top level";
    } else if (std::string(platform) == "windows") {
      // Bytes 60 to 63 hold the offset of the PE signature, so a 64-byte header and a 4-byte
      // signature are the least there can be. The offset is little-endian and is read from its
      // highest byte down: 80 00 00 00 gives 128.
      ASSERT_GE(bytes.size(), 68u);
      EXPECT_EQ(bytes.substr(0, 2), "MZ");
      uint32_t offset = 0;
      for (int i = 3; i >= 0; --i)
        offset = (offset << 8) | static_cast<unsigned char>(bytes[60 + i]);
      // The length is passed explicitly because the literal contains NUL characters, at which the
      // string would otherwise end.
      EXPECT_EQ(bytes.substr(offset, 4), std::string("PE\0\0", 4));
    }
  }
}

// A single colour is enough, since callers choose only the dimensions.
std::string pngOfSize(int w, int h) {
  RgbImage image(w, h);
  image.fill(0, 0, w, h, 0x336699);
  return encodePng(image).value();
}

}  // namespace velmor::sandbox
