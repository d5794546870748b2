/*
 * Checks strict decoding of JSON into plain records, including the exact error texts. The sample
 * records read themselves through from_json overloads built on requireObject and readField, and a
 * list of records passes through the overload of its element. Failures start as exceptions inside
 * those functions, and decodeJson and parseJsonAs turn them into a Result. Absent and null fields
 * leave the target as it was, so the defaults in the records are part of what is tested.
 */
#include "base/json_fields.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace velmor::base {
namespace {

// A record shaped like the launcher's own: strict scalars and a list of records.
struct Mod {
  std::string Name;
  // No real size is negative, so -1 tells a field that was never read from a size of 0.
  int64_t Size = -1;
  bool Enabled = true;
};

void from_json(const Json& json, Mod& mod) {
  // Has to come first: readField silently ignores a value that is not an object, so without this
  // check an array would decode into a Mod full of defaults. Null passes and counts as an empty
  // object.
  requireObject(json, "mod");
  readField(json, "name", mod.Name);
  readField(json, "size", mod.Size);
  readField(json, "enabled", mod.Enabled);
}

struct Config {
  std::vector<Mod> Mods;
  // Optional so that a missing or null list stays apart from one that is present but empty.
  std::optional<std::vector<std::string>> Tags;
  std::map<std::string, std::string> Promos;
};

void from_json(const Json& json, Config& config) {
  requireObject(json, "config");
  // Each element goes through the Mod overload, so one bad element fails the whole config.
  readField(json, "mods", config.Mods);
  readField(json, "tags", config.Tags);
  readField(json, "promos", config.Promos);
}

// A record whose own check fails with a standard exception rather than a decoding one.
struct Picky {};

void from_json(const Json& json, Picky&) {
  if (json.is_string()) throw std::invalid_argument("no strings here");
}

TEST(JsonFields, ScalarsAreReadOnlyFromTheirOwnType) {
  struct Case {
    const char* json;
    const char* error;  // nullptr: decodes
    const char* name;
    int64_t size;
    bool enabled;
  };
  // Integers are judged by how they are written: 1e3 is whole, but it parses as a floating-point
  // number and is refused as 1000.0. 9223372036854775807 is the largest int64 and is accepted,
  // while one more is refused as out of range. Failure rows leave out the last three members,
  // which are not looked at for them.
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
      // The whole text is compared, so rewording a message in the decoder breaks this test.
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
  // at() throws when the key is absent, so a lost entry cannot pass as an empty string.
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
    // The row with cut-off text must fail, but its wording belongs to the parser and is not
    // pinned.
    if (c.error != nullptr) {
      EXPECT_EQ(bad.error().message(), c.error) << c.json;
    }
  }
}

TEST(JsonFields, ValuesThatAreNotObjectsHaveNoFields) {
  // The targets start with values that differ from their types' defaults, so a read that cleared
  // or overwrote them would show.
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
    // Asking a value without fields for a member gives null, the same as an absent member, and
    // does not throw.
    EXPECT_TRUE(memberObject(json, "downloads", "downloads").is_null()) << text;
  }
}

TEST(JsonFields, MemberObjectRefusesOtherTypes) {
  const Json doc =
      Json::parse(R"({"downloads": {"client": {}}, "logging": null, "assetIndex": 3})");
  EXPECT_TRUE(memberObject(doc, "downloads", "downloads").contains("client"));
  EXPECT_TRUE(memberObject(doc, "logging", "logging").is_null());
  EXPECT_TRUE(memberObject(doc, "absent", "absent").is_null());
  // Caught by hand because the exception's text and its base type are both examined. FAIL covers
  // the case where nothing is thrown.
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

TEST(JsonFields, NestedObjectsNameTheFieldByItsPath) {
  struct Window {
    int64_t Width = 0;
    // Narrower than Width on purpose: 4294967296 is 2^32, which fits an int64 but not this field,
    // so the range check must follow the target's type.
    int32_t Scale = 1;
    std::vector<Mod> Mods;
    Mod Main;
  };
  // Turns a thrown decoding error into a Result. The window may be half filled by then, so it is
  // dropped and only the message is returned.
  auto read = [](const char* text) -> Result<Window> {
    Window window;
    try {
      // The inner calls name only "window" and "width", yet errors must say game.window.width. The
      // path is therefore made up from the readObject calls around the field, and each read has to
      // happen inside its callback.
      readObject(Json::parse(text), "game", [&](const Json& game) {
        readObject(game, "window", [&](const Json& w) {
          readField(w, "width", window.Width);
          readField(w, "scale", window.Scale);
          readField(w, "mods", window.Mods);
          readField(w, "main", window.Main);
        });
      });
    } catch (const JsonDecodeError& e) {
      return Error(e.what());
    }
    return window;
  };
  auto ok = read(R"({"game": {"window": {"width": 800, "scale": 2}}})");
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->Width, 800);
  EXPECT_EQ(ok->Scale, 2);
  // An object that is absent or null at either level is no error and leaves the defaults in place.
  for (const char* absent : {"{}", R"({"game": null})", R"({"game": {"window": null}})"}) {
    auto empty = read(absent);
    ASSERT_TRUE(empty.ok()) << absent << ": " << empty.error().message();
    EXPECT_EQ(empty->Width, 0) << absent;
  }

  struct Case {
    const char* json;
    const char* error;
  };
  // The same wrong type reads differently by depth: a string for the window names game.window, and
  // a string for its width names game.window.width. The value 1e30 is refused as a floating-point
  // number before its range matters.
  const Case failures[] = {
      {R"({"game": 3})", "cannot decode number into game: expected an object"},
      {R"({"game": {"window": "x"}})", "cannot decode string into game.window: expected an object"},
      {R"({"game": {"window": {"width": "8"}}})",
       R"(cannot decode string into "game.window.width" of type int64)"},
      {R"({"game": {"window": {"width": 1e30}}})",
       R"(cannot decode number 1e+30 into "game.window.width" of type int64)"},
      {R"({"game": {"window": {"scale": 4294967296}}})",
       R"(cannot decode number 4294967296 into "game.window.scale": out of range)"},
      {R"({"game": {"window": {"mods": 1}}})",
       R"(cannot decode number into "game.window.mods": expected an array)"},
      // A list item or a record of its own names its field without the way to it.
      {R"({"game": {"window": {"mods": [1]}}})",
       "cannot decode number into mod: expected an object"},
      {R"({"game": {"window": {"mods": [{"size": "9"}]}}})",
       R"(cannot decode string into "size" of type int64)"},
      {R"({"game": {"window": {"main": {"enabled": 0}}}})",
       R"(cannot decode number into "enabled" of type bool)"},
  };
  for (const auto& c : failures) {
    auto bad = read(c.json);
    ASSERT_FALSE(bad.ok()) << c.json;
    EXPECT_EQ(bad.error().message(), c.error) << c.json;
  }
}

TEST(JsonFields, DecodeJsonReportsEveryFailureOfARecord) {
  // Picky throws std::invalid_argument, which is not a JSON exception. It must still come back as
  // an error with its text unchanged instead of escaping from decodeJson.
  Result<Picky> refused = decodeJson<Picky>(Json("x"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "no strings here");
  // A number passes Picky's check, so the refusal above came from the string and not from the type
  // as such.
  EXPECT_TRUE(decodeJson<Picky>(Json(1)).ok());
}

}  // namespace
}  // namespace velmor::base
