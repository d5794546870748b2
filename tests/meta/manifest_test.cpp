/*
 * Runs the chain from version manifest to asset files against a local HTTP server.
 * FetchVersionMeta resolves an alias or id through the manifest and returns the version's
 * document, DownloadAssetIndex fetches the index that document names, and DownloadEntries lists
 * the objects not yet on disk. Each document carries the checksum of the one below it, so the
 * fixture builds them from the bottom up. The env folders and the retry timing are shared by the
 * whole process, so they are set before each test, and the timing is reset afterwards.
 */
#include "internal/meta/minecraft/manifest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>

#include "base/digest.h"
#include "internal/env/env.h"
#include "internal/meta/minecraft/assets.h"
#include "internal/network/cache.h"
#include "internal/network/download_file.h"
#include "tests/support/http_fixture.h"
#include "tests/support/temp_dir.h"

namespace velmor::meta {
namespace {

namespace fs = std::filesystem;
using testing::HttpFixture;
using testing::readText;
using testing::TempDir;
using testing::writeText;

// A small publisher: manifest, two version documents, an asset index and its objects.
class PublisherTest : public ::testing::Test {
 protected:
  // Restores the default waits, which would otherwise stay shortened for later tests in this
  // process.
  void TearDown() override { network::setRetryTiming({}); }
  void SetUp() override {
    // A document with nothing stored is retried; the waits shrink to milliseconds here.
    network::setRetryTiming({.backoff = std::chrono::milliseconds(10)});
    ASSERT_TRUE(env::SetDirs(root_.path()).ok());
    // "one" and "copy" have the same content and so the same hash, which makes three names for two
    // files.
    objects_ = {{"one", "first asset"}, {"two", "second asset"}, {"copy", "first asset"}};
    auto& s = server_.server();
    // Handlers run on the server's threads and read the documents at request time. That is why the
    // routes can be set up before the documents exist, and why the strings are read under the
    // mutex.
    s.Get("/mc/game/version_manifest_v2.json",
          [this](const httplib::Request&, httplib::Response& res) {
            ++manifestHits_;
            std::lock_guard lock(docsMutex_);
            res.set_content(manifest_, "application/json");
          });
    // The captured part of the path is the version id. "gone" is never put into metas_, so its
    // address answers 404.
    s.Get(R"(/v/(.+)\.json)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(docsMutex_);
      auto it = metas_.find(req.matches[1].str());
      if (it == metas_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/json");
    });
    s.Get("/indexes/19.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(docsMutex_);
      res.set_content(assetIndex_, "application/json");
    });
    s.Get(R"(/res/([0-9a-f]{2})/([0-9a-f]{40}))",
          [this](const httplib::Request& req, httplib::Response& res) {
            ++objectHits_;
            // Read without the lock, as objects_ is filled before the server starts and not
            // changed afterwards.
            for (const auto& [name, body] : objects_) {
              // Both parts of the address must agree: the folder has to be the first two digits of
              // the hash, so a wrongly built URL gets a 404.
              if (base::sha1Hex(body) == req.matches[2].str() &&
                  req.matches[1].str() == req.matches[2].str().substr(0, 2)) {
                res.set_content(body, "application/octet-stream");
                return;
              }
            }
            res.status = 404;
          });
    base_ = server_.start();
    deployment_.VersionManifestBaseUrl = base_;
    deployment_.ResourcesBaseUrl = base_ + "/res";
    // The documents name the server's address, so they are made after it started.
    std::lock_guard lock(docsMutex_);

    base::Json index;
    for (const auto& [name, body] : objects_) {
      index["objects"][name] = {{"hash", base::sha1Hex(body)}, {"size", body.size()}};
    }
    // From here on the text must not change, because its checksum goes into the version document
    // next, and that document's checksum goes into the manifest.
    assetIndex_ = index.dump();
    metas_["1.21.4"] = base::Json{{"id", "1.21.4"},
                                  {"type", "release"},
                                  {"mainClass", "net.minecraft.client.main.Main"},
                                  {"assetIndex",
                                   {{"id", "19"},
                                    {"sha1", base::sha1Hex(assetIndex_)},
                                    {"url", base_ + "/indexes/19.json"}}}}
                           .dump();
    // Has no asset index, which the last test relies on.
    metas_["25w02a"] = R"({"id":"25w02a","type":"snapshot"})";
    base::Json versions = base::Json::array();
    for (const auto& [id, text] : metas_) {
      versions.push_back({{"id", id},
                          {"type", id == "1.21.4" ? "release" : "snapshot"},
                          {"url", base_ + "/v/" + id + ".json"},
                          {"sha1", base::sha1Hex(text)},
                          {"time", "2024-12-03T10:12:57+00:00"},
                          {"complianceLevel", 1}});
    }
    // Listed, so the lookup by id succeeds, but its document can't be had.
    versions.push_back({{"id", "1.0"}, {"url", base_ + "/v/gone.json"}, {"sha1", ""}});
    manifest_ = base::Json{
        {"latest", {{"release", "1.21.4"}, {"snapshot", "25w02a"}}},
        {"versions",
         versions}}.dump();
  }

  TempDir root_;
  HttpFixture server_;
  std::string base_;
  base::Deployment deployment_;
  std::string manifest_;
  std::map<std::string, std::string> metas_;
  std::string assetIndex_;
  std::map<std::string, std::string> objects_;
  std::mutex docsMutex_;
  // Atomic because the handlers count on server threads, outside the mutex, while the test reads
  // the value.
  std::atomic<int> manifestHits_{0};
  std::atomic<int> objectHits_{0};
};

TEST_F(PublisherTest, AliasesAndIdsPickTheVersion) {
  struct Case {
    std::string asked;
    std::string id;
    std::string type;
  };
  for (const Case& c :
       {Case{"release", "1.21.4", "release"}, Case{"snapshot", "25w02a", "snapshot"},
        Case{"1.21.4", "1.21.4", "release"}, Case{"25w02a", "25w02a", "snapshot"}}) {
    SCOPED_TRACE(c.asked);
    auto meta = FetchVersionMeta(deployment_, c.asked);
    ASSERT_TRUE(meta.ok()) << meta.error().message();
    EXPECT_EQ(meta->ID, c.id);
    EXPECT_EQ(meta->Type, c.type);
    // The document is stored under the resolved id, so asking for "release" writes 1.21.4.json.
    EXPECT_TRUE(fs::exists(env::CachesDir / "minecraft" / (c.id + ".json")));
  }
  // The manifest is fetched on every call.
  EXPECT_EQ(manifestHits_.load(), 4);
  EXPECT_EQ(readText(env::CachesDir / "minecraft" / "version_manifest.json"), manifest_);
}

TEST_F(PublisherTest, UnknownVersionsAndMissingDocuments) {
  // Ids and aliases are matched exactly: "Release" with a capital is as unknown as an id that
  // isn't listed.
  for (std::string asked : {"1.99", "Release", ""}) {
    auto meta = FetchVersionMeta(deployment_, asked);
    ASSERT_FALSE(meta.ok());
    EXPECT_EQ(meta.error().message(), "invalid version") << asked;
  }
  // Passes the lookup and fails one step later, so the message names the request rather than the
  // version.
  auto gone = FetchVersionMeta(deployment_, "1.0");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message(),
            "data not cached and request failed: GET " + base_ + "/v/gone.json (404)");
}

TEST_F(PublisherTest, OfflineUsesTheStoredDocuments) {
  ASSERT_TRUE(FetchVersionMeta(deployment_, "release").ok());
  base::Deployment offline = deployment_;
  // Requests to this address are meant to fail, so the manifest comes from the copy stored by the
  // call above, and "release" still resolves through it.
  offline.VersionManifestBaseUrl = "http://127.0.0.1:1";
  auto meta = FetchVersionMeta(offline, "release");
  ASSERT_TRUE(meta.ok()) << meta.error().message();
  EXPECT_EQ(meta->ID, "1.21.4");

  // Nothing stored yet: the manifest's failure is wrapped.
  TempDir empty;
  // Switching to an empty folder takes the stored copies out of reach without deleting them.
  ASSERT_TRUE(env::SetDirs(empty.path()).ok());
  auto none = FetchVersionMeta(offline, "release");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message().rfind(
                "retrieve version manifest: data not cached and request failed: ", 0),
            0u)
      << none.error().message();
  // The added prefix must not hide the cause: callers can still tell this error by its identity,
  // not only by its text.
  EXPECT_TRUE(none.error().is(network::ErrDataNotCached));
}

TEST_F(PublisherTest, StaleVersionDocumentIsFetchedAgain) {
  fs::path stored = env::CachesDir / "minecraft" / "1.21.4.json";
  // The id is right but the text doesn't have the checksum the manifest gives, so the stored copy
  // must be replaced and not just bypassed.
  writeText(stored, R"({"id":"1.21.4","type":"old"})");
  auto meta = FetchVersionMeta(deployment_, "1.21.4");
  ASSERT_TRUE(meta.ok()) << meta.error().message();
  EXPECT_EQ(meta->Type, "release");
  EXPECT_EQ(readText(stored), metas_["1.21.4"]);
}

TEST_F(PublisherTest, AssetEntriesOnePerMissingHash) {
  auto meta = FetchVersionMeta(deployment_, "release");
  ASSERT_TRUE(meta.ok()) << meta.error().message();
  auto index = DownloadAssetIndex(*meta);
  ASSERT_TRUE(index.ok()) << index.error().message();
  // The index is keyed by name, so the shared content still counts twice here; it is merged only
  // when the download entries are made.
  EXPECT_EQ(index->Objects.size(), 3u);
  EXPECT_EQ(readText(env::AssetsDir / "indexes" / "19.json"), assetIndex_);

  std::string first = base::sha1Hex("first asset");
  std::string second = base::sha1Hex("second asset");
  fs::path firstPath = env::AssetsDir / "objects" / first.substr(0, 2) / first;
  fs::path secondPath = env::AssetsDir / "objects" / second.substr(0, 2) / second;

  // Nothing on disk: two entries ("one" and "copy" share a file).
  auto entries = index->DownloadEntries(deployment_);
  ASSERT_TRUE(entries.ok()) << entries.error().message();
  ASSERT_EQ(entries->size(), 2u);
  std::map<std::string, network::DownloadEntry> byHash;
  for (const auto& e : *entries) byHash[e.Sha1] = e;
  ASSERT_EQ(byHash.count(first), 1u);
  // URL and path are built alike: two digits of the hash as a folder, then the whole hash.
  EXPECT_EQ(byHash[first].URL, base_ + "/res/" + first.substr(0, 2) + "/" + first);
  EXPECT_EQ(byHash[first].Path, firstPath);
  EXPECT_EQ(byHash[first].FileMode, 0u);

  // A right file is skipped, a wrong one asked for again.
  writeText(firstPath, "first asset");
  // Existing is not enough. The content's checksum differs from the name, so this object stays on
  // the list.
  writeText(secondPath, "tampered");
  entries = index->DownloadEntries(deployment_);
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].Sha1, second);
  EXPECT_EQ((*entries)[0].Path, secondPath);
  // The download overwrites the wrong file, after which nothing is left to ask for.
  EXPECT_TRUE(network::DownloadFile((*entries)[0]).ok());
  EXPECT_EQ(readText(secondPath), "second asset");
  entries = index->DownloadEntries(deployment_);
  ASSERT_TRUE(entries.ok());
  EXPECT_TRUE(entries->empty());
}

TEST_F(PublisherTest, AssetHashesMustBeHex) {
  // The hash becomes part of a path and a URL, so its form is checked before either is built.
  // Forty capital letters have the right length but are refused too: only lower-case digits are
  // accepted.
  for (const std::string& hash :
       std::vector<std::string>{"../../../../etc/passwd", "a", "", std::string(40, 'A')}) {
    AssetIndex index;
    index.Objects["bad"] = {hash, 1};
    auto entries = index.DownloadEntries(deployment_);
    ASSERT_FALSE(entries.ok()) << hash;
    EXPECT_EQ(entries.error().message().rfind("invalid asset hash ", 0), 0u);
  }
}

TEST_F(PublisherTest, AssetIndexWithTheWrongSha1Fails) {
  VersionMeta meta;
  // The index is served, but its checksum is not the one asked for. With no stored copy to fall
  // back on, the mismatch is what gets reported.
  meta.AssetIndex = {"19", std::string(40, '0'), 0, 0, base_ + "/indexes/19.json"};
  auto index = DownloadAssetIndex(meta);
  ASSERT_FALSE(index.ok());
  EXPECT_EQ(index.error().message(),
            "data not cached and request failed: invalid checksum from \"" + base_ +
                "/indexes/19.json\"");
  // The id names the stored file, so one that climbs out of the folder has to fail.
  meta.AssetIndex.ID = "../19";
  EXPECT_FALSE(DownloadAssetIndex(meta).ok());
}

TEST_F(PublisherTest, VersionWithoutAssetIndexHasNoURLToFetchFrom) {
  // This document names no index, so id and URL stay empty. The file name made from such an id
  // would be just ".json".
  auto meta = FetchVersionMeta(deployment_, "snapshot");
  ASSERT_TRUE(meta.ok()) << meta.error().message();
  ASSERT_EQ(meta->ID, "25w02a");
  // Not even a stray file of the empty id's name stands in for the index.
  writeText(env::AssetsDir / "indexes" / ".json", R"({"objects":{}})");
  auto index = DownloadAssetIndex(*meta);
  ASSERT_FALSE(index.ok());
  EXPECT_EQ(index.error().message(), "no URL to fetch from");
}

}  // namespace
}  // namespace velmor::meta
