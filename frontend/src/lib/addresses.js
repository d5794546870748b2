// The community's addresses the page needs. The backend owns them (they differ between the
// release build and the stand-in services); the frame fills them in at start.
export const addresses = {
  ServerApiBaseUrl: '',
  WebSiteBaseUrl: '',
  GameServerAddress: '',
  DiscordInviteUrl: '',
};

export function setAddresses(values) {
  for (const key of Object.keys(addresses)) {
    if (typeof values?.[key] === 'string') addresses[key] = values[key];
  }
}

// The public avatar service used when the community has no head image for a player.
export const PUBLIC_AVATAR_BASE = 'https://mc-heads.net';
