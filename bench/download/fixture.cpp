// Writes a publisher-shaped fixture, the same bytes on every run: about 4,000 asset
// objects of mixed sizes (~400 MB) and 60 library jars, plus the documents that list them.
//
//   velmor-bench-fixture [--large] OUT_DIR
//
// --large adds a 25-30 MB client jar and four 5-10 MB libraries to the same files, so that a
// link that breaks after 1 to 8 MB breaks inside them (the rest stays byte for byte the same).
//
// OUT_DIR/files/resources/<xx>/<hash> and OUT_DIR/files/libraries/<maven path> are what the
// server serves; OUT_DIR/index.json is the asset index, OUT_DIR/version.json the version
// metadata (library URLs start with "@BASE@"), OUT_DIR/paths.txt every served path.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "base/digest.h"
#include "base/files.h"
#include "base/json.h"

namespace fs = std::filesystem;
using velmor::base::Json;

namespace {

constexpr const char* kStamp = "velmor bench fixture v2";
constexpr const char* kLargeStamp = "velmor bench fixture v2 large";
constexpr int kAssets = 4000;
constexpr int kSharedNames = 40;  // extra names that reuse an object's content
constexpr int kLibraries = 60;
constexpr int kLargeLibraries = 4;
constexpr uint64_t kMB = 1024 * 1024;

struct SplitMix {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  uint64_t range(uint64_t lo, uint64_t hi) { return lo + next() % (hi - lo); }
};

std::string content(uint64_t seed, size_t size) {
  SplitMix rng{seed};
  std::string data(size, '\0');
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t v = rng.next();
    std::memcpy(&data[i], &v, 8);
  }
  for (; i < size; ++i) data[i] = static_cast<char>(rng.next());
  return data;
}

// Mostly small sounds and textures, some medium, a few large music tracks.
size_t assetSize(SplitMix& rng) {
  uint64_t pick = rng.range(0, 100);
  if (pick < 55) return rng.range(1024, 16 * 1024);
  if (pick < 90) return rng.range(16 * 1024, 192 * 1024);
  return rng.range(192 * 1024, 900 * 1024);
}

bool writeBytes(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

Json download(const std::string& rel, const std::string& data) {
  return {{"sha1", velmor::base::sha1Hex(data)}, {"size", data.size()}, {"url", "@BASE@/" + rel}};
}

}  // namespace

int main(int argc, char** argv) {
  const bool large = argc == 3 && std::string(argv[1]) == "--large";
  if (argc != 2 && !large) {
    std::cerr << "usage: velmor-bench-fixture [--large] OUT_DIR\n";
    return 2;
  }
  fs::path out = argv[argc - 1];
  const char* stampText = large ? kLargeStamp : kStamp;
  if (auto stamp = velmor::base::readFile(out / ".complete"); stamp.ok() && *stamp == stampText) {
    return 0;
  }
  fs::remove_all(out);
  fs::create_directories(out);

  std::vector<std::string> paths;
  uint64_t totalBytes = 0;
  SplitMix sizes{20240601};

  Json objects = Json::object();
  std::vector<std::string> hashes;
  for (int i = 0; i < kAssets; ++i) {
    std::string data = content(1000000 + i, assetSize(sizes));
    std::string hash = velmor::base::sha1Hex(data);
    std::string rel = "resources/" + hash.substr(0, 2) + "/" + hash;
    if (!writeBytes(out / "files" / rel, data)) return 1;
    paths.push_back(rel);
    hashes.push_back(hash);
    totalBytes += data.size();
    objects["minecraft/bench/object" + std::to_string(i) + ".ogg"] = {{"hash", hash},
                                                                      {"size", data.size()}};
  }
  for (int i = 0; i < kSharedNames; ++i) {
    const std::string& hash = hashes[static_cast<size_t>(i * 97 % kAssets)];
    objects["minecraft/bench/shared" + std::to_string(i) + ".ogg"] = {{"hash", hash}, {"size", 0}};
  }
  std::string indexText = Json{{"objects", objects}}.dump();

  Json libraries = Json::array();
  auto addLibrary = [&](const std::string& group, const std::string& artifact,
                        const std::string& data) {
    std::string rel = "libraries/" + group + "/" + artifact + "/1.0/" + artifact + "-1.0.jar";
    if (!writeBytes(out / "files" / rel, data)) return false;
    paths.push_back(rel);
    totalBytes += data.size();
    std::string name = group + ":" + artifact + ":1.0";
    for (char& c : name) {
      if (c == '/') c = '.';
    }
    Json entry = download(rel, data);
    entry["path"] = rel.substr(std::string("libraries/").size());
    libraries.push_back({{"name", name}, {"downloads", {{"artifact", entry}}}});
    return true;
  };
  for (int i = 0; i < kLibraries; ++i) {
    std::string data = content(2000000 + i, sizes.range(20 * 1024, 1024 * 1024));
    if (!addLibrary("org/bench/g" + std::to_string(i % 7), "lib" + std::to_string(i), data)) {
      return 1;
    }
  }
  Json version = {{"id", "bench"},
                  {"type", "release"},
                  {"mainClass", "bench.Main"},
                  {"assetIndex",
                   {{"id", "bench"},
                    {"sha1", velmor::base::sha1Hex(indexText)},
                    {"url", "@BASE@/index.json"}}}};
  if (large) {
    // Drawn apart from the sizes above, which stay those of the plain fixture.
    SplitMix largeSizes{20240602};
    for (int i = 0; i < kLargeLibraries; ++i) {
      std::string data = content(3000000 + i, largeSizes.range(5 * kMB, 10 * kMB));
      if (!addLibrary("org/bench/large", "big" + std::to_string(i), data)) return 1;
    }
    // Served below libraries/, the only folders a staged site links in.
    std::string data = content(3100000, largeSizes.range(25 * kMB, 30 * kMB));
    std::string rel = "libraries/com/mojang/minecraft/bench/bench.jar";
    if (!writeBytes(out / "files" / rel, data)) return 1;
    paths.push_back(rel);
    totalBytes += data.size();
    version["downloads"] = {{"client", download(rel, data)}};
  }
  version["libraries"] = libraries;

  std::ofstream(out / "index.json") << indexText;
  std::ofstream(out / "version.json") << version.dump(2);
  std::ofstream list(out / "paths.txt");
  for (const auto& p : paths) list << p << "\n";
  list.close();
  std::ofstream(out / ".complete") << stampText;
  std::printf("fixture: %zu files, %.1f MB\n", paths.size(), totalBytes / 1e6);
  return 0;
}
