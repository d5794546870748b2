/*
 * Turns the page's sign-in, statistics and news calls into HTTP requests to the account service,
 * and the JSON replies into result maps. Each request method copies the current time limits,
 * sends, decodes the body into a typed record and builds its map from that record, so a failed
 * request or an unreadable body becomes a fixed fallback map or list. Login and TokenAuth also set
 * the session token, which shares one mutex with the time limits. The decoders are free functions
 * without state and need neither an Auth object nor a network.
 */
#include "backend/accounts/auth.h"

#include "base/json_fields.h"

namespace velmor::backend {
namespace {

using base::Json;
using base::OrderedJson;

// A missing key or an explicit null leaves `out` untouched, so the record's default stands.
// Integers and fractions are both taken: 5 gives 5.0, while the string "5" throws.
void readNumber(const Json& object, std::string_view key, double& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return;
  if (!it->is_number()) {
    throw base::JsonDecodeError(
        fmt::format("cannot decode {} into \"{}\" of type float64", it->type_name(), key));
  }
  out = it->get<double>();
}

// The reply as a JSON object. Parser messages quote the text they stopped at, which may be
// anything the service sent, so only the position is kept.
base::Result<Json> parseObject(std::string_view body, std::string_view what) {
  Json value;
  try {
    value = Json::parse(body);
  } catch (const Json::parse_error& e) {
    return base::Error(fmt::format("decode {}: invalid JSON at byte {}", what, e.byte));
  } catch (const Json::exception& e) {
    // Reached for library exceptions that carry no byte offset. The parse_error handler has to
    // stay first, because parse_error derives from this type.
    return base::Error(fmt::format("decode {}: invalid JSON", what));
  }
  // Texts such as `[]`, `null` or `3` are valid JSON and parse without an exception, so the type
  // is checked before any field is looked up.
  if (!value.is_object()) {
    return base::Error(
        fmt::format("decode {}: expected an object, got {}", what, value.type_name()));
  }
  return value;
}

// Common path of the object decoders: parse, then let `fill` copy fields into a
// default-constructed T. The record is returned only after `fill` has finished, so a wrong type in
// the last field discards the fields already read instead of giving half a record.
template <class T, class Fill>
base::Result<T> decodeObject(std::string_view body, std::string_view what, Fill fill) {
  auto object = parseObject(body, what);
  if (!object) return object.error();
  T out;
  try {
    fill(*object, out);
  } catch (const Json::exception& e) {
    return base::Error(fmt::format("decode {}: {}", what, e.what()));
  }
  return out;
}

}  // namespace

// OrderedJson keeps insertion order; a plain Json would sort the keys and put "captchaToken"
// first.
OrderedJson encodeLoginRequest(const LoginRequest& request) {
  return OrderedJson{{"username", request.Username},
                     {"password", request.Password},
                     {"captchaToken", request.CaptchaToken}};
}

// The doubled braces make an object with one key. With a single pair, the list would become an
// array of two strings.
OrderedJson encodeTokenAuthRequest(const TokenAuthRequest& request) {
  return OrderedJson{{"token", request.Token}};
}

// Absent fields keep their defaults, so a reply of `{}` decodes without an error and reads as a
// refused sign-in with an empty token.
base::Result<LoginResponse> decodeLoginResponse(std::string_view body) {
  return decodeObject<LoginResponse>(body, "login response", [](const Json& o, LoginResponse& r) {
    base::readField(o, "success", r.Success);
    base::readField(o, "message", r.Message);
    base::readField(o, "token", r.Token);
    base::readField(o, "rank", r.Rank);
    readNumber(o, "credit", r.Credit);
  });
}

base::Result<TokenAuthReply> decodeTokenAuthReply(std::string_view body) {
  return decodeObject<TokenAuthReply>(body, "token auth reply",
                                      [](const Json& o, TokenAuthReply& r) {
                                        base::readField(o, "valid", r.Valid);
                                        base::readField(o, "username", r.Username);
                                        base::readField(o, "password", r.Password);
                                        base::readField(o, "rank", r.Rank);
                                        readNumber(o, "credit", r.Credit);
                                        base::readField(o, "message", r.Message);
                                      });
}

base::Result<StatsReply> decodeStatsReply(std::string_view body) {
  return decodeObject<StatsReply>(body, "stats", [](const Json& o, StatsReply& r) {
    base::readField(o, "totalRegistered", r.TotalRegistered);
    base::readField(o, "onlinePlayers", r.OnlinePlayers);
  });
}

// Parses on its own because parseObject refuses arrays. Decoding is all or nothing: if the second
// of three items has a text where its id belongs, the result is an error, not the two good items.
base::Result<std::vector<NewsItem>> decodeNews(std::string_view body) {
  Json value;
  try {
    value = Json::parse(body);
  } catch (const Json::exception& e) {
    return base::Error("decode news: invalid JSON");
  }
  if (!value.is_array()) {
    return base::Error(fmt::format("decode news: expected an array, got {}", value.type_name()));
  }
  std::vector<NewsItem> items;
  items.reserve(value.size());
  try {
    for (const Json& o : value) {
      base::requireObject(o, "news item");
      NewsItem item;
      base::readField(o, "id", item.ID);
      base::readField(o, "title", item.Title);
      base::readField(o, "slug", item.Slug);
      base::readField(o, "content", item.Content);
      base::readField(o, "imageUrl", item.ImageURL);
      base::readField(o, "createdAt", item.CreatedAt);
      items.push_back(std::move(item));
    }
  } catch (const Json::exception& e) {
    return base::Error(fmt::format("decode news: {}", e.what()));
  }
  return items;
}

void Auth::Startup(ShellContext ctx) {
  std::lock_guard lock(mutex_);
  ctx_ = ctx;
}

// Both limits change under one lock, so a request starting meanwhile gets either the old pair or
// the new one. Requests already sent keep the options they copied.
void Auth::setRequestLimits(std::chrono::milliseconds connect, std::chrono::milliseconds total) {
  std::lock_guard lock(mutex_);
  connectTimeout_ = connect;
  totalTimeout_ = total;
}

// The lock covers only the copying and is free again before the request is sent, so a slow service
// does not block sessionToken() or setSessionToken(). Callers must not hold mutex_ here:
// std::mutex cannot be locked twice by the same thread.
base::RequestOptions Auth::requestOptions() const {
  std::lock_guard lock(mutex_);
  base::RequestOptions options;
  options.connectTimeout = connectTimeout_;
  options.totalTimeout = totalTimeout_;
  return options;
}

// The status code is not looked at: a reply counts by what its body decodes to.
Json Auth::Login(const std::string& username, const std::string& password) {
  // The braces fill LoginRequest by position. All its fields are strings, so reordering them in
  // the struct would still compile but send the values under the wrong keys.
  const std::string body = base::toJsonText(encodeLoginRequest({username, password, ""}));
  auto response = base::defaultHttpClient().post(deployment_.ServerApiBaseUrl + "/login", body,
                                                 "application/json", requestOptions());
  // Neither a failed request nor an unreadable body reaches setSessionToken, so both leave an
  // earlier session token in place.
  if (!response) return Json{{"success", false}, {"message", "Failed to connect to server"}};
  auto reply = decodeLoginResponse(response->body);
  if (!reply) return Json{{"success", false}, {"message", "Failed to parse server response"}};
  // The reply's token replaces the kept one even on a refusal: a refused sign-in ends the
  // session that was there.
  setSessionToken(reply->Token);
  return Json{{"success", reply->Success},
              {"message", reply->Message},
              {"token", reply->Token},
              {"rank", reply->Rank},
              {"credit", reply->Credit}};
}

Json Auth::TokenAuth(const std::string& token) {
  const std::string body = base::toJsonText(encodeTokenAuthRequest({token}));
  auto response = base::defaultHttpClient().post(deployment_.ServerApiBaseUrl + "/tokenAuth", body,
                                                 "application/json", requestOptions());
  if (!response) return Json{{"success", false}, {"message", "Failed to connect to server"}};
  auto reply = decodeTokenAuthReply(response->body);
  if (!reply) {
    return Json{
        {"success", false}, {"valid", false}, {"message", "Failed to parse server response"}};
  }
  // The token kept is the one passed in, since the reply record has none. Unlike in Login, a
  // refusal leaves the earlier session token alone.
  if (reply->Valid) setSessionToken(token);
  return Json{{"success", reply->Valid},     {"valid", reply->Valid}, {"username", reply->Username},
              {"password", reply->Password}, {"rank", reply->Rank},   {"credit", reply->Credit},
              {"message", reply->Message}};
}

Json Auth::GetStats() {
  auto response =
      base::defaultHttpClient().get(deployment_.ServerApiBaseUrl + "/stats", requestOptions());
  // A failed request is wrapped in the same result type as a failed decode, so the single check
  // below handles both.
  auto reply =
      response ? decodeStatsReply(response->body) : base::Result<StatsReply>(response.error());
  // Zero counts here are placeholders. Only "success" tells them from a service that really
  // reports 0 players, which comes back with true.
  if (!reply) return Json{{"success", false}, {"totalRegistered", 0}, {"onlinePlayers", 0}};
  return Json{{"success", true},
              {"totalRegistered", reply->TotalRegistered},
              {"onlinePlayers", reply->OnlinePlayers}};
}

Json Auth::GetNews() {
  // Starts as an explicit array because a default Json is null, and the page would get null
  // whenever nothing is appended. An empty list therefore stands for no news, a failed request and
  // an unreadable reply alike.
  Json list = Json::array();
  auto response =
      base::defaultHttpClient().get(deployment_.ServerApiBaseUrl + "/news", requestOptions());
  if (!response) return list;
  auto items = decodeNews(response->body);
  if (!items) return list;
  for (const NewsItem& item : *items) {
    list.push_back(Json{{"id", item.ID},
                        {"title", item.Title},
                        {"slug", item.Slug},
                        {"content", item.Content},
                        {"imageUrl", item.ImageURL},
                        {"createdAt", item.CreatedAt}});
  }
  return list;
}

// Signing out is the page's business (it forgets the saved sign-in); the kept token stays
// until the next sign-in replaces it.
Json Auth::Logout() {
  return Json{{"success", true}, {"message", "Logged out successfully"}};
}

}  // namespace velmor::backend
