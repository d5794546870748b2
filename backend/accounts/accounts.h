// The player's account on this machine: the saved sign-in ("remember_me.json", checked
// against the account service through `Auth`) and the skin and cape upload, which sends
// the signed-in player's session token.
#pragma once

#include <string>

#include "backend/core/ports.h"
#include "base/deployment.h"
#include "base/json.h"
#include "internal/env/env.h"

namespace velmor::backend {

class Auth;

class Accounts {
 public:
  // `shell` picks the upload's file.
  Accounts(base::Deployment deployment, env::Folders folders, ShellPort& shell)
      : deployment_(std::move(deployment)), folders_(std::move(folders)), shell_(shell) {}

  // The account object created beside App; set once at start, before any call.
  Auth* auth() const { return a; }
  void setAuth(Auth* auth) { a = auth; }

  // --- saved sign-in (remember_me.cpp). Bound: result maps.
  base::Json SaveRememberMeToken(const std::string& token, const std::string& username);
  base::Json LoadRememberMeToken();
  base::Json ClearRememberMeToken();
  // Signs in again with the saved token; a saved sign-in that does not check out is deleted.
  base::Json CheckRememberMeToken();

  // --- skin and cape upload (cosmetics.cpp). Bound: the service's reply object, or a
  // result map with "success" false.
  base::Json UploadSkin();
  base::Json UploadCape();
  base::Json GetCurrentSkin();

 private:
  base::Deployment deployment_;
  env::Folders folders_;
  ShellPort& shell_;
  Auth* a = nullptr;
};

}  // namespace velmor::backend
