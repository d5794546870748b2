// Staff keys: kept in the App for the launch, stored in "auth_keys.json" (owner-only).
#pragma once

#include <string>

namespace velmor::backend {

// The three staff keys; the guide key is stored as "rehberKey".
struct StaffKeys {
  std::string mod;
  std::string op;
  std::string guide;
};

}  // namespace velmor::backend
