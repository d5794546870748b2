// The community server's game modes, in the order the dashboard shows them. The id is the
// play value handed to the game.
import survivalBanner from '../../assets/modes/survival-banner.png';
import survivalLogo from '../../assets/modes/survival-logo.png';
import skyblockBanner from '../../assets/modes/skyblock-banner.png';
import skyblockLogo from '../../assets/modes/skyblock-logo.png';
import bedwarsBanner from '../../assets/modes/bedwars-banner.png';
import bedwarsLogo from '../../assets/modes/bedwars-logo.png';
import townyBanner from '../../assets/modes/towny-banner.png';
import townyLogo from '../../assets/modes/towny-logo.png';
import parkurBanner from '../../assets/modes/parkur-banner.png';
import parkurLogo from '../../assets/modes/parkur-logo.png';

export const GAME_MODES = [
  { id: 'survival', name: 'Hayatta Kalma', banner: survivalBanner, logo: survivalLogo },
  { id: 'skyblock', name: 'SkyBlock', banner: skyblockBanner, logo: skyblockLogo },
  { id: 'bedwars', name: 'BedWars', banner: bedwarsBanner, logo: bedwarsLogo },
  { id: 'towny', name: 'Kasaba Savaşları', banner: townyBanner, logo: townyLogo },
  { id: 'parkur', name: 'Parkur', banner: parkurBanner, logo: parkurLogo },
];
