// Staff keys: kept in memory for the launch, stored in "auth_keys.json" (owner-only).
#pragma once

#include <mutex>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "internal/env/env.h"

namespace velmor::backend {

// The three staff keys; the guide key is stored as "rehberKey".
struct StaffKeys {
  std::string mod;
  std::string op;
  std::string guide;
};

// The keys in force for this run and their file in the data directory.
class KeyStore {
 public:
  explicit KeyStore(env::Folders folders) : folders_(std::move(folders)) {}

  // Bound: trims and stores the three keys (an empty one clears it) and writes
  // "auth_keys.json"; the keys stay in force for this run even when the write fails.
  base::Json SetKeys(const std::string& mod, const std::string& op, const std::string& rehber);
  // Bound: which keys are set; never the keys themselves.
  base::Json GetKeys();
  // "auth_keys.json": three empty keys when it is missing; a read or decoding error
  // otherwise. Error texts never hold the file's content.
  base::Result<StaffKeys> loadAuthConfig();
  base::Status saveAuthConfig(const StaffKeys& keys);
  // The keys in force, read together.
  StaffKeys staffKeys() const;
  // Start-up: loads the stored keys and logs which ones are set.
  void loadPersistedKeys();

 private:
  void replaceKeys(const StaffKeys& keys);

  env::Folders folders_;
  std::string modKey;
  std::string opKey;
  std::string guideKey;
  mutable std::mutex keysMutex_;  // the launch reads the keys while SetKeys may replace them
};

}  // namespace velmor::backend
