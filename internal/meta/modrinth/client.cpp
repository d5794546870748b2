/*
 * Queries the mod library over HTTP: each lookup checks its input, builds an address, sends it and
 * decodes the answer. Requests all pass through Client::send, which first asks the Gate for a turn
 * and then feeds the rate limit headers of the response back into it, so one answer can hold up
 * later calls. Input that fails a check is reported as kErrInvalidRequest before anything is sent.
 * The lookups of many items drop duplicates and work in batches; if one batch fails, the whole
 * call fails and earlier answers are discarded.
 */
#include "internal/meta/modrinth/client.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "base/http.h"
#include "base/json.h"
#include "base/text.h"
#include "internal/network/http_status.h"

namespace velmor::meta::modrinth {

using Clock = std::chrono::steady_clock;

namespace {

// A header's whole value as a count of 0..10^9; nothing for any other text.
std::optional<int64_t> headerCount(const base::HttpResponse& response, std::string_view name) {
  std::string value = response.header(name);
  while (!value.empty() && value.back() == ' ') value.pop_back();
  size_t start = value.find_first_not_of(' ');
  if (start == std::string::npos) return std::nullopt;
  int64_t n = 0;
  const char* first = value.data() + start;
  const char* last = value.data() + value.size();
  auto [end, ec] = std::from_chars(first, last, n);
  // " 42 " gives 42, while "42s", "-1" and an empty value give nothing. The upper bound also keeps
  // later clock arithmetic in range: 10^9 seconds are 10^18 nanoseconds, which fits in 64 bits.
  if (ec != std::errc() || end != last || n < 0 || n > 1000000000) return std::nullopt;
  return n;
}

// The wait a 429 asks for: the library's own header, else Retry-After.
std::optional<std::chrono::seconds> askedWait(const base::HttpResponse& response) {
  // The value is taken as seconds from now, not as a point in time. A reset of 0 counts as an
  // answer too, and Retry-After is then not looked at.
  if (auto reset = headerCount(response, "X-Ratelimit-Reset")) {
    return std::chrono::seconds(*reset);
  }
  if (auto after = base::parseRetryAfter(response.header("Retry-After"))) return *after;
  return std::nullopt;
}

// Sleeps unless stopped; false when the stop came.
bool pause(Clock::duration wait, const std::atomic<bool>* stop) {
  // Sleeps in slices of at most 50 ms, so a stop is noticed about that quickly even in a long
  // wait. A null `stop` means that the wait cannot be cut short.
  const Clock::time_point until = Clock::now() + wait;
  while (Clock::now() < until) {
    if (stop != nullptr && stop->load()) return false;
    auto left = until - Clock::now();
    std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(50)));
  }
  // Looks once more, since the stop may have come during the last slice or the wait may have been
  // zero.
  return stop == nullptr || !stop->load();
}

int64_t wholeSeconds(Clock::duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // Rounds up, so that a caller who waits the reported time is not early: 1 ms gives 1 s, 1000 ms
  // give 1 s and 1001 ms give 2 s.
  return (ms + 999) / 1000;
}

// The seconds also travel as the error's number, so a caller need not read them from the text; the
// cap makes them fit an int.
base::Error rateLimited(std::string_view why, int64_t seconds) {
  return base::Error(fmt::format("the mod library's rate limit is reached ({}); next request in "
                                 "{} s",
                                 why, seconds),
                     kErrRateLimited, static_cast<int>(std::min<int64_t>(seconds, 1000000000)));
}

base::Error invalid(std::string text) {
  return base::Error(std::move(text), kErrInvalidRequest);
}

// Accepts lower-case digits only, so the text has to go through lowerCase first.
bool isHexDigest(std::string_view text, size_t length) {
  return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A JSON array of texts, as a query value.
std::string jsonListValue(const std::vector<std::string>& items) {
  // The list ["a","b"] becomes %5B%22a%22%2C%22b%22%5D.
  return encodeQueryValue(base::toJsonText(base::Json(items)));
}

// The address part for an id or slug, checked first.
base::Result<std::string> projectRef(std::string_view idOrSlug) {
  // The callers that build a path put the result into it without encoding, so this check decides
  // what may appear there.
  if (!isLibraryId(idOrSlug) && !isLibrarySlug(idOrSlug)) {
    return invalid("not a project id or slug: \"" + base::clipText(idOrSlug, 80) + "\"");
  }
  return std::string(idOrSlug);
}

}  // namespace

// This side's count: the send times of the last window, and a time before which the library
// said it takes nothing more.
struct Client::Gate {
  // Guards all the fields below; requestCount takes it as well.
  std::mutex mutex;
  // Oldest first: times are read and appended under the lock, which lets acquire drop expired ones
  // from the front.
  std::deque<Clock::time_point> sent;
  // The default is the clock's epoch, which blocks nothing.
  Clock::time_point blockedUntil{};
  // Turns granted since the gate was made; unlike `sent`, it does not shrink as the window moves
  // on.
  int64_t count = 0;

  // Returns when one more request may go (and counts it), or fails when the wait would be
  // longer than the client waits.
  base::Status acquire(const ClientOptions& o) {
    // Each round decides anew, because during a sleep another thread may have taken the free turn
    // or blockFor may have moved the time.
    while (true) {
      Clock::duration wait{};
      {
        std::lock_guard lock(mutex);
        const Clock::time_point now = Clock::now();
        while (!sent.empty() && sent.front() + o.window <= now) sent.pop_front();
        Clock::time_point until = blockedUntil;
        // At least 1: a limit of 0 would index past the end of `sent` below, and a negative one
        // would turn into a huge unsigned number.
        const size_t limit = static_cast<size_t>(std::max(o.requestsPerWindow, 1));
        // Finds the send that must leave the window before a turn is free. With limit 3 and sends
        // at 0, 1 and 2 s in a 60 s window, that is sent[0], so the next may go at 60 s. With five
        // sends and the same limit it is sent[2], after which two remain.
        if (sent.size() >= limit) until = std::max(until, sent[sent.size() - limit] + o.window);
        if (until <= now) {
          // The turn is counted when granted, before the request goes out, so a request that then
          // fails on the network uses one up as well.
          sent.push_back(now);
          ++count;
          return {};
        }
        wait = until - now;
        // Compares what is still left to wait, in every round. A caller already waiting can
        // therefore fail here when another thread's answer extends the block.
        if (wait > o.longestWait) return rateLimited("counted here", wholeSeconds(wait));
      }
      // Runs after the lock is released, so other threads can take turns, read the count or set a
      // block meanwhile. The 100 ms limit is how soon a changed state is seen.
      if (!pause(std::min<Clock::duration>(wait, std::chrono::milliseconds(100)), o.stop)) {
        return base::Error("the mod library request was stopped", base::kErrAborted);
      }
    }
  }

  void blockFor(Clock::duration d) {
    std::lock_guard lock(mutex);
    // A block can only be extended: an answer that names a shorter wait does not reopen the gate
    // early.
    blockedUntil = std::max(blockedUntil, Clock::now() + d);
  }
};

std::string libraryUserAgent(std::string_view launcherVersion, std::string_view webSiteBaseUrl) {
  return fmt::format("VelmorLauncher/{} (+{})", launcherVersion, webSiteBaseUrl);
}

std::vector<std::string> parseFileHosts(std::string_view list) {
  std::vector<std::string> hosts;
  size_t start = 0;
  // The bound includes the end, so a trailing comma gives one last empty item, which is skipped: "
  // A, ,b," yields "a" and "b". An empty list yields no hosts.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string_view item =
        list.substr(start, comma == std::string_view::npos ? list.npos : comma - start);
    while (!item.empty() && std::isspace(static_cast<unsigned char>(item.front()))) {
      item.remove_prefix(1);
    }
    while (!item.empty() && std::isspace(static_cast<unsigned char>(item.back()))) {
      item.remove_suffix(1);
    }
    if (!item.empty()) hosts.push_back(lowerCase(std::string(item)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return hosts;
}

ClientOptions clientOptionsFor(const base::Deployment& deployment,
                               std::string_view launcherVersion) {
  ClientOptions o;
  o.baseUrl = deployment.ModLibraryBaseUrl;
  o.userAgent = libraryUserAgent(launcherVersion, deployment.WebSiteBaseUrl);
  return o;
}

std::string encodeQueryValue(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  // Works on bytes, so each byte of a UTF-8 character is escaped by itself: "é" becomes %C3%A9 and
  // a space %20. The unsigned type keeps c >> 4 within 0 to 15, the range of the digit table.
  for (unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

// Trailing slashes are removed because the paths handed to send begin with one.
Client::Client(ClientOptions options)
    : options_(std::move(options)), gate_(std::make_shared<Gate>()) {
  while (!options_.baseUrl.empty() && options_.baseUrl.back() == '/') options_.baseUrl.pop_back();
}

int64_t Client::requestCount() const {
  std::lock_guard lock(gate_->mutex);
  return gate_->count;
}

// `body` alone decides the kind of request: null sends a GET, anything else a POST with JSON.
// `method` has to agree with it, since it names the request in errors and is passed to
// CheckResponse.
base::Result<std::string> Client::send(const std::string& method, const std::string& pathAndQuery,
                                       const std::string* body) const {
  const std::string url = options_.baseUrl + pathAndQuery;
  base::RequestOptions request;
  request.connectTimeout = options_.connectTimeout;
  request.firstByteTimeout = options_.firstByteTimeout;
  request.totalTimeout = options_.totalTimeout;
  request.maxBodyBytes = options_.maxDocumentBytes;
  request.httpsRedirectsOnly = options_.baseUrl.starts_with("https:");
  request.stop = options_.stop;
  request.headers = {{"User-Agent", options_.userAgent}, {"Accept", "application/json"}};

  // At most two rounds: only a 429 on the first attempt leads to another, and a network error is
  // returned at once. The retry asks the gate again and so counts as a request of its own.
  for (int attempt = 0;; ++attempt) {
    if (base::Status st = gate_->acquire(options_); !st) return st.error();
    auto response = body == nullptr
                        ? base::defaultHttpClient().get(url, request)
                        : base::defaultHttpClient().post(url, *body, "application/json", request);
    if (!response) return base::wrap(method + " " + base::clipText(url, 200), response.error());

    auto remaining = headerCount(*response, "X-Ratelimit-Remaining");
    auto reset = headerCount(*response, "X-Ratelimit-Reset");
    // An answer that succeeds but uses up the allowance already closes the gate, so the next call
    // waits here and does not run into a 429.
    if (remaining && *remaining == 0 && reset) gate_->blockFor(std::chrono::seconds(*reset));

    if (response->status == 429) {
      // Nothing more goes before the time the library named, whether this call waits for it
      // or fails now.
      auto wait = askedWait(*response);
      if (wait) gate_->blockFor(*wait);
      // There is no sleep at this point: blockFor has set the time, and acquire waits for it at
      // the top of the loop. A longer wait, a second 429 or an answer without a usable time ends
      // the call.
      if (attempt == 0 && wait && *wait <= options_.longestWait) continue;
      // The error reports 0 seconds when the library named no time.
      return rateLimited("429", wait ? wait->count() : 0);
    }
    // Comes after the 429 branch, so that a rate limit keeps its own error kind and its wait.
    if (base::Status st = network::CheckResponse(*response, method); !st) return st.error();
    return std::move(response->body);
  }
}

base::Result<std::string> Client::getDocument(const std::string& pathAndQuery) const {
  return send("GET", pathAndQuery, nullptr);
}

base::Result<std::string> Client::postDocument(const std::string& path,
                                               const base::Json& body) const {
  // A named local, because send receives only a pointer and may post the text twice.
  const std::string text = base::toJsonText(body);
  return send("POST", path, &text);
}

base::Result<SearchResults> Client::search(const SearchQuery& query) const {
  std::string text = query.text;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  size_t lead = 0;
  while (lead < text.size() && std::isspace(static_cast<unsigned char>(text[lead]))) ++lead;
  text.erase(0, lead);
  // Applies to the trimmed text and counts bytes, not characters: an "é" in UTF-8 takes two.
  if (text.size() > kMaxSearchText) return invalid("search text longer than 200 bytes");
  if (query.offset < 0 || query.offset > 100000) return invalid("search offset out of range");
  if (query.limit < 1 || query.limit > 100) return invalid("search limit out of range");

  // Outer list AND, inner lists OR.
  base::Json facets = base::Json::array();
  // Each text becomes an inner list of one, so all conditions must hold together. For a mod and
  // game version 1.21 the list holds ["versions:1.21"] and ["categories:fabric"] besides the type;
  // kinds other than mod and shader get no category.
  facets.push_back({"project_type:" + std::string(projectTypeName(query.kind))});
  facets.push_back({"versions:" + query.gameVersion});
  if (query.kind == ProjectKind::kMod) facets.push_back({"categories:fabric"});
  if (query.kind == ProjectKind::kShader) facets.push_back({"categories:iris"});

  std::string path = "/search?";
  if (!text.empty()) path += "query=" + encodeQueryValue(text) + "&";
  path += "facets=" + encodeQueryValue(base::toJsonText(facets));
  // Without a search text there is nothing to rank by relevance, so the results are ordered by
  // downloads.
  path += text.empty() ? "&index=downloads" : "&index=relevance";
  path += "&offset=" + std::to_string(query.offset) + "&limit=" + std::to_string(query.limit);

  auto body = getDocument(path);
  if (!body) return base::wrap("search the mod library", body.error());
  auto results = decodeSearchResults(*body);
  if (!results) return base::wrap("read the mod library's search results", results.error());
  return results;
}

base::Result<Project> Client::project(std::string_view idOrSlug) const {
  auto ref = projectRef(idOrSlug);
  if (!ref) return ref.error();
  auto body = getDocument("/project/" + *ref);
  if (!body) return base::wrap("look up project " + *ref, body.error());
  auto project = decodeProject(*body);
  if (!project) return base::wrap("read project " + *ref, project.error());
  return project;
}

base::Result<std::vector<Version>> Client::projectVersions(
    std::string_view idOrSlug, const std::vector<std::string>& loaders,
    const std::vector<std::string>& gameVersions) const {
  auto ref = projectRef(idOrSlug);
  if (!ref) return ref.error();
  std::string path = "/project/" + *ref + "/version";
  char sep = '?';
  // An empty list leaves its filter out of the address, so it means no restriction and not "none".
  if (!loaders.empty()) {
    // The literal is wrapped in std::string because adding a char to a bare literal would move a
    // pointer and not join texts. `sep` changes only once a parameter is written, so game versions
    // alone still start with "?".
    path += sep + std::string("loaders=") + jsonListValue(loaders);
    sep = '&';
  }
  if (!gameVersions.empty())
    path += sep + std::string("game_versions=") + jsonListValue(gameVersions);
  auto body = getDocument(path);
  if (!body) return base::wrap("list the versions of project " + *ref, body.error());
  auto versions = decodeVersions(*body);
  if (!versions) return base::wrap("read the versions of project " + *ref, versions.error());
  return versions;
}

base::Result<Version> Client::version(std::string_view id) const {
  // Slugs are not accepted here, unlike for projects.
  if (!isLibraryId(id)) return invalid("not a version id: \"" + base::clipText(id, 80) + "\"");
  auto body = getDocument("/version/" + std::string(id));
  if (!body) return base::wrap("look up version " + std::string(id), body.error());
  auto version = decodeVersion(*body);
  if (!version) return base::wrap("read version " + std::string(id), version.error());
  return version;
}

// The result is the library's answers joined batch by batch. It is not matched against `ids`, so
// callers should find a version by its own id and not by position.
base::Result<std::vector<Version>> Client::versions(const std::vector<std::string>& ids) const {
  std::vector<std::string> unique;
  std::set<std::string> seen;
  for (const std::string& id : ids) {
    if (!isLibraryId(id)) return invalid("not a version id: \"" + base::clipText(id, 80) + "\"");
    // Keeps the first occurrence of each id in the order given. All ids are checked before the
    // first request, so a bad one at the end costs no turn.
    if (seen.insert(id).second) unique.push_back(id);
  }
  std::vector<Version> out;
  // With batches of 100, 250 ids would go out as 0–99, 100–199 and 200–249; the min() keeps the
  // last batch from running past the end. No ids means no request and an empty result.
  for (size_t i = 0; i < unique.size(); i += kIdsPerRequest) {
    std::vector<std::string> batch(
        unique.begin() + static_cast<std::ptrdiff_t>(i),
        unique.begin() + static_cast<std::ptrdiff_t>(std::min(unique.size(), i + kIdsPerRequest)));
    auto body = getDocument("/versions?ids=" + jsonListValue(batch));
    if (!body) return base::wrap("look up versions", body.error());
    auto versions = decodeVersions(*body);
    if (!versions) return base::wrap("read versions", versions.error());
    for (Version& v : *versions) out.push_back(std::move(v));
  }
  return out;
}

base::Result<std::vector<Project>> Client::projects(
    const std::vector<std::string>& idsOrSlugs) const {
  std::vector<std::string> unique;
  std::set<std::string> seen;
  for (const std::string& ref : idsOrSlugs) {
    if (auto checked = projectRef(ref); !checked) return checked.error();
    // Compared as text, so the id and the slug of one project stay two separate entries in the
    // request.
    if (seen.insert(ref).second) unique.push_back(ref);
  }
  std::vector<Project> out;
  for (size_t i = 0; i < unique.size(); i += kIdsPerRequest) {
    std::vector<std::string> batch(
        unique.begin() + static_cast<std::ptrdiff_t>(i),
        unique.begin() + static_cast<std::ptrdiff_t>(std::min(unique.size(), i + kIdsPerRequest)));
    auto body = getDocument("/projects?ids=" + jsonListValue(batch));
    if (!body) return base::wrap("look up projects", body.error());
    auto projects = decodeProjects(*body);
    if (!projects) return base::wrap("read projects", projects.error());
    for (Project& p : *projects) out.push_back(std::move(p));
  }
  return out;
}

base::Result<std::map<std::string, Version>> Client::versionsFromHashes(
    const std::vector<std::string>& hashes, HashKind kind) const {
  // A hex digit holds 4 bits: SHA-1 has 160 bits and so 40 digits, SHA-512 has 512 bits and so
  // 128.
  const size_t length = kind == HashKind::kSha1 ? 40 : 128;
  std::vector<std::string> unique;
  std::set<std::string> seen;
  for (const std::string& hash : hashes) {
    // Lowered before the check and the duplicate test, so the same digest in upper and lower case
    // is asked for once. The result is keyed in lower case too, and a caller holding upper-case
    // digests must convert them before looking one up.
    std::string lower = lowerCase(hash);
    if (!isHexDigest(lower, length)) {
      return invalid("not a " + std::to_string(length) + "-digit hex digest: \"" +
                     base::clipText(hash, 140) + "\"");
    }
    if (seen.insert(lower).second) unique.push_back(lower);
  }
  std::map<std::string, Version> out;
  for (size_t i = 0; i < unique.size(); i += kHashesPerRequest) {
    std::vector<std::string> batch(unique.begin() + static_cast<std::ptrdiff_t>(i),
                                   unique.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                        unique.size(), i + kHashesPerRequest)));
    base::Json request = {{"hashes", batch},
                          {"algorithm", kind == HashKind::kSha1 ? "sha1" : "sha512"}};
    auto body = postDocument("/version_files", request);
    if (!body) return base::wrap("identify files", body.error());
    auto found = decodeVersionsByHash(*body);
    if (!found) return base::wrap("read identified files", found.error());
    for (auto& [hash, version] : *found) {
      // Only answers to what was asked.
      std::string key = lowerCase(hash);
      // `seen` holds the digests of all batches, not just the current one. A digest without an
      // answer is absent from the map, and if one is answered twice the later answer stays.
      if (seen.count(key) != 0) out.insert_or_assign(key, std::move(version));
    }
  }
  return out;
}

}  // namespace velmor::meta::modrinth
