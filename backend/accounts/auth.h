// The account object bound to the page beside App: sign-in, token sign-in, player counts
// and news from the community's account service, and the session token of the signed-in
// player (kept in memory only).
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "backend/core/ports.h"
#include "base/deployment.h"
#include "base/http.h"
#include "base/json.h"

namespace velmor::backend {

// Wire records of the account service. Requests are written with their keys in this order;
// replies are read leniently about missing and unknown keys, strictly about types.
struct LoginRequest {
  std::string Username;
  std::string Password;
  std::string CaptchaToken;  // always sent, always empty: the form has no captcha
};

struct LoginResponse {
  bool Success = false;
  std::string Message;
  std::string Token;
  std::string Rank;
  double Credit = 0;
};

struct TokenAuthRequest {
  std::string Token;
};

struct TokenAuthReply {
  bool Valid = false;
  std::string Username;
  std::string Password;
  std::string Rank;
  double Credit = 0;
  std::string Message;
};

struct StatsReply {
  int64_t TotalRegistered = 0;
  int64_t OnlinePlayers = 0;
};

struct NewsItem {
  int64_t ID = 0;
  std::string Title;
  std::string Slug;
  std::string Content;
  std::string ImageURL;
  std::string CreatedAt;
};

base::OrderedJson encodeLoginRequest(const LoginRequest& request);
base::OrderedJson encodeTokenAuthRequest(const TokenAuthRequest& request);
// The reply must be a JSON object (arrays and null are refused) with fields of the right
// types; the error names what did not fit.
base::Result<LoginResponse> decodeLoginResponse(std::string_view body);
base::Result<TokenAuthReply> decodeTokenAuthReply(std::string_view body);
base::Result<StatsReply> decodeStatsReply(std::string_view body);
base::Result<std::vector<NewsItem>> decodeNews(std::string_view body);

class Auth {
 public:
  explicit Auth(base::Deployment deployment) : deployment_(std::move(deployment)) {}

  // --- bound (auth.cpp). Failures come back in the result map, never as an error.
  base::Json Login(const std::string& username, const std::string& password);
  base::Json TokenAuth(const std::string& token);
  base::Json GetStats();
  base::Json GetNews();
  base::Json Logout();
  // Stores the shell's context; the shell never calls it in this program.
  void Startup(ShellContext ctx);

  std::string sessionToken() const {
    std::lock_guard lock(mutex_);
    return sessionToken_;
  }
  void setSessionToken(std::string token) {
    std::lock_guard lock(mutex_);
    sessionToken_ = std::move(token);
  }

  const base::Deployment& deployment() const { return deployment_; }

  // Limits of the four service requests: a service that accepts the connection and then
  // stays silent must not keep the page waiting for ever.
  static constexpr std::chrono::milliseconds kConnectTimeout{10'000};
  static constexpr std::chrono::milliseconds kTotalTimeout{30'000};
  // Tests shorten the limits.
  void setRequestLimits(std::chrono::milliseconds connect, std::chrono::milliseconds total);

 private:
  base::RequestOptions requestOptions() const;

  ShellContext ctx_;
  base::Deployment deployment_;
  mutable std::mutex mutex_;
  std::string sessionToken_;
  std::chrono::milliseconds connectTimeout_ = kConnectTimeout;
  std::chrono::milliseconds totalTimeout_ = kTotalTimeout;
};

}  // namespace velmor::backend
