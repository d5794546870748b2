// The asset index read straight from its text must decide as the tree decoder does: the same
// objects, or a failure where it fails.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/digest.h"
#include "base/json_fields.h"
#include "base/unique_fd.h"
#include "internal/env/env.h"
#include "internal/meta/minecraft/assets.h"
#include "tests/support/temp_dir.h"

namespace velmor::meta {
namespace {

namespace fs = std::filesystem;

TEST(ParseAssetIndex, DecidesAsTheTreeDecoderDoes) {
  const std::string h1(40, 'a'), h2(40, 'b');
  const std::vector<std::string> documents = {
      R"({"objects": {"a/b.ogg": {"hash": ")" + h1 + R"(", "size": 12}, "c": {"hash": ")" + h2 +
          R"(", "size": 0}}})",
      // Later duplicates win, in both.
      R"({"objects": {"a": {"hash": ")" + h1 + R"("}, "a": {"hash": ")" + h2 + R"("}}})",
      // Everything besides the objects' hash and size is skipped, however deep.
      R"({"virtual": true, "map_to_resources": [1, {"objects": 3}], "objects": {"a": {"hash": ")" +
          h1 + R"(", "size": 5, "extra": {"hash": 7, "size": [true]}, "list": [[], {}]}}})",
      R"({"hash": 1, "size": "x", "objects": {}})",
      "null",
      "{}",
      R"({"objects": null})",
      R"({"objects": {"a": null}})",
      R"({"objects": {"a": {}}})",
      R"({"objects": {"a": {"hash": null, "size": null}}})",
      R"({"objects": {"a": {"size": 9223372036854775807}, "b": {"size": -9223372036854775808}}})",
      // A key given twice counts by its last value, whatever the first one was.
      R"({"objects": {"a": {"hash": ")" + h1 + R"("}}, "objects": {"b": {"hash": ")" + h2 +
          R"("}}})",
      R"({"objects": {"a": {"hash": ")" + h1 + R"("}}, "objects": null})",
      R"({"objects": 5, "objects": {"a": {"hash": ")" + h1 + R"("}}})",
      R"({"objects": [{"a": 1}], "objects": {}})",
      R"({"objects": {"a": 5}, "objects": {"b": {}}})",
      R"({"objects": {"a": {"hash": 5}}, "objects": {}})",
      R"({"objects": {"a": 5, "a": {"hash": ")" + h1 + R"("}}})",
      R"({"objects": {"a": [], "a": null}})",
      R"({"objects": {"a": {"hash": 5, "hash": ")" + h1 + R"("}}})",
      R"({"objects": {"a": {"hash": {"x": 1}, "hash": ")" + h1 + R"("}}})",
      R"({"objects": {"a": {"hash": ")" + h1 + R"(", "hash": null, "size": 3, "size": null}}})",
      R"({"objects": {"a": {"size": 1.5, "size": 2}, "b": {"size": [], "size": 4}}})",
      // Failures.
      "[]",
      "42",
      R"("text")",
      R"({"objects": []})",
      R"({"objects": 5})",
      R"({"objects": "x"})",
      R"({"objects": {"a": 5}})",
      R"({"objects": {"a": []}})",
      R"({"objects": {"a": {"hash": 5}}})",
      R"({"objects": {"a": {"hash": true}}})",
      R"({"objects": {"a": {"hash": ["x"]}}})",
      R"({"objects": {"a": {"hash": {}}}})",
      R"({"objects": {"a": {"size": 1.5}}})",
      R"({"objects": {"a": {"size": 1e300}}})",
      R"({"objects": {"a": {"size": 9223372036854775808}}})",
      R"({"objects": {"a": {"size": "12"}}})",
      R"({"objects": {"a": {"size": {}}}})",
      R"({"objects": {"a": {"hash": ")" + h1 + R"(")",
      "",
      // ... and a wrong last value fails whatever came before it.
      R"({"objects": {"a": {"hash": ")" + h1 + R"("}}, "objects": []})",
      R"({"objects": {}, "objects": 5})",
      R"({"objects": {"a": {"hash": ")" + h1 + R"("}, "a": 5}})",
      R"({"objects": {"a": {"hash": ")" + h1 + R"(", "hash": 5}}})",
      R"({"objects": {"a": {"size": 2, "size": "x"}}})",
      R"({"objects": {"a": {"hash": 5}, "b": {}}, "other": 1})",
      "{\"objects\": {} } trailing",
  };
  for (const std::string& text : documents) {
    SCOPED_TRACE(text);
    base::Result<AssetIndex> direct = ParseAssetIndex(text);
    base::Result<base::Json> json = base::parseJson(text);
    base::Result<AssetIndex> tree =
        json ? base::decodeJson<AssetIndex>(*json) : base::Result<AssetIndex>(json.error());
    ASSERT_EQ(direct.ok(), tree.ok())
        << (direct ? tree.error().message() : direct.error().message());
    if (!direct) continue;
    ASSERT_EQ(direct->Objects.size(), tree->Objects.size());
    for (const auto& [name, object] : tree->Objects) {
      ASSERT_TRUE(direct->Objects.contains(name)) << name;
      EXPECT_EQ(direct->Objects.at(name).Hash, object.Hash) << name;
      EXPECT_EQ(direct->Objects.at(name).Size, object.Size) << name;
    }
  }
}

TEST(ParseAssetIndex, SaysWhatIsWrong) {
  base::Result<AssetIndex> parsed = ParseAssetIndex(R"({"objects": {"a": {"hash": 5}}})");
  ASSERT_FALSE(parsed.ok());
  EXPECT_NE(parsed.error().message().find("hash"), std::string::npos) << parsed.error().message();
  parsed = ParseAssetIndex(R"({"objects": {"a": )");
  ASSERT_FALSE(parsed.ok());
  EXPECT_NE(parsed.error().message().find("parse error"), std::string::npos)
      << parsed.error().message();
}

// Checking the files while the index is read finds what reading it first and checking after
// finds, on real files: present, missing, wrong, shared by two names, or replaced by a later
// entry of the same name (whose first content is no longer asked for).
TEST(ParseAndCheckAssetIndex, FindsWhatReadingThenCheckingFinds) {
  testing::TempDir root;
  ASSERT_TRUE(env::SetDirs(root.path()).ok());
  auto object = [&](const std::string& body, bool write, const std::string& onDisk = "") {
    const std::string hash = base::sha1Hex(body);
    if (write) {
      testing::writeText(env::AssetsDir / "objects" / hash.substr(0, 2) / hash,
                         onDisk.empty() ? body : onDisk);
    }
    return hash;
  };
  const std::string present = object("present", true);
  const std::string missing = object("missing", false);
  const std::string wrong = object("wrong", true, "tampered");
  const std::string replaced = object("replaced", false);
  const std::string later = object("later", true);
  const std::string text = R"({"objects": {
      "a": {"hash": ")" + present +
                           R"(", "size": 7},
      "b": {"hash": ")" + missing +
                           R"(", "size": 7},
      "c": {"hash": ")" + wrong +
                           R"(", "size": 5},
      "d": {"hash": ")" + present +
                           R"(", "size": 7},
      "e": {"hash": ")" + replaced +
                           R"(", "size": 8},
      "e": {"hash": ")" + later +
                           R"(", "size": 5}}})";
  base::Deployment deployment;
  deployment.ResourcesBaseUrl = "http://127.0.0.1:1/resources";

  base::Result<CheckedAssetIndex> checked = ParseAndCheckAssetIndex(text, deployment);
  ASSERT_TRUE(checked.ok()) << checked.error().message();
  ASSERT_TRUE(checked->Missing.ok()) << checked->Missing.error().message();
  base::Result<AssetIndex> parsed = ParseAssetIndex(text);
  ASSERT_TRUE(parsed.ok());
  size_t checkedAfter = 0;
  auto after = parsed->DownloadEntries(deployment, &checkedAfter);
  ASSERT_TRUE(after.ok());

  auto hashes = [](const std::vector<network::DownloadEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.Sha1);
    return out;
  };
  EXPECT_EQ(hashes(*checked->Missing), (std::vector<std::string>{missing, wrong}));
  EXPECT_EQ(hashes(*checked->Missing), hashes(*after));
  EXPECT_EQ(checked->Checked, 4u);
  EXPECT_EQ(checkedAfter, 4u);
  EXPECT_EQ(checked->Index.Objects.size(), 5u);
  EXPECT_EQ(checked->Missing->front().Path, after->front().Path);
  EXPECT_EQ(checked->Missing->front().URL, after->front().URL);

  // A hash that would name a path outside the folder refuses the downloads, as before.
  checked =
      ParseAndCheckAssetIndex(R"({"objects": {"x": {"hash": "../../etc/passwd"}}})", deployment);
  ASSERT_TRUE(checked.ok());
  ASSERT_FALSE(checked->Missing.ok());
  EXPECT_NE(checked->Missing.error().message().find("invalid asset hash"), std::string::npos);
  // A document that does not parse is an error of its own.
  EXPECT_FALSE(ParseAndCheckAssetIndex(R"({"objects": {)", deployment).ok());
}

// An index that breaks off half-way (a download cut short) fails without hashing the files
// of everything it had named: the checks not begun are dropped. Every object's file is the
// same large file under another name, so each check takes a while, and every file opened is
// counted as the system sees it.
TEST(ParseAndCheckAssetIndex, AnIndexThatFailsHalfWayStopsItsChecks) {
  testing::TempDir root;
  ASSERT_TRUE(env::SetDirs(root.path()).ok());
  const fs::path folder = env::AssetsDir / "objects" / "ab";
  fs::create_directories(folder);
  const fs::path large = root / "large";
  testing::writeText(large, std::string(8 * 1024 * 1024, 'x'));
  constexpr int kObjects = 200;
  std::string text = R"({"objects": {)";
  for (int i = 0; i < kObjects; ++i) {
    const std::string hash = fmt::format("ab{:038x}", i);
    fs::create_hard_link(large, folder / hash);
    text += fmt::format(R"("n{}": {{"hash": "{}", "size": 1}},)", i, hash);
  }
  text += R"("broken": )";

  base::UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(watch);
  ASSERT_GE(::inotify_add_watch(watch.get(), folder.c_str(), IN_OPEN), 0);
  base::Deployment deployment;
  deployment.ResourcesBaseUrl = "http://127.0.0.1:1/resources";
  base::Result<CheckedAssetIndex> checked = ParseAndCheckAssetIndex(text, deployment);
  ASSERT_FALSE(checked.ok());
  EXPECT_NE(checked.error().message().find("parse error"), std::string::npos)
      << checked.error().message();

  int opened = 0;
  alignas(inotify_event) char events[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(watch.get(), events, sizeof events);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if ((event->mask & IN_OPEN) != 0) ++opened;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  // Only the checks under way when the index failed, one per thread at most, and a few more
  // when the reading thread was slow: not the whole list.
  EXPECT_LT(opened, kObjects / 2);
}

}  // namespace
}  // namespace velmor::meta
