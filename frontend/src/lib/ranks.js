// The community's ranks: key (lower case) → Turkish display name.
export const RANKS = {
  kurucu: 'Kurucu',
  owner: 'Kurucu',
  yonetici: 'Yönetici',
  admin: 'Yönetici',
  gelistirici: 'Geliştirici',
  developer: 'Geliştirici',
  srmod: 'Kıdemli Moderatör',
  moderator: 'Moderatör',
  mod: 'Moderatör',
  rehber: 'Rehber',
  helper: 'Rehber',
  mimar: 'Mimar',
  builder: 'Mimar',
  youtuber: 'YouTuber',
  yayinci: 'Yayıncı',
  streamer: 'Yayıncı',
  partner: 'Partner',
  velvip: 'VelVIP',
  'vip+': 'VIP+',
  vip: 'VIP',
  mvp: 'MVP',
  elit: 'Elit',
  efsane: 'Efsane',
  legend: 'Efsane',
  destekci: 'Destekçi',
  supporter: 'Destekçi',
  bagisci: 'Bağışçı',
  donator: 'Bağışçı',
  premium: 'Premium',
  oyuncu: 'Oyuncu',
  player: 'Oyuncu',
  default: 'Oyuncu',
};

// The text of the rank badge.
export function rankDisplay(rank) {
  if (!rank) return 'OYUNCU';
  const key = String(rank).toLowerCase();
  if (Object.hasOwn(RANKS, key)) return RANKS[key];
  return String(rank).toUpperCase();
}

// The badge's style class: one per rank, "+" spelled out so it is a valid class name.
export function rankClass(rank) {
  if (!rank) return 'rank-default';
  return 'rank-' + String(rank).toLowerCase().replace('+', '-plus');
}
