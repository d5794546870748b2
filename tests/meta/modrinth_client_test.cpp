/*
 * Exercises the mod library client against a local HTTP server, so that both what it sends and how
 * it reads answers can be checked. A test installs an answer, calls the client, then inspects the
 * recorded requests beside the decoded result. Answers and records pass between the test's thread
 * and the server's threads under one mutex. The answer has to be installed before the call that
 * needs it, since a request with none gets a 404. The last test needs no server: it checks the
 * helpers for settings, encoding and identifiers directly.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/deployment.h"
#include "base/http.h"
#include "base/json.h"
#include "internal/meta/modrinth/client.h"
#include "tests/support/http_fixture.h"

namespace velmor::meta::modrinth {
namespace {

using base::Json;
using ::testing::HasSubstr;
using Ms = std::chrono::milliseconds;

// Hex digests of the right length, 40 characters for SHA-1 and 128 for SHA-512, so an answer built
// from them is rejected only when a test damages it.
const std::string kSha1(40, 'a');
const std::string kSha512(128, 'b');

// One file entry as the library would send it. The null file_type shows that decoding accepts null
// there.
Json fileJson(const std::string& name, bool primary) {
  return {{"url", "https://cdn.modrinth.com/data/AAAAAAAA/versions/1/" + name},
          {"filename", name},
          {"primary", primary},
          {"size", 1234},
          {"file_type", nullptr},
          {"hashes", {{"sha1", kSha1}, {"sha512", kSha512}}}};
}

// A complete, valid version answer that tests damage one field at a time. Passing null for files
// selects the default pair, so a test that wants "files": null has to set it on the result
// afterwards.
Json versionJson(const std::string& id, Json files = nullptr) {
  if (files.is_null())
    files = Json::array({fileJson("extra.jar", false), fileJson("main.jar", true)});
  return {{"id", id},
          {"project_id", "AAAAAAAA"},
          {"author_id", "EEFFGGHH"},
          {"name", "Sodium 0.6.5"},
          {"version_number", "0.6.5+mc1.21.4"},
          {"version_type", "release"},
          {"date_published", "2024-12-04T10:00:00Z"},
          {"downloads", 10},
          {"featured", false},
          {"status", "listed"},
          {"changelog", nullptr},
          {"game_versions", {"1.21.4"}},
          {"loaders", {"fabric", "quilt"}},
          {"files", files},
          {"dependencies",
           {{{"version_id", nullptr},
             {"project_id", "P7dR8mSH"},
             {"file_name", nullptr},
             {"dependency_type", "required"}},
            {{"version_id", "IIJJKKLL"}, {"dependency_type", "optional"}}}}};
}

// A search page with one hit. It carries a null icon and a nested key the client has no use for;
// both have to decode without an error. The offset of 40 is fixed, whatever offset the request
// asked for.
Json searchJson() {
  return {{"hits",
           {{{"project_id", "AANobbMI"},
             {"slug", "sodium"},
             {"title", "Sodium"},
             {"description", "Fast"},
             {"author", "jellysquid3"},
             {"project_type", "mod"},
             {"downloads", 12500000},
             {"icon_url", nullptr},
             {"categories", {"optimization", "fabric"}},
             {"versions", {"1.21.3", "1.21.4"}},
             {"follows", 5},
             {"unknown", {{"nested", true}}}}}},
          {"offset", 40},
          {"limit", 20},
          {"total_hits", 61}};
}

// A library on loopback whose answer each test chooses; it records what arrives.
class ModLibraryClient : public ::testing::Test {
 protected:
  struct Seen {
    std::string method;
    std::string path;
    // The address as it arrived, still percent-encoded and with its query string, while params
    // holds the decoded values. Encoding can be checked only here.
    std::string target;
    httplib::Params params;
    std::string userAgent;
    std::string body;
  };

  void SetUp() override {
    // Runs on a server thread for each request. It records the request first, so a refused or slow
    // request is counted too.
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      std::function<void(const httplib::Request&, httplib::Response&)> h;
      {
        std::lock_guard lock(mutex_);
        seen_.push_back({req.method, req.path, req.target, req.params,
                         req.get_header_value("User-Agent"), req.body});
        // Copies the handler under the lock and runs it after the lock is released. A handler that
        // sleeps would otherwise block seen() and answer() in the test, and make parallel requests
        // wait for one another.
        h = handler_;
      }
      if (h) {
        h(req, res);
      } else {
        res.status = 404;
      }
    };
    // The same catch-all serves both methods, so a request to a wrong path is recorded and shows
    // up in the path checks.
    server_.server().Get(".*", handle);
    server_.server().Post(".*", handle);
    // Starts the server after the routes are in place. options() reads base_, so it gives a usable
    // address from here on.
    base_ = server_.start();
  }

  // Replaces the answer for requests that arrive from now on; one already running keeps the copy
  // it took. What the handler captures by reference must live as long as requests can reach it.
  void answer(std::function<void(const httplib::Request&, httplib::Response&)> h) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(h);
  }
  void answerJson(const Json& body) {
    // Serialised once here and captured by value, so the handler doesn't depend on the caller's
    // Json.
    std::string text = body.dump();
    answer([text](const httplib::Request&, httplib::Response& res) {
      res.set_content(text, "application/json");
    });
  }
  // Returns a copy, so the caller can go through it while the server goes on recording. Take an
  // element by value from it, as the copy ends with the expression.
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  ClientOptions options() {
    ClientOptions o;
    // The trailing slash is deliberate: the tests expect paths such as /v2/search, so the client
    // must join the parts without doubling it.
    o.baseUrl = base_ + "/v2/";
    o.userAgent = libraryUserAgent("1.1.96", "https://web.example");
    return o;
  }

  testing::HttpFixture server_;
  std::string base_;
  // Guards handler_ and seen_, the two members that the test and the server's threads both use.
  std::mutex mutex_;
  std::function<void(const httplib::Request&, httplib::Response&)> handler_;
  std::vector<Seen> seen_;
};

TEST_F(ModLibraryClient, SearchSendsTheKindsFacetsOrderAndPage) {
  struct Case {
    SearchQuery query;
    std::string facets;
    std::string index;
    std::string sentText;  // "" = no query parameter
  };
  // Text full of characters that mean something in an address or in JSON. The outer spaces should
  // be trimmed, and the literal %20 must come back as those three characters, not as a space.
  const std::string hostile = R"(  a "b" [c]{d:1} & e=f %20 +ş/..?# )";
  // Each kind has its own loader facet: fabric for mods, iris for shaders, none for resource
  // packs. Empty text sorts by downloads, any other text by relevance.
  const Case cases[] = {
      {{"", ProjectKind::kMod, "1.21.4", 0, 20},
       R"([["project_type:mod"],["versions:1.21.4"],["categories:fabric"]])",
       "downloads",
       ""},
      {{" sodium ", ProjectKind::kShader, "1.21.4", 40, 20},
       R"([["project_type:shader"],["versions:1.21.4"],["categories:iris"]])",
       "relevance",
       "sodium"},
      {{hostile, ProjectKind::kResourcePack, "1.21.4", 20, 20},
       R"([["project_type:resourcepack"],["versions:1.21.4"]])",
       "relevance",
       R"(a "b" [c]{d:1} & e=f %20 +ş/..?#)"},
  };
  answerJson(searchJson());
  Client client(options());
  for (const Case& c : cases) {
    auto results = client.search(c.query);
    ASSERT_TRUE(results.ok()) << results.error().message();
    const Seen got = seen().back();
    EXPECT_EQ(got.path, "/v2/search");
    EXPECT_EQ(got.userAgent, "VelmorLauncher/1.1.96 (+https://web.example)");
    // Gives a visible marker for a missing parameter, so that "not sent" and "sent empty" can be
    // told apart.
    auto param = [&](const char* name) {
      auto it = got.params.find(name);
      return it == got.params.end() ? std::string("<none>") : it->second;
    };
    // Compared as parsed JSON, so spacing in the facets text doesn't matter, while the order of
    // the lists does.
    EXPECT_EQ(Json::parse(param("facets")), Json::parse(c.facets)) << c.query.text;
    EXPECT_EQ(param("index"), c.index);
    EXPECT_EQ(param("query"), c.sentText.empty() ? "<none>" : c.sentText);
    EXPECT_EQ(param("offset"), std::to_string(c.query.offset));
    EXPECT_EQ(param("limit"), "20");
    // Nothing of the text reaches the address unencoded.
    for (char raw : std::string(" \"[]{}#")) {
      EXPECT_EQ(got.target.find(raw), std::string::npos) << raw << " in " << got.target;
    }
  }
  auto results = client.search({"sodium", ProjectKind::kMod});
  ASSERT_TRUE(results.ok());
  ASSERT_EQ(results->hits.size(), 1u);
  const SearchHit& hit = results->hits[0];
  EXPECT_EQ(hit.projectId, "AANobbMI");
  EXPECT_EQ(hit.slug, "sodium");
  EXPECT_EQ(hit.author, "jellysquid3");
  EXPECT_EQ(hit.downloads, 12500000);
  // The answer holds null here; it decodes to an empty string.
  EXPECT_EQ(hit.iconUrl, "");
  EXPECT_EQ(hit.versions, (std::vector<std::string>{"1.21.3", "1.21.4"}));
  EXPECT_EQ(results->totalHits, 61);
  EXPECT_EQ(results->offset, 40);
}

TEST_F(ModLibraryClient, ProjectVersionsSendFiltersAsJsonListsAndDecode) {
  answerJson(Json::array({versionJson("IIJJKKLL"),
                          versionJson("MMNNOOPP", Json::array({fileJson("only.jar", false)}))}));
  Client client(options());
  // Loader and game version go out as JSON lists even when each holds one value.
  auto versions = client.projectVersions("AANobbMI", {"fabric"}, {"1.21.4"});
  ASSERT_TRUE(versions.ok()) << versions.error().message();
  const Seen got = seen().back();
  EXPECT_EQ(got.path, "/v2/project/AANobbMI/version");
  EXPECT_EQ(Json::parse(got.params.find("loaders")->second), Json::array({"fabric"}));
  EXPECT_EQ(Json::parse(got.params.find("game_versions")->second), Json::array({"1.21.4"}));

  ASSERT_EQ(versions->size(), 2u);
  const Version& v = (*versions)[0];
  EXPECT_EQ(v.versionNumber, "0.6.5+mc1.21.4");
  EXPECT_EQ(v.loaders, (std::vector<std::string>{"fabric", "quilt"}));
  ASSERT_EQ(v.dependencies.size(), 2u);
  EXPECT_EQ(v.dependencies[0].projectId, "P7dR8mSH");
  // Null and absent both decode to an empty string: the first dependency has a null version_id,
  // the second has no project_id key at all.
  EXPECT_EQ(v.dependencies[0].versionId, "");
  EXPECT_EQ(v.dependencies[1].versionId, "IIJJKKLL");
  EXPECT_EQ(v.dependencies[1].dependencyType, "optional");
  // The primary file, else the first.
  EXPECT_EQ(primaryFile(v)->filename, "main.jar");
  // No file is marked primary in this version, so the choice falls back to its first file.
  EXPECT_EQ(primaryFile((*versions)[1])->filename, "only.jar");
  EXPECT_EQ(primaryFile(v)->hashes.sha512, kSha512);
  Version empty = v;
  // With no files there is nothing to fall back to, and the lookup returns an error instead of a
  // file.
  empty.files.clear();
  EXPECT_FALSE(primaryFile(empty).ok());

  // A slug is looked up the same way; no filter sends no parameter.
  ASSERT_TRUE(client.projectVersions("fabric-api", {}, {}).ok());
  // Comparing the whole target proves there is no query string, not even a bare question mark.
  EXPECT_EQ(seen().back().target, "/v2/project/fabric-api/version");
}

TEST_F(ModLibraryClient, BatchesByIdAndByHash) {
  std::vector<std::string> ids;
  for (int i = 0; i < 120; ++i) ids.push_back(fmt::format("AAAA{:04d}", i));
  ids.push_back(ids[0]);  // asked twice, sent once
  // Answers with one version for each id in the request, so the total shows whether the batches
  // together covered every id once.
  answer([](const httplib::Request& req, httplib::Response& res) {
    Json out = Json::array();
    for (const auto& id : Json::parse(req.get_param_value("ids"))) out.push_back(versionJson(id));
    res.set_content(out.dump(), "application/json");
  });
  Client client(options());
  auto versions = client.versions(ids);
  ASSERT_TRUE(versions.ok()) << versions.error().message();
  EXPECT_EQ(versions->size(), 120u);
  // 121 ids asked, one of them twice, leave 120 distinct ones, which take three requests of at
  // most kIdsPerRequest each.
  ASSERT_EQ(seen().size(), 3u);
  for (const Seen& s : seen()) {
    EXPECT_EQ(s.path, "/v2/versions");
    EXPECT_LE(Json::parse(s.params.find("ids")->second).size(), kIdsPerRequest);
  }

  // By hash: a POST of the hashes and the algorithm; answers to hashes not asked are dropped.
  const std::string upper(40, 'C');
  const std::string other(40, 'd');
  // Answers for the lowered hash and for one that was never asked, and leaves out kSha1, which
  // was. The result should hold just the first: an unanswered hash is absent, not an error.
  answer([&](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        Json{{std::string(40, 'c'), versionJson("IIJJKKLL")}, {other, versionJson("MMNNOOPP")}}
            .dump(),
        "application/json");
  });
  auto found = client.versionsFromHashes({upper, kSha1}, HashKind::kSha1);
  ASSERT_TRUE(found.ok()) << found.error().message();
  const Seen post = seen().back();
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.path, "/v2/version_files");
  EXPECT_EQ(Json::parse(post.body),
            (Json{{"hashes", {std::string(40, 'c'), kSha1}}, {"algorithm", "sha1"}}));
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->begin()->first, std::string(40, 'c'));
  EXPECT_EQ(found->begin()->second.id, "IIJJKKLL");

  // Projects by id or slug.
  answerJson(Json::array({{{"id", "AANobbMI"},
                           {"slug", "sodium"},
                           {"title", "Sodium"},
                           {"project_type", "mod"},
                           {"versions", {"IIJJKKLL"}},
                           {"license", {{"id", "LGPL-3.0-only"}}}}}));
  // A slug and an id that name the same project are both sent, in the order given; the client
  // can't know beforehand that they match.
  auto projects = client.projects({"sodium", "AANobbMI"});
  ASSERT_TRUE(projects.ok()) << projects.error().message();
  EXPECT_EQ(Json::parse(seen().back().params.find("ids")->second),
            Json::array({"sodium", "AANobbMI"}));
  EXPECT_EQ(projects->at(0).versions, (std::vector<std::string>{"IIJJKKLL"}));
}

// Input that ends up in a path or a list is checked locally, so a bad value must fail without any
// traffic. The server would answer if asked, which makes the empty record at the end meaningful.
TEST_F(ModLibraryClient, IdsSlugsAndHashesAreCheckedBeforeAnyRequest) {
  answerJson(Json::object());
  Client client(options());
  // None of these is a library id or a slug. They cover path steps, an encoded slash, a query,
  // upper case in something that isn't eight characters long, and a slug of 65 characters.
  const std::vector<std::string> badRefs = {"../../etc",          "a/b",       "..",
                                            "AAAA/BBB",           "",          "Sodium",
                                            "sodium?x=1",         "sod%2Fium", "AANobbMI/version",
                                            std::string(65, 'a'), "a b"};
  for (const std::string& bad : badRefs) {
    auto p = client.project(bad);
    ASSERT_FALSE(p.ok()) << bad;
    EXPECT_TRUE(p.error().is(kErrInvalidRequest)) << bad;
    EXPECT_FALSE(client.projectVersions(bad, {}, {}).ok()) << bad;
    // One bad entry fails the whole batch, even beside a good one; the good part isn't sent alone.
    EXPECT_FALSE(client.projects({"sodium", bad}).ok()) << bad;
  }
  // Versions are looked up by id alone, so the slug "sodium" is refused here although project
  // calls accept it. "AAAA/BBB" has the right length of eight, so checking length isn't enough.
  for (const char* bad : {"sodium", "AAAA/BBB", "AAAAAAA", "AAAAAAAAA", "../AAAAA"}) {
    EXPECT_FALSE(client.version(bad).ok()) << bad;
    EXPECT_FALSE(client.versions({"AAAAAAAA", bad}).ok()) << bad;
  }
  // The length must fit the algorithm: 39 characters is too short for SHA-1, and 40 is wrong for
  // SHA-512. The third case has 40 characters but ends in "g", which isn't a hex digit.
  EXPECT_FALSE(client.versionsFromHashes({std::string(39, 'a')}, HashKind::kSha1).ok());
  EXPECT_FALSE(client.versionsFromHashes({kSha1}, HashKind::kSha512).ok());
  EXPECT_FALSE(client.versionsFromHashes({std::string(39, 'a') + "g"}, HashKind::kSha1).ok());
  // A text of 201 characters is too long, and a negative offset is refused as well.
  EXPECT_FALSE(client.search({std::string(201, 'x')}).ok());
  EXPECT_FALSE(client.search({"x", ProjectKind::kMod, "1.21.4", -1}).ok());
  EXPECT_TRUE(seen().empty());
  EXPECT_EQ(client.requestCount(), 0);

  // Nothing to ask, nothing sent.
  EXPECT_TRUE(client.versions({}).ok());
  EXPECT_TRUE(seen().empty());
}

TEST_F(ModLibraryClient, BadAnswersAreErrorsNeverCrashes) {
  // Builds a list with one valid version, applies a single edit and returns the text. As the rest
  // stays valid, a failure comes from that edit. The result of the edit isn't checked here, so a
  // mistyped key would add a field instead of damaging one.
  auto withVersion = [](auto edit) {
    Json v = versionJson("IIJJKKLL");
    edit(v);
    return Json::array({v}).dump();
  };
  // Some edits hit files[1], the primary file, and others files[0], the extra one: a fault in
  // either rejects the whole answer. "a/b/c/d/" is eight characters long, so it passes a length
  // check and must fail on its characters. The oversize body is valid JSON for an empty list, 9
  // MiB of spaces between brackets, so only a limit on size can reject it.
  const std::pair<const char*, std::string> cases[] = {
      {"not JSON", "<html>Bad gateway</html>"},
      {"an object", R"({"id": "IIJJKKLL"})"},
      {"a wrong type", withVersion([](Json& v) { v["game_versions"] = "1.21.4"; })},
      {"a number as text", withVersion([](Json& v) { v["files"][0]["size"] = "1234"; })},
      {"no files", withVersion([](Json& v) { v.erase("files"); })},
      {"files null", withVersion([](Json& v) { v["files"] = nullptr; })},
      {"no hashes", withVersion([](Json& v) { v["files"][1].erase("hashes"); })},
      {"no sha512", withVersion([](Json& v) { v["files"][1]["hashes"].erase("sha512"); })},
      {"short sha1", withVersion([](Json& v) { v["files"][1]["hashes"]["sha1"] = "abc"; })},
      {"no url", withVersion([](Json& v) { v["files"][0].erase("url"); })},
      {"a path as id", withVersion([](Json& v) { v["id"] = "../../x"; })},
      {"a path as project", withVersion([](Json& v) { v["project_id"] = "a/b/c/d/"; })},
      {"a path as dependency",
       withVersion([](Json& v) { v["dependencies"][0]["project_id"] = "../../../"; })},
      {"no dependency type",
       withVersion([](Json& v) { v["dependencies"][0].erase("dependency_type"); })},
      {"a negative size", withVersion([](Json& v) { v["files"][0]["size"] = -1; })},
      {"a huge number", withVersion([](Json& v) { v["files"][0]["size"] = 1e300; })},
      {"deep nesting", std::string(100000, '[') + std::string(100000, ']')},
      {"oversize", "[" + std::string(9 * 1024 * 1024, ' ') + "]"},
  };
  Client client(options());
  for (const auto& [name, body] : cases) {
    // The init-capture copies the body; a structured binding can't be captured by name before
    // C++20.
    answer([body = body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/json");
    });
    auto versions = client.projectVersions("AANobbMI", {"fabric"}, {"1.21.4"});
    EXPECT_FALSE(versions.ok()) << name;
    if (!versions.ok()) {
      // The message has to say what was being fetched, so that a log line is useful without the
      // request.
      EXPECT_THAT(versions.error().message(), HasSubstr("versions of project AANobbMI")) << name;
    }
  }
  // An answer that names none of the required fields of a search.
  answerJson(Json{{"total_hits", 3}});
  EXPECT_FALSE(client.search({"x"}).ok());
  // The hit has an id, but its title is a number where text is expected.
  answerJson(Json{{"hits", {{{"project_id", "AANobbMI"}, {"title", 7}}}}});
  EXPECT_FALSE(client.search({"x"}).ok());
  // A refusal keeps its status.
  answer([](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  auto missing = client.project("AANobbMI");
  ASSERT_FALSE(missing.ok());
  // Looks the status up inside the error, so a caller can tell a missing project from a failed
  // connection.
  ASSERT_NE(missing.error().find(base::kErrHttpStatus), nullptr);
  EXPECT_EQ(missing.error().find(base::kErrHttpStatus)->code(), 404);
}

TEST_F(ModLibraryClient, ASilentLibraryFailsWithinTheFirstByteLimit) {
  std::atomic<bool> release{false};
  answer([&](const httplib::Request&, httplib::Response& res) {
    // Sends nothing for up to 100 × 20 ms = 2 s, or until released. The client's limit is 300 ms,
    // so a call that ends below 1500 ms gave up by itself and didn't wait for the answer.
    for (int i = 0; i < 100 && !release; ++i) std::this_thread::sleep_for(Ms(20));
    res.set_content("{}", "application/json");
  });
  ClientOptions o = options();
  o.firstByteTimeout = Ms(300);
  Client client(o);
  auto start = std::chrono::steady_clock::now();
  auto p = client.project("AANobbMI");
  auto took = std::chrono::steady_clock::now() - start;
  // Set before the assertions, because a failing ASSERT leaves the test at once and the handler
  // would sleep on to its end.
  release = true;
  ASSERT_FALSE(p.ok());
  EXPECT_TRUE(p.error().is(base::kErrTimeout)) << p.error().message();
  EXPECT_LT(took, Ms(1500));
}

// 429: a short wait is waited once, a long one or a second 429 fails.
TEST_F(ModLibraryClient, TooManyRequestsWaitsOnceForAShortReset) {
  struct Case {
    std::vector<std::string> resets;  // one 429 per item ("" = no header), then 200
    bool ok;
    size_t requests;
    Ms atLeast;
    Ms below;
  };
  // A reset of 1 s is waited and retried, with 900 ms as the lower bound to leave room for timing;
  // 0 is retried at once. 60 and 11 are too long to wait, and a 429 without the header gives no
  // time to wait for, so each stops after one request. In the last case the single retry meets
  // another 429 and fails with two requests sent.
  const Case cases[] = {
      {{"1"}, true, 2, Ms(900), Ms(3000)}, {{"0"}, true, 2, Ms(0), Ms(1000)},
      {{"60"}, false, 1, Ms(0), Ms(1000)}, {{"11"}, false, 1, Ms(0), Ms(1000)},
      {{""}, false, 1, Ms(0), Ms(1000)},   {{"0", "0"}, false, 2, Ms(0), Ms(1000)},
  };
  for (const Case& c : cases) {
    // Shared, because the handler is copied for each request and every copy must advance the same
    // count. It also lets the handler stay installed after this pass of the loop ends.
    auto calls = std::make_shared<std::atomic<size_t>>(0);
    answer([c, calls](const httplib::Request&, httplib::Response& res) {
      size_t n = (*calls)++;
      if (n < c.resets.size()) {
        res.status = 429;
        if (!c.resets[n].empty()) res.set_header("X-Ratelimit-Reset", c.resets[n]);
        res.set_content(R"({"error":"ratelimited","description":"slow down"})", "application/json");
        return;
      }
      res.set_content(searchJson().dump(), "application/json");
    });
    // A new client for each case, so the hold learned from a 60-second reset doesn't stop the next
    // case's first request.
    Client client(options());
    auto start = std::chrono::steady_clock::now();
    auto r = client.search({"x"});
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.ok(), c.ok) << c.resets[0];
    if (!r.ok()) {
      EXPECT_TRUE(r.error().is(kErrRateLimited)) << r.error().message();
    }
    EXPECT_EQ(calls->load(), c.requests) << c.resets[0];
    EXPECT_GE(took, c.atLeast) << c.resets[0];
    EXPECT_LT(took, c.below) << c.resets[0];
    // Selects the 60 and 11 cases. The one without a header named no time, and the one with two
    // resets failed on its retry, so neither fits this check.
    if (!c.ok && c.atLeast == Ms(0) && c.resets.size() == 1 && !c.resets[0].empty()) {
      // The library named a time; until then the client sends nothing more.
      auto again = client.search({"x"});
      ASSERT_FALSE(again.ok());
      EXPECT_TRUE(again.error().is(kErrRateLimited));
      EXPECT_EQ(calls->load(), c.requests) << c.resets[0];
    }
  }
}

// Here the answers succeed, but their headers say that nothing is left. The client must act on
// that before the next request, without first running into a 429.
TEST_F(ModLibraryClient, NoRequestLeftWaitsForTheResetOrDeclines) {
  std::atomic<int> reset{1};
  answer([&reset](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Ratelimit-Limit", "300");
    res.set_header("X-Ratelimit-Remaining", "0");
    res.set_header("X-Ratelimit-Reset", std::to_string(reset.load()));
    res.set_content(searchJson().dump(), "application/json");
  });
  Client client(options());
  ASSERT_TRUE(client.search({"x"}).ok());
  auto start = std::chrono::steady_clock::now();
  // The first answer left nothing for 1 s, so this call waits about that long and is then sent.
  ASSERT_TRUE(client.search({"x"}).ok());
  EXPECT_GE(std::chrono::steady_clock::now() - start, Ms(900));
  EXPECT_EQ(seen().size(), 2u);

  reset = 60;
  // Still waits out the 1 s named by the previous answer; its own answer then brings the 60 s that
  // the next call meets.
  ASSERT_TRUE(client.search({"x"}).ok());
  // Restarted so that the wait of the search just above doesn't count against the 500 ms limit
  // below.
  start = std::chrono::steady_clock::now();
  auto declined = client.search({"x"});
  ASSERT_FALSE(declined.ok());
  EXPECT_TRUE(declined.error().is(kErrRateLimited));
  // The error's code carries the number of seconds until the reset.
  EXPECT_EQ(declined.error().find(kErrRateLimited)->code(), 60);
  EXPECT_LT(std::chrono::steady_clock::now() - start, Ms(500));
  EXPECT_EQ(seen().size(), 3u) << "the declined request is never sent";
}

// The answers here carry no rate headers, so what holds requests back is the client's own count.
TEST_F(ModLibraryClient, OwnCountKeepsToTheLimitAcrossThreads) {
  answerJson(searchJson());
  // The window's requests go at once; the next waits for the oldest to leave the window.
  ClientOptions o = options();
  o.requestsPerWindow = 2;
  o.window = Ms(600);
  Client client(o);
  auto start = std::chrono::steady_clock::now();
  // Two go at once; the third waits until the first is 600 ms old. The check below allows 50 ms
  // for timing.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.search({"x"}).ok());
  EXPECT_GE(std::chrono::steady_clock::now() - start, Ms(550));

  // Waits longer than the client accepts fail at once; from many threads, exactly the
  // window's worth is sent.
  o.requestsPerWindow = 5;
  // The window is far longer than the test should take, so no place frees up while the threads
  // run.
  o.window = std::chrono::minutes(1);
  o.longestWait = Ms(0);
  Client busy(o);
  // The server's record already holds the first client's requests, so only the difference belongs
  // to this one.
  const size_t before = seen().size();
  std::atomic<int> ok{0};
  std::atomic<int> limited{0};
  std::vector<std::thread> threads;
  // Eight threads with three searches each make 24 calls: 5 are sent and 19 refused. If checking
  // the count and taking a place weren't one step, more than 5 could get through.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 3; ++i) {
        auto r = busy.search({"x"});
        if (r.ok()) ++ok;
        if (!r.ok() && r.error().is(kErrRateLimited)) ++limited;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 5);
  EXPECT_EQ(limited.load(), 19);
  EXPECT_EQ(seen().size() - before, 5u);
  EXPECT_EQ(busy.requestCount(), 5);
}

TEST(ModLibrarySettings, FileHostsUserAgentAndDeployment) {
  EXPECT_EQ(parseFileHosts("cdn.modrinth.com"), (std::vector<std::string>{"cdn.modrinth.com"}));
  // Entries are trimmed and lowered, a port stays with its host, and empty entries are dropped.
  EXPECT_EQ(parseFileHosts(" CDN.Example.org , 127.0.0.1:9425,,"),
            (std::vector<std::string>{"cdn.example.org", "127.0.0.1:9425"}));
  EXPECT_TRUE(parseFileHosts(" , ").empty());

  base::Deployment d;
  d.ModLibraryBaseUrl = "https://api.modrinth.com/v2";
  d.WebSiteBaseUrl = "https://velmor.example";
  // The web site's address ends up in the user agent, and the library's address becomes the base
  // of requests. The limits checked below are the defaults a launcher gets without setting
  // anything.
  ClientOptions o = clientOptionsFor(d, "1.1.96");
  EXPECT_EQ(o.baseUrl, "https://api.modrinth.com/v2");
  EXPECT_EQ(o.userAgent, "VelmorLauncher/1.1.96 (+https://velmor.example)");
  EXPECT_EQ(o.connectTimeout, Ms(3000));
  EXPECT_EQ(o.firstByteTimeout, Ms(5000));
  EXPECT_EQ(o.totalTimeout, Ms(15000));
  EXPECT_EQ(o.requestsPerWindow, 300);

  // Encoding works on UTF-8 bytes, so "ş" becomes the two escapes %C5%9F. A space becomes %20, not
  // "+", and "~" stays as it is.
  EXPECT_EQ(encodeQueryValue(R"(a "b"&=/ş~)"), "a%20%22b%22%26%3D%2F%C5%9F~");
  // An id is exactly eight characters, so seven and nine fail, and so does an eight-character text
  // with a dot or a slash.
  for (auto [text, ok] : std::vector<std::pair<std::string, bool>>{{"AANobbMI", true},
                                                                   {"P7dR8mSH", true},
                                                                   {"AANobbM", false},
                                                                   {"AANobbMI1", false},
                                                                   {"AAN.bbMI", false},
                                                                   {"AAN/bbMI", false}}) {
    EXPECT_EQ(isLibraryId(text), ok) << text;
  }
  // A slug may be a single character and may contain "-" and "_". Dots, slashes and upper case are
  // refused, so it can't change the path it is put into.
  for (auto [text, ok] : std::vector<std::pair<std::string, bool>>{{"fabric-api", true},
                                                                   {"cloth_config", true},
                                                                   {"a", true},
                                                                   {"..", false},
                                                                   {"a.b", false},
                                                                   {"a/b", false},
                                                                   {"Sodium", false},
                                                                   {"", false}}) {
    EXPECT_EQ(isLibrarySlug(text), ok) << text;
  }
}

}  // namespace
}  // namespace velmor::meta::modrinth
