// The community's account service: sign-in, stats, news, heads, mods and uploads.
#include <chrono>
#include <regex>
#include <set>

#include "base/digest.h"
#include "base/files.h"
#include "base/text.h"
#include "tests/tools/archive_reader.h"
#include "tests/tools/sandbox_service.h"
#include "tools/sandbox/png_image.h"

namespace velmor::sandbox {
namespace {

// Follows each manifest entry to its jar: the hash must be the SHA-256 of the bytes actually
// served, and the jar must open as an archive whose fabric.mod.json parses.
TEST_F(SandboxService, ModsManifestListsVerifiedJars) {
  base::Json mods = fetchJson(dep().ServerApiBaseUrl + "/mods.json");
  ASSERT_TRUE(mods.is_array());
  EXPECT_GE(mods.size(), 2u);
  EXPECT_LE(mods.size(), 3u);
  for (const auto& m : mods) {
    const std::string name = m["name"];
    const std::string url = m["url"];
    EXPECT_TRUE(base::isPlainFileName(name)) << name;
    // The url is relative and is joined to the base with a "/" below, so it must not bring a slash
    // of its own.
    EXPECT_NE(url.front(), '/');
    // The last path segment must be the file name: for "mods/a.jar" rfind gives 4 and substr(5)
    // gives "a.jar". Without a slash, npos + 1 wraps to 0 and the whole url is compared.
    EXPECT_EQ(url.substr(url.rfind('/') + 1), name);
    EXPECT_TRUE(std::regex_match(m["hash"].get<std::string>(), std::regex("[0-9a-f]{64}")));
    std::string jar = fetch(dep().ServerApiBaseUrl + "/" + url);
    EXPECT_EQ(base::sha256Hex(jar), m["hash"]) << name;
    auto entries = testing::readArchive(jar);
    // Has to stop the test on failure, because operator[] below would otherwise insert an empty
    // entry and hide that the file is absent.
    ASSERT_EQ(entries.count("fabric.mod.json"), 1u) << name;
    EXPECT_TRUE(base::parseJson(entries["fabric.mod.json"].data)) << name;
  }
}

// Covers both ways in: name and password at /login, then the returned token at /tokenAuth. The
// refusals matter as much as the successes, since each must still be JSON with a flag and a
// message to show.
TEST_F(SandboxService, SignInAndTokenSignIn) {
  struct Case {
    std::string body;
    int status;
    bool success;
  };
  // The user name is matched without regard to case, the password exactly. An unknown user gets
  // the same 401 as a wrong password, while empty fields, wrong JSON types, cut-off JSON, a
  // non-object and an empty body all give 400.
  const std::vector<Case> cases = {
      {R"({"username":"demo","password":"demo1234","captchaToken":""})", 200, true},
      {R"({"username":"DEMO","password":"demo1234","captchaToken":""})", 200, true},
      {R"({"username":"demo","password":"DEMO1234","captchaToken":""})", 401, false},
      {R"({"username":"nobody","password":"demo1234","captchaToken":""})", 401, false},
      {R"({"username":"","password":"","captchaToken":""})", 400, false},
      {R"({"username":5,"password":true})", 400, false},
      {R"({"username":"demo",)", 400, false},
      {R"([1,2])", 400, false},
      {"", 400, false},
  };
  for (const Case& c : cases) {
    auto r = base::defaultHttpClient().post(dep().ServerApiBaseUrl + "/login", c.body,
                                            "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.body;
    base::Json reply = parsed(*r);
    EXPECT_EQ(reply["success"], c.success) << c.body;
    EXPECT_TRUE(reply["message"].is_string() && !reply["message"].get<std::string>().empty());
    if (c.success) {
      // Both successful rows sign in to the same demo account, so its rank and credit can be fixed
      // values here; a new success row for another account would need its own.
      EXPECT_TRUE(std::regex_match(reply["token"].get<std::string>(), std::regex("[0-9a-f]{64}")));
      EXPECT_EQ(reply["rank"], "velvip");
      EXPECT_DOUBLE_EQ(reply["credit"].get<double>(), 250.0);
    } else {
      EXPECT_FALSE(reply.contains("token"));
    }
  }

  const std::string token = login("oyuncu", "oyuncu1234");
  ASSERT_FALSE(token.empty());
  // This second sign-in comes before the first token is used below, so the test also requires that
  // a new session leaves the earlier one valid.
  EXPECT_NE(token, login("oyuncu", "oyuncu1234")) << "each sign-in opens its own session";
  auto r =
      base::defaultHttpClient().postJson(dep().ServerApiBaseUrl + "/tokenAuth", {{"token", token}});
  ASSERT_TRUE(r);
  base::Json reply = parsed(*r);
  EXPECT_EQ(reply["valid"], true);
  EXPECT_EQ(reply["username"], "oyuncu");
  // This account has no rank, which the service reports as an empty string rather than by leaving
  // the key out.
  EXPECT_EQ(reply["rank"], "");
  EXPECT_TRUE(reply["credit"].is_number());
  EXPECT_EQ(reply["password"], token) << "the game credential is the session, never the password";

  // An unknown token, an empty one, cut-off JSON and valid JSON that is not an object. The exact
  // status is left open within 4xx, but the reply must still parse and say valid: false.
  for (const std::string& body :
       {std::string(R"({"token":"0123abcd"})"), std::string(R"({"token":""})"),
        std::string(R"({"token":)"), std::string("null")}) {
    auto bad = base::defaultHttpClient().post(dep().ServerApiBaseUrl + "/tokenAuth", body,
                                              "application/json");
    ASSERT_TRUE(bad);
    EXPECT_GE(bad->status, 400) << body;
    EXPECT_LT(bad->status, 500) << body;
    base::Json refused = parsed(*bad);
    EXPECT_EQ(refused["valid"], false) << body;
    EXPECT_FALSE(refused["message"].get<std::string>().empty());
  }
}

// Checks the read-only endpoints, and follows the links inside the news items so that neither an
// image nor a page is a dead end.
TEST_F(SandboxService, StatsNewsPagesAndHeads) {
  base::Json stats = fetchJson(dep().ServerApiBaseUrl + "/stats");
  EXPECT_TRUE(stats["totalRegistered"].is_number_integer());
  EXPECT_TRUE(stats["onlinePlayers"].is_number_integer());

  base::Json news = fetchJson(dep().ServerApiBaseUrl + "/news");
  ASSERT_EQ(news.size(), 3u);
  for (const auto& item : news) {
    // These type checks are assertions because the id and the strings are converted further down,
    // and a wrong type would throw there instead of naming the key.
    ASSERT_TRUE(item["id"].is_number_integer());
    for (const char* key : {"title", "slug", "content", "imageUrl", "createdAt"}) {
      ASSERT_TRUE(item[key].is_string()) << key;
    }
    uint32_t w = 0;
    uint32_t h = 0;
    EXPECT_TRUE(pngSize(fetch(item["imageUrl"]), w, h)) << item["imageUrl"];
    // The page the dashboard opens for the item.
    const std::string slug = item["slug"];
    // An item with an empty slug is reached by its id: id 7 gives "/haber-detay/7", while slug "x"
    // gives "/blog/posts/x/" with a closing slash.
    std::string page = slug.empty() ? dep().WebSiteBaseUrl + "/haber-detay/" +
                                          std::to_string(item["id"].get<int64_t>())
                                    : dep().WebSiteBaseUrl + "/blog/posts/" + slug + "/";
    EXPECT_THAT(fetch(page), HasSubstr("<!DOCTYPE html>")) << page;
  }
  for (const std::string& page : {dep().WebSiteBaseUrl + "/haberler",
                                  dep().WebSiteBaseUrl + "/register", dep().DiscordInviteUrl}) {
    base::HttpResponse r = get(page);
    EXPECT_EQ(r.status, 200) << page;
    EXPECT_THAT(r.header("Content-Type"), HasSubstr("text/html")) << page;
  }

  for (std::string name : {"demo", "MHF_Steve"}) {
    uint32_t w = 0;
    uint32_t h = 0;
    ASSERT_TRUE(pngSize(fetch(dep().ServerApiBaseUrl + "/skins/head/" + name), w, h)) << name;
    // Both names must give a head of the same fixed size, 80 by 80 pixels.
    EXPECT_EQ(w, 80u);
    EXPECT_EQ(h, 80u);
  }
  // A name with spaces, sent percent-encoded, is refused with 404 instead of getting a head image.
  EXPECT_EQ(get(dep().ServerApiBaseUrl + "/skins/head/not%20a%20name").status, 404);
  EXPECT_EQ(get(dep().ServerApiBaseUrl + "/no/such/thing").status, 404);
}

// Runs a table of form uploads with two sessions, one of the ranked demo account and one of an
// account without rank, then reads back what was stored and sends bodies that are not usable
// forms.
TEST_F(SandboxService, SkinAndCapeUploads) {
  const std::string vip = login("demo", "demo1234");
  const std::string plain = login("oyuncu", "oyuncu1234");
  ASSERT_FALSE(vip.empty());
  ASSERT_FALSE(plain.empty());

  struct Case {
    std::string label;
    std::string endpoint;
    std::vector<base::MultipartPart> parts;
    int status;
    std::string message;  // a part of the reply's message
  };
  // The file name and content type are the same for every upload, including the rows whose bytes
  // are not a PNG, so only the data itself can tell the service to refuse them.
  auto file = [](const char* name, std::string data) {
    base::MultipartPart p;
    p.name = name;
    p.data = std::move(data);
    p.fileName = "image.png";
    p.contentType = "application/octet-stream";
    return p;
  };
  auto field = [](const char* name, std::string value) {
    base::MultipartPart p;
    p.name = name;
    p.data = std::move(value);
    return p;
  };
  // Order counts: "HD skin with rank" is the one accepted skin for demo, and the rows after it
  // that use the same session are refused, so its 128x64 image must be what is stored at the end.
  // The size rows fix the rule: 64x64 and 64x32 are open to everyone, 128 wide needs the rank, and
  // 96x96 fails even with it although it is square.
  const std::vector<Case> cases = {
      {"standard skin",
       "/skins/upload",
       {file("skin", pngOfSize(64, 64)), field("token", plain), field("width", "64"),
        field("height", "64")},
       200,
       "Skin başarıyla yüklendi!"},
      {"2:1 skin",
       "/skins/upload",
       {file("skin", pngOfSize(64, 32)), field("token", plain), field("width", "64"),
        field("height", "32")},
       200,
       "Skin başarıyla yüklendi!"},
      {"HD skin without rank",
       "/skins/upload",
       {file("skin", pngOfSize(128, 128)), field("token", plain), field("width", "128"),
        field("height", "128")},
       403,
       "VelVIP"},
      {"HD skin with rank",
       "/skins/upload",
       {file("skin", pngOfSize(128, 64)), field("token", vip), field("width", "128"),
        field("height", "64")},
       200,
       "Skin başarıyla yüklendi!"},
      {"odd size",
       "/skins/upload",
       {file("skin", pngOfSize(96, 96)), field("token", vip), field("width", "96"),
        field("height", "96")},
       400,
       "Geçersiz skin boyutu: 96x96. Kare veya 2:1 oran desteklenir."},
      {"declared size differs",
       "/skins/upload",
       {file("skin", pngOfSize(64, 64)), field("token", vip), field("width", "64"),
        field("height", "32")},
       400,
       "uyuşmuyor"},
      {"not a PNG",
       "/skins/upload",
       {file("skin", "\xff\xd8\xff\xe0JFIF not a png at all"), field("token", vip)},
       400,
       "PNG"},
      {"no skin part",
       "/skins/upload",
       {field("token", vip), field("width", "64"), field("height", "64")},
       400,
       "Skin dosyası"},
      {"no token", "/skins/upload", {file("skin", pngOfSize(64, 64))}, 401, "Oturum"},
      {"unknown token",
       "/skins/upload",
       {file("skin", pngOfSize(64, 64)), field("token", "abc")},
       401,
       "Oturum"},
      {"cape",
       "/cosmetics/upload",
       {file("cape", pngOfSize(64, 32)), field("token", plain)},
       200,
       "Pelerin başarıyla yüklendi!"},
      {"cape not a PNG",
       "/cosmetics/upload",
       {file("cape", "GIF89a"), field("token", plain)},
       400,
       "PNG"},
      {"cape missing", "/cosmetics/upload", {field("token", plain)}, 400, "Pelerin dosyası"},
      {"cape unknown token",
       "/cosmetics/upload",
       {file("cape", pngOfSize(64, 32)), field("token", "x")},
       401,
       "Oturum"},
  };
  for (const Case& c : cases) {
    auto r = base::defaultHttpClient().postMultipart(dep().ServerApiBaseUrl + c.endpoint, c.parts);
    ASSERT_TRUE(r) << c.label;
    EXPECT_EQ(r->status, c.status) << c.label << ": " << r->body;
    base::Json reply = parsed(*r);
    // The flag in the body must agree with the status: true for the 200 rows and false for the
    // refusals.
    EXPECT_EQ(reply["success"], c.status == 200) << c.label;
    EXPECT_THAT(reply["message"].get<std::string>(), HasSubstr(c.message)) << c.label;
  }

  // The last accepted skin of the player is served back.
  EXPECT_EQ(fetch(dep().ServerApiBaseUrl + "/skins/demo.png"), pngOfSize(128, 64));
  // This test uploads nothing for yetkili, and a player without a skin of their own gets 404, not
  // a default image.
  EXPECT_EQ(get(dep().ServerApiBaseUrl + "/skins/yetkili.png").status, 404);

  // A body that is not a form at all.
  auto json = base::defaultHttpClient().postJson(dep().ServerApiBaseUrl + "/skins/upload",
                                                 {{"token", vip}});
  ASSERT_TRUE(json);
  EXPECT_EQ(json->status, 400);
  EXPECT_EQ(parsed(*json)["success"], false);
  auto broken = base::defaultHttpClient().post(dep().ServerApiBaseUrl + "/cosmetics/upload",
                                               "--x\r\nbroken", "multipart/form-data; boundary=x");
  ASSERT_TRUE(broken);
  // The body opens with its boundary but has no part headers and no closing boundary. Any 4xx will
  // do; a 5xx would mean that the parser's failure was not handled.
  EXPECT_GE(broken->status, 400);
  EXPECT_LT(broken->status, 500);
  // Still serving.
  EXPECT_EQ(get(dep().ServerApiBaseUrl + "/stats").status, 200);
}

// Sends a password, a session token and a query value through the service, then searches its log
// for them. The password and token travel in bodies, and the token also in a query string, so both
// routes are covered.
TEST_F(SandboxService, RequestLogShowsNoSecrets) {
  const std::string token = login("yetkili", "yetkili1234");
  ASSERT_FALSE(token.empty());
  auto r =
      base::defaultHttpClient().postJson(dep().ServerApiBaseUrl + "/tokenAuth", {{"token", token}});
  ASSERT_TRUE(r);
  // The number in the query is a marker: the log must show this path without it.
  fetch(dep().WebSiteBaseUrl + "/cdn/version.json?t=987654321");
  get(dep().ServerApiBaseUrl + "/skins/head/x?token=" + token);

  // The log is written by the service while the test runs on, so wait for the line of the last
  // request before copying it. The expected text has the status right after the path, so the query
  // must already be cut off.
  ASSERT_TRUE(sandbox().waitForErrorOutput("GET /skins/head/x 200", std::chrono::seconds(30)))
      << sandbox().errorOutput();
  const std::string log = sandbox().errorOutput();
  EXPECT_THAT(log, HasSubstr("POST /login 200"));
  EXPECT_THAT(log, HasSubstr("POST /tokenAuth 200"));
  EXPECT_THAT(log, HasSubstr("GET /site/cdn/version.json 200"));
  // The positive checks above show that these requests were logged at all; without them an empty
  // log would pass here.
  EXPECT_THAT(log, Not(HasSubstr("yetkili1234")));
  EXPECT_THAT(log, Not(HasSubstr(token)));
  EXPECT_THAT(log, Not(HasSubstr("987654321")));
}

}  // namespace
}  // namespace velmor::sandbox
