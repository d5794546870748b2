// The saved sign-in: the session token of the last sign-in with "Beni Hatırla" ticked, in
// "remember_me.json" (owner-only), checked against the account service at start.
#include <cerrno>
#include <cstdio>

#include "backend/accounts/accounts.h"
#include "backend/accounts/auth.h"
#include "base/files.h"
#include "base/json_fields.h"

namespace velmor::backend {
namespace {

using base::Json;

constexpr const char* kRememberMeFile = "remember_me.json";

Json failure(const char* message) {
  return Json{{"success", false}, {"message", message}};
}

}  // namespace

// Only the token is stored; the user name shown after an automatic sign-in comes from the
// service's reply.
Json Accounts::SaveRememberMeToken(const std::string& token, const std::string& /*username*/) {
  const base::OrderedJson data{{"token", token}};
  if (!base::writeJsonFile(folders_.root / kRememberMeFile, data, -1, base::kPrivateFileMode)) {
    return failure("Failed to save remember me token");
  }
  return Json{{"success", true}, {"message", "Remember me token saved successfully"}};
}

Json Accounts::LoadRememberMeToken() {
  auto text = base::readFile(folders_.root / kRememberMeFile);
  if (!text) {
    if (text.error().is(base::kErrNotFound)) {
      // Only this failure carries "exists". Read and parse failures leave it out, and
      // CheckRememberMeToken passes that on as null.
      return Json{{"success", false}, {"message", "No remember me token found"}, {"exists", false}};
    }
    return failure("Failed to read remember me token");
  }
  // Stays empty when the file has no "token" key, and the load still reports success.
  std::string token;
  try {
    Json value = Json::parse(*text);
    base::requireObject(value, "remember me data");
    base::readField(value, "token", token);
  } catch (const Json::exception&) {
    return failure("Failed to parse remember me data");
  }
  return Json{
      {"success", true}, {"token", token}, {"message", "Remember me token loaded successfully"}};
}

Json Accounts::ClearRememberMeToken() {
  const auto path = folders_.root / kRememberMeFile;
  // A file that is already gone counts as cleared, so calling this twice succeeds both times.
  // errno is read straight after the call, before anything else can change it.
  if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
    return failure("Failed to clear remember me token");
  }
  return Json{{"success", true}, {"message", "Remember me token cleared successfully"}};
}

Json Accounts::CheckRememberMeToken() {
  Json loaded = LoadRememberMeToken();
  // Returns before the delete further down, so a file that could not be read or parsed stays on
  // disk.
  if (loaded["success"] != true) {
    auto exists = loaded.find("exists");
    return Json{{"success", false},
                {"message", loaded["message"]},
                {"exists", exists != loaded.end() ? *exists : Json(nullptr)}};
  }
  const std::string token = loaded["token"].get<std::string>();
  // A valid reply also makes the token the kept session token, so uploads work after an
  // automatic sign-in.
  Json checked = a != nullptr ? a->TokenAuth(token) : Json{{"success", false}};
  if (checked["success"] == true && checked["valid"] == true) {
    return Json{{"success", true},
                {"valid", true},
                {"username", checked["username"]},
                {"password", checked["password"]},
                {"rank", checked["rank"]},
                {"credit", checked["credit"]},
                {"token", token},
                {"message", "Auto-login successful"}};
  }
  (void)ClearRememberMeToken();
  // "exists" refers to the saved sign-in found when the check began, not to the file after the
  // clearing above.
  return Json{{"success", false}, {"message", "Remember me token is invalid"}, {"exists", true}};
}

}  // namespace velmor::backend
