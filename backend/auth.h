// The account object bound to the page beside App.
#pragma once

#include <mutex>
#include <string>

#include "backend/ports.h"
#include "base/deployment.h"

namespace velmor::backend {

class Auth {
 public:
  explicit Auth(base::Deployment deployment) : deployment_(std::move(deployment)) {}

  // Stores the shell's context; the shell never calls it in this program.
  void Startup(ShellContext ctx) { ctx_ = ctx; }

  std::string sessionToken() const {
    std::lock_guard lock(mutex_);
    return sessionToken_;
  }
  void setSessionToken(std::string token) {
    std::lock_guard lock(mutex_);
    sessionToken_ = std::move(token);
  }

  const base::Deployment& deployment() const { return deployment_; }

 private:
  ShellContext ctx_;
  base::Deployment deployment_;
  mutable std::mutex mutex_;
  std::string sessionToken_;
};

}  // namespace velmor::backend
