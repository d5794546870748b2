#include "backend/app.h"

namespace velmor::backend {

// The page links to the community and hands the game server to the game; it takes these
// addresses from here so that it always agrees with the deployment the backend runs on.
base::Json App::GetPageAddresses() {
  return {{"ServerApiBaseUrl", deployment_.ServerApiBaseUrl},
          {"WebSiteBaseUrl", deployment_.WebSiteBaseUrl},
          {"GameServerAddress", deployment_.GameServerAddress},
          {"DiscordInviteUrl", deployment_.DiscordInviteUrl}};
}

}  // namespace velmor::backend
