/*
 * Answers the HTTP requests for sign-in, session checks, skin and cape uploads, and skin and head
 * images. addRoutes binds each URL to a handler that checks its input step by step and sends a
 * refusal at the first failed check, so the success reply comes last. login opens a session whose
 * token then authorises tokenAuth and both uploads, so a client has to sign in first. Uploads sit
 * in two in-memory maps keyed by lower-case user name and share one mutex. skin reads back what
 * uploadSkin stored, while head works from the name alone.
 */
#include "tools/sandbox/account_service.h"

#include <algorithm>
#include <cctype>

#include "base/json.h"
#include "tools/sandbox/png_image.h"

namespace velmor::sandbox {

namespace {

using OJ = base::OrderedJson;

void reply(httplib::Response& res, int status, const OJ& body) {
  res.status = status;
  res.set_content(base::toJsonText(body), "application/json");
}

// The refusal shape of login and the uploads. tokenAuth reports "valid" instead of "success", so
// it builds its own replies.
void refuse(httplib::Response& res, int status, const std::string& message) {
  reply(res, status, OJ{{"success", false}, {"message", message}});
}

// A text member of a JSON object; empty when absent or not text.
std::string textField(const base::Json& object, const char* key) {
  // The type check comes before get, so a number or null under this key reads as empty and callers
  // treat it as missing instead of meeting an exception.
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// A multipart part's content; empty when absent.
std::string part(const httplib::Request& req, const char* name) {
  // Callers can't tell an absent part from an empty one; both lead to the same refusal or default.
  return req.has_file(name) ? req.get_file_value(name).content : "";
}

std::string lower(std::string text) {
  // The unsigned char parameter keeps bytes above 127 from reaching std::tolower as negative
  // values, which would be undefined behaviour.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Player names as the game allows them.
bool validPlayerName(const std::string& name) {
  if (name.empty() || name.size() > 16) return false;
  return std::all_of(name.begin(), name.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0 || c == '_'; });
}

// The width must be a power of two from 64 to 2048, and the height equal to it or half of it:
// 64x32 and 128x128 pass, 96x96 doesn't.
bool acceptedSkinSize(uint32_t w, uint32_t h) {
  for (uint32_t side = 64; side <= 2048; side *= 2) {
    if (w == side && (h == side || h * 2 == side)) return true;
  }
  return false;
}

// Looser than the skin rule: any multiple of 64 will do as width, so 192x96 passes here although a
// skin of that size is refused.
bool acceptedCapeSize(uint32_t w, uint32_t h) {
  return w >= 64 && w <= 2048 && w % 64 == 0 && (h == w || h * 2 == w);
}

}  // namespace

void AccountService::addRoutes(httplib::Server& server) {
  using httplib::Request;
  using httplib::Response;
  // The handlers capture this, so the service must outlive the server's use of these routes.
  server.Post("/login", [this](const Request& req, Response& res) { login(req, res); });
  server.Post("/tokenAuth", [this](const Request& req, Response& res) { tokenAuth(req, res); });
  server.Post("/skins/upload", [this](const Request& req, Response& res) { uploadSkin(req, res); });
  server.Post("/cosmetics/upload",
              [this](const Request& req, Response& res) { uploadCape(req, res); });
  server.Get(R"(/skins/head/([^/]+))",
             [this](const Request& req, Response& res) { head(req, res); });
  // The captured name can't contain a slash, so this pattern never matches a /skins/head/ path and
  // the order of the two routes doesn't matter.
  server.Get(R"(/skins/([^/]+)\.png)",
             [this](const Request& req, Response& res) { skin(req, res); });
}

void AccountService::login(const httplib::Request& req, httplib::Response& res) {
  auto body = base::parseJson(req.body);
  // textField looks members up by key, so arrays and bare values are turned away here first.
  if (!body || !body->is_object()) return refuse(res, 400, "Geçersiz istek");
  const std::string username = textField(*body, "username");
  const std::string password = textField(*body, "password");
  if (username.empty() || password.empty()) {
    return refuse(res, 400, "Kullanıcı adı ve şifre gereklidir");
  }
  std::optional<Account> account = sessions_.authenticate(username, password);
  // An unknown user and a wrong password both come back as nullopt, so the client gets one message
  // for either.
  if (!account) return refuse(res, 401, "Kullanıcı adı veya şifre hatalı");
  // Each successful sign-in opens a new session; tokens issued earlier to the same account stay
  // valid.
  reply(res, 200,
        OJ{{"success", true},
           {"message", "Giriş başarılı"},
           {"token", sessions_.open(*account)},
           {"rank", account->rank},
           {"credit", account->credit}});
}

void AccountService::tokenAuth(const httplib::Request& req, httplib::Response& res) {
  auto body = base::parseJson(req.body);
  if (!body || !body->is_object()) {
    return reply(res, 400, OJ{{"valid", false}, {"message", "Geçersiz istek"}});
  }
  const std::string token = textField(*body, "token");
  if (token.empty()) return reply(res, 400, OJ{{"valid", false}, {"message", "Token gereklidir"}});
  std::optional<Account> account = sessions_.find(token);
  if (!account) {
    return reply(res, 401, OJ{{"valid", false}, {"message", "Oturum geçersiz veya süresi dolmuş"}});
  }
  // The credential handed to the game is the live session token, never the account's
  // password: a service must not give a password back in clear.
  reply(res, 200,
        OJ{{"valid", true},
           {"username", account->username},
           {"password", token},
           {"rank", account->rank},
           {"credit", account->credit},
           {"message", "Oturum geçerli"}});
}

// On nullopt the refusal is already written to res, so the caller must return without replying
// again.
std::optional<Account> AccountService::uploader(const httplib::Request& req,
                                                httplib::Response& res) {
  // The token travels as a form part, so the request has to be multipart before it can be looked
  // up.
  if (!req.is_multipart_form_data()) {
    refuse(res, 400, "Geçersiz istek: multipart form bekleniyor");
    return std::nullopt;
  }
  const std::string token = part(req, "token");
  if (token.empty()) {
    refuse(res, 401, "Oturum açmanız gerekiyor");
    return std::nullopt;
  }
  std::optional<Account> account = sessions_.find(token);
  if (!account) refuse(res, 401, "Oturum geçersiz veya süresi dolmuş");
  return account;
}

void AccountService::uploadSkin(const httplib::Request& req, httplib::Response& res) {
  std::optional<Account> account = uploader(req, res);
  if (!account) return;
  const std::string file = part(req, "skin");
  if (file.empty()) return refuse(res, 400, "Skin dosyası bulunamadı");
  // Checked before the PNG is parsed. A file of exactly kMaxUploadBytes still passes.
  if (file.size() > kMaxUploadBytes) return refuse(res, 413, "Dosya çok büyük (Max 20MB)");
  uint32_t width = 0;
  uint32_t height = 0;
  // The size comes from the file itself; the later checks use these values, not what the client
  // declares.
  if (!pngSize(file, width, height)) return refuse(res, 400, "Geçersiz PNG dosyası");
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string declaredWidth = part(req, "width");
  const std::string declaredHeight = part(req, "height");
  // The declared sizes are optional, but one that is present must match as text: "064" is refused
  // for a width of 64.
  if ((!declaredWidth.empty() && declaredWidth != std::to_string(width)) ||
      (!declaredHeight.empty() && declaredHeight != std::to_string(height))) {
    return refuse(res, 400, "Bildirilen boyut dosyayla uyuşmuyor: " + size);
  }
  if (!acceptedSkinSize(width, height)) {
    return refuse(res, 400, "Geçersiz skin boyutu: " + size + ". Kare veya 2:1 oran desteklenir.");
  }
  // A width of 64 is open to every account; from 128 up the rank decides.
  if (width > 64 && !mayUploadHdSkin(*account)) {
    return refuse(res, 403, "HD skinler için VelVIP gerekir.");
  }
  {
    // The server may run handlers on several threads, so the map is changed under the lock. A new
    // upload replaces the user's previous skin.
    std::lock_guard lock(uploadsMutex_);
    skins_[lower(account->username)] = file;
  }
  // The URL keeps the user name's own letter case; skin lower-cases it again before the lookup, so
  // both reach the same entry.
  reply(res, 200,
        OJ{{"success", true},
           {"message", "Skin başarıyla yüklendi!"},
           {"skinUrl", content_.url("/skins/" + account->username + ".png")}});
}

// Same order of checks as uploadSkin, but without declared sizes or a rank requirement.
void AccountService::uploadCape(const httplib::Request& req, httplib::Response& res) {
  std::optional<Account> account = uploader(req, res);
  if (!account) return;
  const std::string file = part(req, "cape");
  if (file.empty()) return refuse(res, 400, "Pelerin dosyası bulunamadı");
  if (file.size() > kMaxUploadBytes) return refuse(res, 413, "Dosya çok büyük (Max 20MB)");
  uint32_t width = 0;
  uint32_t height = 0;
  if (!pngSize(file, width, height)) return refuse(res, 400, "Geçersiz PNG dosyası");
  if (!acceptedCapeSize(width, height)) {
    return refuse(
        res, 400,
        "Geçersiz pelerin boyutu: " + std::to_string(width) + "x" + std::to_string(height));
  }
  {
    std::lock_guard lock(uploadsMutex_);
    capes_[lower(account->username)] = file;
  }
  reply(res, 200, OJ{{"success", true}, {"message", "Pelerin başarıyla yüklendi!"}});
}

void AccountService::skin(const httplib::Request& req, httplib::Response& res) {
  std::string body;
  {
    // The image is copied while the lock is held, so an upload that replaces the entry meanwhile
    // can't disturb the reply.
    std::lock_guard lock(uploadsMutex_);
    auto it = skins_.find(lower(req.matches[1].str()));
    if (it != skins_.end()) body = it->second;
  }
  // uploadSkin refuses empty files, so an empty body here means that no skin is stored.
  if (body.empty()) {
    res.status = 404;
    res.set_content("404 page not found", "text/plain");
    return;
  }
  res.set_content(body, kPngType);
}

void AccountService::head(const httplib::Request& req, httplib::Response& res) {
  const std::string name = req.matches[1].str();
  // The route accepts any text without a slash, so the name is checked before it reaches headPng.
  if (!validPlayerName(name)) {
    res.status = 404;
    res.set_content("404 page not found", "text/plain");
    return;
  }
  auto png = headPng(lower(name));
  if (!png) {
    res.status = 500;
    res.set_content(png.error().message(), "text/plain");
    return;
  }
  res.set_content(*png, kPngType);
}

}  // namespace velmor::sandbox
