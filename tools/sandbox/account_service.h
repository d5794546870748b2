// The dynamic part of the community's account service: sign-in, token sign-in, skin and
// cape uploads, uploaded skins and head images. Replies are the JSON a real service gives,
// refusals included; nothing a client sends can make it fail.
#pragma once

#include <httplib.h>

#include <map>
#include <mutex>
#include <string>

#include "tools/sandbox/accounts.h"
#include "tools/sandbox/content.h"

namespace velmor::sandbox {

class AccountService {
 public:
  explicit AccountService(const Content& content) : content_(content) {}

  // Adds the service's routes; call before the catch-all route of the static content.
  void addRoutes(httplib::Server& server);

  SessionStore& sessions() { return sessions_; }

 private:
  void login(const httplib::Request& req, httplib::Response& res);
  void tokenAuth(const httplib::Request& req, httplib::Response& res);
  void uploadSkin(const httplib::Request& req, httplib::Response& res);
  void uploadCape(const httplib::Request& req, httplib::Response& res);
  void skin(const httplib::Request& req, httplib::Response& res);
  void head(const httplib::Request& req, httplib::Response& res);

  // The account of the form's "token" field; answers the refusal itself when there is none.
  std::optional<Account> uploader(const httplib::Request& req, httplib::Response& res);

  const Content& content_;
  SessionStore sessions_;
  std::mutex uploadsMutex_;
  std::map<std::string, std::string> skins_;  // lower-case user name → PNG
  std::map<std::string, std::string> capes_;
};

// Largest upload the service accepts, as the launcher's own limit.
inline constexpr size_t kMaxUploadBytes = 20 * 1024 * 1024;

}  // namespace velmor::sandbox
