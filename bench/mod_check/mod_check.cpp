// The own-mod check as the mods screen runs it, over a data folder of player-sized mods.
//
//   velmor-bench-modcheck fixture ROOT
//       Writes ROOT as a data folder, the same bytes on every run: 100 own mods in
//       ROOT/user_mods (50 KB to 8 MB, ten of them with nested jars, a few with unmet needs)
//       and 40 server mods in the game's mods folder with their list of the last sync, and a
//       loader jar the size of Fabric Loader's (read on every check, as the built-in ids).
//       Nothing is written when ROOT/fixture.stamp says it is there already.
//   velmor-bench-modcheck check ROOT
//       The check of the own-mods listing, timed whole: the config and the index in ROOT
//       read, gatherModSet + checkOwnMods over every own mod (reportOwnMods), the index
//       saved. Prints "ms <wall milliseconds> read <jars read> issues <problems found>".
#include "backend/mods/mod_check.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "backend/core/game.h"
#include "backend/mods/mod_facts_view.h"
#include "backend/mods/server_mods.h"
#include "backend/mods/user_mods.h"
#include "base/files.h"
#include "base/json.h"
#include "internal/env/env.h"
#include "internal/meta/fabric/mod_facts_index.h"

using namespace velmor;
namespace fs = std::filesystem;
using base::Json;

namespace {

constexpr const char* kStamp = "velmor mod check fixture v2";

// Deterministic bytes that do not compress (xorshift).
class Noise {
 public:
  explicit Noise(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::string bytes(size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; i += 8) {
      s_ ^= s_ << 13;
      s_ ^= s_ >> 7;
      s_ ^= s_ << 17;
      for (size_t k = 0; k < 8 && i + k < n; ++k) out[i + k] = static_cast<char>(s_ >> (8 * k));
    }
    return out;
  }

 private:
  uint64_t s_;
};

std::string classFile(int major) {
  std::string bytes("\xCA\xFE\xBA\xBE\x00\x00", 6);
  bytes += static_cast<char>(major >> 8);
  bytes += static_cast<char>(major & 0xff);
  return bytes + std::string(200, '\x01');
}

struct Entry {
  std::string name;
  std::string content;
};

bool writeZip(archive* a, const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    bool ok = archive_write_header(a, entry) == ARCHIVE_OK &&
              archive_write_data(a, e.content.data(), e.content.size()) ==
                  static_cast<la_ssize_t>(e.content.size());
    archive_entry_free(entry);
    if (!ok) {
      std::cerr << "zip: " << archive_error_string(a) << "\n";
      return false;
    }
  }
  return archive_write_close(a) == ARCHIVE_OK;
}

bool zipFile(const fs::path& path, const std::vector<Entry>& entries) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  // Quick to write; the noise does not shrink anyway.
  archive_write_set_options(a, "zip:compression-level=1");
  bool ok = archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK && writeZip(a, entries);
  archive_write_free(a);
  return ok;
}

std::string zipBytes(const std::vector<Entry>& entries) {
  size_t capacity = 4096;
  for (const Entry& e : entries) capacity += e.content.size() + e.name.size() + 256;
  std::string buffer(capacity, '\0');
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_set_options(a, "zip:compression-level=1");
  archive_write_set_bytes_in_last_block(a, 1);
  bool ok = archive_write_open_memory(a, buffer.data(), buffer.size(), &used) == ARCHIVE_OK &&
            writeZip(a, entries);
  archive_write_free(a);
  buffer.resize(ok ? used : 0);
  return buffer;
}

// A mod jar of about `size` bytes: its fabric.mod.json, an entrypoint class, `classes` small
// classes, `nested` jars and one block of noise for the rest.
std::vector<Entry> modEntries(const std::string& id, const Json& json, int classes,
                              const std::vector<std::pair<std::string, std::string>>& nested,
                              size_t size, Noise& noise) {
  std::vector<Entry> entries;
  entries.push_back({"fabric.mod.json", json.dump(2)});
  entries.push_back({"com/bench/" + id + "/Main.class", classFile(65)});
  size_t used = 1024;
  for (int i = 0; i < classes; ++i) {
    entries.push_back({"com/bench/" + id + "/C" + std::to_string(i) + ".class", classFile(61)});
    used += 300;
  }
  for (const auto& [path, bytes] : nested) {
    entries.push_back({path, bytes});
    used += bytes.size();
  }
  if (size > used) entries.push_back({"assets/" + id + "/data.bin", noise.bytes(size - used)});
  return entries;
}

Json modJson(const std::string& id, const std::string& version, Json depends,
             const std::vector<std::string>& jars = {}) {
  Json json = {
      {"schemaVersion", 1},           {"id", id},
      {"version", version},           {"name", "Bench " + id},
      {"environment", "*"},           {"entrypoints", {{"main", {"com.bench." + id + ".Main"}}}},
      {"depends", std::move(depends)}};
  Json list = Json::array();
  for (const std::string& jar : jars) list.push_back({{"file", jar}});
  if (!jars.empty()) json["jars"] = list;
  return json;
}

int fixture(const fs::path& root) {
  if (auto stamp = base::readFile(root / "fixture.stamp"); stamp && *stamp == kStamp) return 0;
  fs::remove_all(root);
  const fs::path own = root / backend::kUserModsFolderName;
  const fs::path server = backend::instanceModsDir(env::foldersUnder(root));
  fs::create_directories(own);
  fs::create_directories(server);
  Noise noise(7);

  std::vector<std::string> serverNames;
  for (int i = 0; i < 40; ++i) {
    const std::string id = i == 0 ? "fabric-api" : "server-mod-" + std::to_string(i);
    // 50 KB to 2 MB, spread evenly on a log scale.
    const auto size = static_cast<size_t>(50e3 * std::pow(40.0, i / 39.0));
    const std::string name = id + ".jar";
    Json depends = {{"minecraft", "~1.21.4"}, {"fabricloader", ">=0.16"}};
    if (i > 0) depends["fabric-api"] = "*";
    if (!zipFile(server / name,
                 modEntries(id, modJson(id, "1." + std::to_string(i) + ".0", depends), 40, {}, size,
                            noise))) {
      return 1;
    }
    serverNames.push_back(name);
  }
  if (!backend::saveTrackedMods(server, serverNames).ok()) return 1;

  // The loader: ~700 classes, no entrypoints, MixinExtras nested, about 1.4 MB.
  const fs::path loader = env::foldersUnder(root).libraries / backend::kModLoaderJar;
  fs::create_directories(loader.parent_path());
  const std::string mixin = zipBytes(modEntries(
      "mixinextras", modJson("mixinextras", "0.4.1", Json::object()), 200, {}, 250000, noise));
  Json loaderJson = modJson("fabricloader", "0.18.0", {{"java", ">=8"}},
                            {"META-INF/jars/mixinextras-fabric-0.4.1.jar"});
  loaderJson["provides"] = {"fabric-loader"};
  loaderJson.erase("entrypoints");
  if (!zipFile(loader, modEntries("fabricloader", loaderJson, 700,
                                  {{"META-INF/jars/mixinextras-fabric-0.4.1.jar", mixin}}, 1400000,
                                  noise))) {
    return 1;
  }

  Json config = {{"userMods", Json::array()}};
  for (int i = 0; i < 100; ++i) {
    const std::string id = "own-mod-" + std::to_string(i);
    // 50 KB to 8 MB.
    const auto size = static_cast<size_t>(50e3 * std::pow(160.0, i / 99.0));
    Json depends = {{"minecraft", "1.21.x"}, {"fabricloader", ">=0.15"}, {"fabric-api", "*"}};
    if (i % 7 == 3) depends["own-mod-" + std::to_string(i - 1)] = ">=1.0";
    if (i % 25 == 5) depends["missing-lib"] = ">=2";         // an unmet need
    if (i % 33 == 8) depends["minecraft"] = ">=1.20 <1.21";  // another game version
    std::vector<std::pair<std::string, std::string>> nested;
    std::vector<std::string> jars;
    if (i % 10 == 4) {  // ten mods carry two libraries each
      for (int n = 0; n < 2; ++n) {
        const std::string lib = "lib-" + std::to_string(i) + "-" + std::to_string(n);
        const std::string path = "META-INF/jars/" + lib + ".jar";
        nested.push_back(
            {path, zipBytes(modEntries(lib, modJson(lib, "2.0.0", {{"minecraft", "*"}}), 60, {},
                                       150000, noise))});
        jars.push_back(path);
      }
    }
    const std::string name = id + ".jar";
    if (!zipFile(own / name, modEntries(id, modJson(id, "1.0." + std::to_string(i), depends, jars),
                                        150, nested, size, noise))) {
      return 1;
    }
    config["userMods"].push_back({{"fileName", name}, {"enabled", i % 9 != 0}, {"size", 0}});
  }
  if (!base::writeFile(root / backend::kModConfigFileName, config.dump()).ok()) return 1;
  return base::writeFile(root / "fixture.stamp", kStamp).ok() ? 0 : 1;
}

int check(const fs::path& root) {
  const env::Folders folders = env::foldersUnder(root);
  const auto start = std::chrono::steady_clock::now();
  // As the mods screen does it: every listed own mod, the server's mods, one index.
  auto text = base::readFile(root / backend::kModConfigFileName);
  auto parsed = base::parseJsonAs<backend::ModConfig>(text ? *text : "{}");
  std::vector<backend::UserMod> config =
      parsed ? parsed->UserMods : std::vector<backend::UserMod>{};
  std::vector<backend::UserMod> listing;
  for (const auto& entry : fs::directory_iterator(root / backend::kUserModsFolderName)) {
    const std::string name = entry.path().filename().string();
    if (backend::isModFileName(name)) {
      listing.push_back({name, backend::isModEnabled(config, name), 0});
    }
  }
  std::sort(listing.begin(), listing.end(),
            [](const auto& a, const auto& b) { return a.FileName < b.FileName; });
  auto index = meta::ModFactsIndex::load(root);
  const auto reports = backend::reportOwnMods(folders, listing, index);
  if (!index.save().ok()) return 1;
  size_t issues = 0;
  for (const auto& [name, report] : reports) issues += report.problems.size();
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("ms %.2f read %zu issues %zu\n", ms, index.jarsRead(), issues);

  // Where the time goes, once more after the measured run (so from the index it saved).
  using Clock = std::chrono::steady_clock;
  auto since = [](Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
  };
  auto t = Clock::now();
  auto again = meta::ModFactsIndex::load(root);
  const double loadMs = since(t);
  t = Clock::now();
  backend::ModSet set = backend::gatherModSet(folders, listing, again);
  const double gatherMs = since(t);
  t = Clock::now();
  (void)backend::checkOwnMods(set, backend::ModCheckStage::kComplete);
  const double checkMs = since(t);
  t = Clock::now();
  (void)meta::builtinMods(folders.libraries / backend::kModLoaderJar);
  const double loaderMs = since(t);
  std::fprintf(stderr,
               "  phases: index load %.2f ms, gather %.2f ms (loader jar alone %.2f ms), check "
               "%.2f ms\n",
               loadMs, gatherMs, loaderMs, checkMs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[1] : "";
  if (mode == "fixture") return fixture(argv[2]);
  if (mode == "check") return check(argv[2]);
  std::cerr << "usage: velmor-bench-modcheck fixture|check ROOT\n";
  return 2;
}
