#include <gtest/gtest.h>

#include <chrono>

#include "base/digest.h"
#include "base/json.h"
#include "base/text.h"

namespace velmor::base {
namespace {

using namespace std::chrono_literals;

TEST(FormatDuration, MatchesTheUsualShortForm) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* text;
  };
  const Case cases[] = {
      {0ns, "0s"},
      {250ms, "250ms"},
      {90s + 250ms, "1m30.25s"},
      {1h + 5s, "1h0m5s"},
      {1500ns, "1.5µs"},
      {999ns, "999ns"},
      {2s, "2s"},
      {1500ms, "1.5s"},
      {1234567ns, "1.234567ms"},
      {-3s, "-3s"},
      {26h + 3min + 4s + 5ms, "26h3m4.005s"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDuration(c.d), c.text) << c.d.count();
}

TEST(Quote, EscapesLikeQuotedText) {
  EXPECT_EQ(quote("plain"), "\"plain\"");
  EXPECT_EQ(quote("a \"b\" \\c"), "\"a \\\"b\\\" \\\\c\"");
  EXPECT_EQ(quote("tab\there\nline"), "\"tab\\there\\nline\"");
  EXPECT_EQ(quote(std::string("nul\0x", 5)), "\"nul\\x00x\"");
  EXPECT_EQ(quote("Oyun başlatıldı 🎮"), "\"Oyun başlatıldı 🎮\"");
  EXPECT_EQ(quote("bad\xff"), "\"bad\\xff\"");
}

TEST(Json, EscapesMarkupCharactersAndHasNoTrailingNewline) {
  OrderedJson doc = {{"jvmArgs", "-Da=<b> & c"}, {"n", 3}, {"list", OrderedJson::array()}};
  EXPECT_EQ(toJsonText(doc), R"({"jvmArgs":"-Da=\u003cb\u003e \u0026 c","n":3,"list":[]})");
  EXPECT_EQ(toJsonText(doc, 2),
            "{\n  \"jvmArgs\": \"-Da=\\u003cb\\u003e \\u0026 c\",\n  \"n\": 3,\n  \"list\": []\n}");
}

TEST(Json, KeepsKeyOrderOfOrderedDocuments) {
  OrderedJson doc;
  doc["zeta"] = 1;
  doc["alpha"] = true;
  EXPECT_EQ(toJsonText(doc), R"({"zeta":1,"alpha":true})");
}

TEST(Json, ParseErrorCarriesTheParserMessage) {
  auto r = parseJson("{\"a\":");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("parse error"), std::string::npos);
}

TEST(Digest, KnownVectors) {
  EXPECT_EQ(sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Hasher h(HashAlgorithm::kSha1);
  h.update("a");
  h.update("bc");
  EXPECT_EQ(h.hexDigest(), sha1Hex("abc"));
}

TEST(Digest, UuidV5OfPlayerName) {
  EXPECT_EQ(uuidV5(kUuidNamespaceX500, "Steve"), "2ecb6bbf-a01c-53ba-90de-18d6af464032");
  EXPECT_EQ(uuidV5(kUuidNamespaceX500, trimSpace(" Steve ")),
            "2ecb6bbf-a01c-53ba-90de-18d6af464032");
}

TEST(ErrorChain, WrapKeepsCauseFindable) {
  Error status("bad status 404 Not Found", kErrHttpStatus, 404);
  Error outer = wrap("retrieve metadata", wrap("retrieve version metadata", status));
  EXPECT_EQ(outer.message(),
            "retrieve metadata: retrieve version metadata: bad status 404 Not Found");
  ASSERT_NE(outer.find(kErrHttpStatus), nullptr);
  EXPECT_EQ(outer.find(kErrHttpStatus)->code(), 404);
  EXPECT_FALSE(outer.is(kErrTimeout));
}

}  // namespace
}  // namespace velmor::base
