/*
 * Checks user names and passwords against a fixed account list and keeps the open sessions in a
 * map from random token to account. A caller runs authenticate, passes the account to open for a
 * token, and gives that token to find on later requests. The mutex guards the session map; the
 * account list is const, so authenticate reads it without locking.
 */
#include "tools/sandbox/accounts.h"

#include <algorithm>
#include <cctype>

#include "base/digest.h"

namespace velmor::sandbox {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Compares without an early exit, so the time taken says nothing about the password.
bool sameSecret(std::string_view a, std::string_view b) {
  // Unequal lengths set diff at the start, and later steps can only add bits, so the zeros
  // standing in for a shorter b can't produce a match.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
  }
  return diff == 0;
}

}  // namespace

const std::vector<Account>& demoAccounts() {
  static const std::vector<Account> accounts = {
      {"demo", "demo1234", "velvip", 250.0},
      {"oyuncu", "oyuncu1234", "", 0.0},
      {"yetkili", "yetkili1234", "admin", 1000.5},
  };
  return accounts;
}

bool mayUploadHdSkin(const Account& account) {
  const std::string rank = lower(account.rank);
  return rank == "velvip" || rank == "admin";
}

std::optional<Account> SessionStore::authenticate(std::string_view username,
                                                  std::string_view password) const {
  const std::string wanted = lower(username);
  for (const Account& a : demoAccounts()) {
    if (lower(a.username) == wanted && sameSecret(a.password, password)) return a;
  }
  return std::nullopt;
}

std::string SessionStore::open(const Account& account) {
  std::string token = base::randomHex(32);
  std::lock_guard lock(mutex_);
  sessions_[token] = account;
  return token;
}

std::optional<Account> SessionStore::find(std::string_view token) const {
  if (token.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(token);
  if (it == sessions_.end()) return std::nullopt;
  // Returns a copy, which stays usable after the lock is released.
  return it->second;
}

}  // namespace velmor::sandbox
