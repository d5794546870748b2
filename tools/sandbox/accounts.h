// The stand-in account service's demo accounts and its live sessions.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::sandbox {

struct Account {
  std::string username;
  std::string password;
  std::string rank;  // rank key; empty for a plain player
  double credit = 0;
};

// The fixed demo accounts of the sandbox (it listens on loopback only).
const std::vector<Account>& demoAccounts();

// Ranks that may upload skins larger than 64 pixels.
bool mayUploadHdSkin(const Account& account);

// Sessions issued by sign-in; they live as long as the process.
class SessionStore {
 public:
  // The account with this user name (any letter case) and exactly this password.
  std::optional<Account> authenticate(std::string_view username, std::string_view password) const;
  // A new random session token for the account.
  std::string open(const Account& account);
  // The account of a live session.
  std::optional<Account> find(std::string_view token) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Account, std::less<>> sessions_;
};

}  // namespace velmor::sandbox
