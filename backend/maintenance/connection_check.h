// "Is it me or the server?": one probe per service of the deployment, all at once, and a
// verdict drawn from where the failures are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/deployment.h"
#include "base/json.h"
#include "internal/env/env.h"
#include "internal/network/probe.h"

namespace velmor::backend {

struct ConnectionRow {
  std::string service;  // "api", "mods", "web", "java", "versions", "assets", "loader", "libraries"
  std::string host;     // "host:port"
  network::ProbeStage stage = network::ProbeStage::kAddress;
  int status = 0;
  int64_t ms = 0;
};

// The row's text for the player, with the time when the service answered.
std::string connectionMessage(const ConnectionRow& row);

// The sentence above the rows: the player's own connection, the community's service, the
// game's download services, or all well.
std::string connectionVerdict(const std::vector<ConnectionRow>& rows);

class ConnectionCheck {
 public:
  // `probe` is the base of every probe (each service sets its own okBelow); tests mark names
  // unresolvable there.
  ConnectionCheck(base::Deployment deployment, env::Folders folders,
                  network::ProbeOptions probe = {});

  // Bound: {"success": true, "verdict", "rows": [{"service", "host", "stage", "status", "ms",
  // "message"}]}. Every probe is bounded by the probe limit and they run side by side, so the
  // answer takes about that limit at worst.
  base::Json TestConnections();

 private:
  struct Target {
    std::string service;
    std::string url;
    int okBelow = 400;
  };
  std::vector<Target> targets() const;
  // The first library address of the stored document of the game's version; "" when none.
  std::string storedLibraryAddress() const;

  base::Deployment deployment_;
  env::Folders folders_;
  network::ProbeOptions probe_;
};

}  // namespace velmor::backend
