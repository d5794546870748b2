#include "base/url.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/text.h"

namespace velmor::base {
namespace {

TEST(EscapeUrl, EncodesWhatIsOutsideUrlSyntaxAndKeepsEscapes) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"http://h:1/mods/My Mod.jar", "http://h:1/mods/My%20Mod.jar"},
      {"http://h:1/mods/My%20Mod.jar", "http://h:1/mods/My%20Mod.jar"},
      {"http://h:1/mods/a%2fb%41.jar", "http://h:1/mods/a%2fb%41.jar"},
      {"http://h:1/m/\"x\"<y>{z}|^`\\.jar", "http://h:1/m/%22x%22%3Cy%3E%7Bz%7D%7C%5E%60%5C.jar"},
      {"http://h:1/m/Türkçe ğ.jar", "http://h:1/m/T%C3%BCrk%C3%A7e%20%C4%9F.jar"},
      {"http://h:1/m/a.jar?v=1&w=[2]#top", "http://h:1/m/a.jar?v=1&w=[2]#top"},
      {"http://h:1/m/~user/(1)+!$',;=*@:.jar", "http://h:1/m/~user/(1)+!$',;=*@:.jar"},
  };
  for (const Case& c : cases) {
    auto r = escapeUrl(c.in);
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().message();
    EXPECT_EQ(*r, c.out);
  }
}

TEST(EscapeUrl, RefusesWhatCannotBeAnAddress) {
  struct Case {
    std::string in;
    const char* message;
  };
  const Case cases[] = {
      {"http://h:1/m/%zz.jar", "invalid URL escape \"%zz\""},
      {"http://h:1/m/100%", "invalid URL escape \"%\""},
      {"http://h:1/m/a%4", "invalid URL escape \"%4\""},
      {"http://h:1/m/a\nb.jar", "invalid control character in URL"},
      {std::string("http://h:1/m/a\0b.jar", 21), "invalid control character in URL"},
      {"http://h:1/m/a\x7f.jar", "invalid control character in URL"},
  };
  for (const Case& c : cases) {
    auto r = escapeUrl(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(ClipText, CutsLongOutsideTextAtACharacterBoundary) {
  EXPECT_EQ(clipText("short"), "short");
  EXPECT_EQ(clipText(std::string(1000, 'a')), std::string(1000, 'a'));
  EXPECT_EQ(clipText(std::string(1001, 'a')), std::string(1000, 'a') + "… (1001 bytes)");
  // "ğ" is two bytes; the cut never leaves half of one.
  std::string turkish;
  for (int i = 0; i < 600; ++i) turkish += "ğ";
  const std::string cut = clipText(turkish, 999);
  EXPECT_EQ(cut, turkish.substr(0, 998) + "… (1200 bytes)");
}

TEST(ClipText, ParseErrorsDoNotRepeatAWholeDocument) {
  // The parser's message quotes what it read last: here a 2 MB token.
  const std::string hostile = "[\"" + std::string(2 * 1024 * 1024, 'x');
  auto r = parseJson(hostile);
  ASSERT_FALSE(r.ok());
  EXPECT_LE(r.error().message().size(), 1100u);
  EXPECT_NE(r.error().message().find("parse error"), std::string::npos);
}

TEST(HttpOriginOf, GivesSchemeHostAndPortOfHttpAddressesOnly) {
  struct Case {
    const char* in;
    const char* origin;  // nullptr: not an http(s) address
    const char* hostPort;
  };
  const Case cases[] = {
      {"http://127.0.0.1:9425/stats", "http://127.0.0.1:9425", "127.0.0.1:9425"},
      {"https://Piston-Meta.Mojang.com/mc/x.json", "https://piston-meta.mojang.com:443",
       "piston-meta.mojang.com:443"},
      {"HTTP://example.com", "http://example.com:80", "example.com:80"},
      {"http://[::1]:8080/", "http://[::1]:8080", "[::1]:8080"},
      {"http://user:secret@example.com:81/a?b#c", "http://example.com:81", "example.com:81"},
      {"ftp://example.com/x", nullptr, nullptr},
      {"file:///etc/hosts", nullptr, nullptr},
      {"example.com:80/stats", nullptr, nullptr},
      {"//example.com/stats", nullptr, nullptr},
      {"topluluk sunucusu/stats", nullptr, nullptr},
      {"http://", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    std::optional<HttpOrigin> got = httpOriginOf(c.in);
    if (c.origin == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.in << " -> " << got->text();
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(got->text(), c.origin) << c.in;
    EXPECT_EQ(got->hostPort(), c.hostPort) << c.in;
  }
}

}  // namespace
}  // namespace velmor::base
