#include "base/json_fields.h"

#include <gtest/gtest.h>

#include <map>

namespace velmor::base {
namespace {

// A record shaped like the launcher's own: strict scalars and a list of records.
struct Mod {
  std::string Name;
  int64_t Size = -1;
  bool Enabled = true;
};

void from_json(const Json& json, Mod& mod) {
  requireObject(json, "mod");
  readField(json, "name", mod.Name);
  readField(json, "size", mod.Size);
  readField(json, "enabled", mod.Enabled);
}

struct Config {
  std::vector<Mod> Mods;
  std::optional<std::vector<std::string>> Tags;
  std::map<std::string, std::string> Promos;
};

void from_json(const Json& json, Config& config) {
  requireObject(json, "config");
  readField(json, "mods", config.Mods);
  readField(json, "tags", config.Tags);
  readField(json, "promos", config.Promos);
}

TEST(JsonFields, ScalarsAreReadOnlyFromTheirOwnType) {
  struct Case {
    const char* json;
    const char* error;  // nullptr: decodes
    const char* name;
    int64_t size;
    bool enabled;
  };
  const Case cases[] = {
      {R"({"name": "sodium", "size": 42, "enabled": false})", nullptr, "sodium", 42, false},
      {R"({"name": null, "size": null})", nullptr, "", -1, true},  // null keeps the field
      {R"({"other": 1})", nullptr, "", -1, true},                  // unknown keys ignored
      {R"({"size": 9223372036854775807})", nullptr, "", INT64_MAX, true},
      {"null", nullptr, "", -1, true},  // null reads as an empty object
      {R"({"size": 6.5})", R"(cannot decode number 6.5 into "size" of type int64)"},
      {R"({"size": 1e3})", R"(cannot decode number 1000.0 into "size" of type int64)"},
      {R"({"size": 9223372036854775808})",
       R"(cannot decode number 9223372036854775808 into "size": out of range for int64)"},
      {R"({"size": "42"})", R"(cannot decode string into "size" of type int64)"},
      {R"({"size": true})", R"(cannot decode boolean into "size" of type int64)"},
      {R"({"enabled": "true"})", R"(cannot decode string into "enabled" of type bool)"},
      {R"({"enabled": 1})", R"(cannot decode number into "enabled" of type bool)"},
      {R"({"name": 7})", R"(cannot decode number into "name" of type string)"},
      {R"(["sodium"])", "cannot decode array into mod: expected an object"},
      {R"("sodium")", "cannot decode string into mod: expected an object"},
  };
  for (const auto& c : cases) {
    const Json json = Json::parse(c.json);
    Result<Mod> mod = decodeJson<Mod>(json);
    if (c.error != nullptr) {
      ASSERT_FALSE(mod.ok()) << c.json;
      EXPECT_EQ(mod.error().message(), c.error) << c.json;
      continue;
    }
    ASSERT_TRUE(mod.ok()) << c.json << ": " << mod.error().message();
    EXPECT_EQ(mod->Name, c.name) << c.json;
    EXPECT_EQ(mod->Size, c.size) << c.json;
    EXPECT_EQ(mod->Enabled, c.enabled) << c.json;
  }
}

TEST(JsonFields, ListsRecordsAndMaps) {
  auto config = parseJsonAs<Config>(
      R"({"mods": [{"name": "a"}, {"name": "b", "size": 2}], "tags": [], "promos": {"1.20-latest": "47"}})");
  ASSERT_TRUE(config.ok()) << config.error().message();
  ASSERT_EQ(config->Mods.size(), 2u);
  EXPECT_EQ(config->Mods[1].Name, "b");
  EXPECT_EQ(config->Mods[1].Size, 2);
  ASSERT_TRUE(config->Tags.has_value());  // an empty list is not a missing one
  EXPECT_TRUE(config->Tags->empty());
  EXPECT_EQ(config->Promos.at("1.20-latest"), "47");

  auto nullTags = parseJsonAs<Config>(R"({"tags": null})");
  ASSERT_TRUE(nullTags.ok());
  EXPECT_FALSE(nullTags->Tags.has_value());

  struct Case {
    const char* json;
    const char* error;
  };
  const Case failures[] = {
      {R"({"mods": {"name": "a"}})", R"(cannot decode object into "mods": expected an array)"},
      {R"({"mods": [{"size": "x"}]})", R"(cannot decode string into "size" of type int64)"},
      {R"({"mods": [3]})", "cannot decode number into mod: expected an object"},
      {R"({"tags": "a"})", R"(cannot decode string into "tags": expected an array)"},
      {R"({"mods": [)", nullptr},  // the parser's own message
  };
  for (const auto& c : failures) {
    auto bad = parseJsonAs<Config>(c.json);
    ASSERT_FALSE(bad.ok()) << c.json;
    if (c.error != nullptr) {
      EXPECT_EQ(bad.error().message(), c.error) << c.json;
    }
  }
}

TEST(JsonFields, ValuesThatAreNotObjectsHaveNoFields) {
  int64_t size = 5;
  std::string name = "kept";
  std::vector<int64_t> list = {1};
  for (const char* text : {"[1, 2]", "\"x\"", "3", "true", "null"}) {
    const Json json = Json::parse(text);
    readField(json, "size", size);
    readField(json, "name", name);
    readField(json, "list", list);
    EXPECT_EQ(size, 5) << text;
    EXPECT_EQ(name, "kept") << text;
    EXPECT_EQ(list.size(), 1u) << text;
    EXPECT_TRUE(memberObject(json, "downloads", "downloads").is_null()) << text;
  }
}

TEST(JsonFields, MemberObjectRefusesOtherTypes) {
  const Json doc =
      Json::parse(R"({"downloads": {"client": {}}, "logging": null, "assetIndex": 3})");
  EXPECT_TRUE(memberObject(doc, "downloads", "downloads").contains("client"));
  EXPECT_TRUE(memberObject(doc, "logging", "logging").is_null());
  EXPECT_TRUE(memberObject(doc, "absent", "absent").is_null());
  try {
    (void)memberObject(doc, "assetIndex", "assetIndex");
    FAIL() << "a number was taken for an object";
  } catch (const JsonDecodeError& e) {
    EXPECT_STREQ(e.what(), "cannot decode number into assetIndex: expected an object");
    // One type for every decoding failure, caught where the library's own are.
    const Json::exception& asLibrary = e;
    EXPECT_STREQ(asLibrary.what(), e.what());
  }
}

}  // namespace
}  // namespace velmor::base
