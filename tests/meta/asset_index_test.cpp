// The asset index read straight from its text must decide as the tree decoder does: the same
// objects, or a failure where it fails.
#include <gtest/gtest.h>

#include "base/json_fields.h"
#include "internal/meta/minecraft/assets.h"

namespace velmor::meta {
namespace {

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

}  // namespace
}  // namespace velmor::meta
