/*
 * Feeds Maven coordinate texts to NewLibrarySpecifier and compares the fields, the text written
 * back and the jar path, then repeats the trip through JSON, where a bad value throws instead of
 * returning an error.
 */
#include "internal/meta/maven/specifier.h"

#include <gtest/gtest.h>

namespace velmor::meta {
namespace {

TEST(LibrarySpecifier, ParsesWritesBackAndNamesItsPath) {
  struct Case {
    std::string text;
    LibrarySpecifier fields;
    std::string path;
  };
  // An "@" suffix stays inside its field so that String() can give the input back; only Path()
  // splits it off. For "a:b:1.0@zip" the version field is "1.0@zip", while the path uses "1.0" and
  // ends in ".zip".
  const std::vector<Case> cases = {
      {"net.fabricmc:fabric-loader:0.18.0",
       {"net.fabricmc", "fabric-loader", "0.18.0", ""},
       "net/fabricmc/fabric-loader/0.18.0/fabric-loader-0.18.0.jar"},
      {"org.lwjgl:lwjgl:3.3.3:natives-macos",
       {"org.lwjgl", "lwjgl", "3.3.3", "natives-macos"},
       "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-macos.jar"},
      {"a:b:1.0@zip", {"a", "b", "1.0@zip", ""}, "a/b/1.0/b-1.0.zip"},
      {"a:b:1.0:mappings@txt", {"a", "b", "1.0", "mappings@txt"}, "a/b/1.0/b-1.0-mappings.txt"},
      // The version's "@" wins; the classifier is then used as it is.
      {"a:b:1@zip:c@txt", {"a", "b", "1@zip", "c@txt"}, "a/b/1/b-1-c@txt.zip"},
      {"::", {"", "", "", ""}, "///-.jar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto s = NewLibrarySpecifier(c.text);
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_EQ(*s, c.fields);
    EXPECT_EQ(s->String(), c.text);
    EXPECT_EQ(s->Path(), c.path);
  }
}

TEST(LibrarySpecifier, ExtraPartsAreIgnoredAndShortOnesRefused) {
  auto five = NewLibrarySpecifier("a:b:c:d:e");
  ASSERT_TRUE(five.ok());
  // The fifth part is dropped on parsing, so String() returns four parts and not the input text.
  EXPECT_EQ(*five, (LibrarySpecifier{"a", "b", "c", "d"}));
  EXPECT_EQ(five->String(), "a:b:c:d");

  for (std::string text : {"a:b", "a", ""}) {
    auto s = NewLibrarySpecifier(text);
    ASSERT_FALSE(s.ok()) << text;
    EXPECT_EQ(s.error().message(), "specifier too short");
  }
}

TEST(LibrarySpecifier, IsAJsonString) {
  LibrarySpecifier s{"a", "b", "1.0@zip", ""};
  base::Json json = s;
  EXPECT_EQ(json, base::Json("a:b:1.0@zip"));
  EXPECT_EQ(json.get<LibrarySpecifier>(), s);
  EXPECT_THROW(base::Json("a:b").get<LibrarySpecifier>(), std::exception);
  // A number is refused too: it is not converted to text first.
  EXPECT_THROW(base::Json(3).get<LibrarySpecifier>(), std::exception);
}

}  // namespace
}  // namespace velmor::meta
