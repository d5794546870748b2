// Draws the page's images as SVG and renders them to PNG with Debian's Chromium:
//   npm run images
// The PNGs are committed; run this only after changing a drawing.
import { writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', 'assets');

// A small deterministic generator, so the drawings come out the same every run.
function rng(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 4294967296;
  };
}

const FONT = "font-family='DejaVu Sans, Liberation Sans, sans-serif' font-weight='800'";

// A blocky skyline of square tiles, the game's look in a few strokes.
function blocks(w, h, base, tile, colors, rand, roughness) {
  let out = '';
  let level = base;
  for (let x = 0; x < w; x += tile) {
    level += Math.round((rand() - 0.5) * roughness) * tile;
    level = Math.max(base - 3 * tile, Math.min(base + tile, level));
    for (let y = level; y < h; y += tile) {
      const c = y === level ? colors[0] : colors[1 + Math.floor(rand() * (colors.length - 1))];
      out += `<rect x='${x}' y='${y}' width='${tile}' height='${tile}' fill='${c}'/>`;
    }
  }
  return out;
}

const MODES = [
  {
    id: 'survival',
    title: 'HAYATTA KALMA',
    sub: 'SURVIVAL',
    sky: ['#0f2a1c', '#1f5132'],
    accent: '#7ddc6a',
    ground: ['#3f8f3a', '#5b3a24', '#4a2f1d', '#6b4528'],
    seed: 11,
    extra: (r) =>
      Array.from({ length: 4 }, (_, i) => {
        const x = 40 + i * 110 + r() * 30;
        const y = 52 + r() * 10;
        return (
          `<rect x='${x + 14}' y='${y + 34}' width='10' height='26' fill='#4a2f1d'/>` +
          `<rect x='${x}' y='${y}' width='38' height='38' rx='3' fill='#2f7a34'/>`
        );
      }).join(''),
  },
  {
    id: 'skyblock',
    title: 'SKYBLOCK',
    sub: 'ADA HAYATI',
    sky: ['#0b2140', '#1f5f9e'],
    accent: '#7cc4ff',
    ground: [],
    seed: 23,
    extra: () =>
      `<g transform='translate(150 50)'>` +
      `<rect x='0' y='40' width='140' height='16' fill='#4caf50'/>` +
      `<rect x='0' y='56' width='140' height='18' fill='#6b4528'/>` +
      `<rect x='24' y='74' width='92' height='16' fill='#5b3a24'/>` +
      `<rect x='50' y='90' width='40' height='14' fill='#4a2f1d'/>` +
      `<rect x='96' y='6' width='10' height='34' fill='#4a2f1d'/>` +
      `<rect x='80' y='-18' width='44' height='30' rx='4' fill='#2f7a34'/></g>` +
      `<circle cx='390' cy='40' r='18' fill='#fff6c8' opacity='.85'/>`,
  },
  {
    id: 'bedwars',
    title: 'BEDWARS',
    sub: 'YATAĞINI KORU',
    sky: ['#2a0c14', '#6a1a2a'],
    accent: '#ff6b6b',
    ground: ['#8a8f99', '#5f646d', '#6d727b'],
    seed: 37,
    extra: () =>
      `<g transform='translate(300 70)'>` +
      `<rect x='0' y='20' width='80' height='18' fill='#d83a3a'/>` +
      `<rect x='0' y='12' width='24' height='14' fill='#f1f1f1'/>` +
      `<rect x='0' y='38' width='8' height='10' fill='#5b3a24'/><rect x='72' y='38' width='8' height='10' fill='#5b3a24'/></g>`,
  },
  {
    id: 'towny',
    title: 'KASABA',
    sub: 'SAVAŞLARI',
    sky: ['#2b1a08', '#7a4a12'],
    accent: '#ffc14d',
    ground: ['#6f8f3a', '#5b3a24', '#4a2f1d'],
    seed: 41,
    extra: () =>
      [0, 1, 2]
        .map((i) => {
          const x = 250 + i * 62;
          const hgt = 46 + i * 8;
          return (
            `<rect x='${x}' y='${112 - hgt}' width='46' height='${hgt}' fill='#c9b28a'/>` +
            `<polygon points='${x - 6},${112 - hgt} ${x + 23},${86 - hgt} ${x + 52},${112 - hgt}' fill='#9c3b22'/>` +
            `<rect x='${x + 17}' y='${92}' width='12' height='20' fill='#5b3a24'/>`
          );
        })
        .join(''),
  },
  {
    id: 'parkur',
    title: 'PARKUR',
    sub: 'ZIPLA VE KOŞ',
    sky: ['#1c0f33', '#4b2a86'],
    accent: '#c79bff',
    ground: [],
    seed: 53,
    extra: (r) =>
      Array.from({ length: 7 }, (_, i) => {
        const x = 20 + i * 62;
        const y = 112 - i * 3 - r() * 8;
        return (
          `<rect x='${x}' y='${y}' width='26' height='26' fill='${i % 2 ? '#ff7a1a' : '#59c3ff'}'/>` +
          `<rect x='${x}' y='${y}' width='26' height='6' fill='#ffffff' opacity='.35'/>`
        );
      }).join(''),
  },
];

function banner(m) {
  const w = 440,
    h = 160;
  const r = rng(m.seed);
  const stars = Array.from(
    { length: 28 },
    () =>
      `<rect x='${Math.floor(r() * w)}' y='${Math.floor(r() * 70)}' width='2' height='2' fill='#ffffff' opacity='${(0.2 + r() * 0.5).toFixed(2)}'/>`,
  ).join('');
  const ground = m.ground.length ? blocks(w, h, 124, 12, m.ground, r, 1.2) : '';
  return `<svg xmlns='http://www.w3.org/2000/svg' width='${w}' height='${h}' viewBox='0 0 ${w} ${h}'>
<defs><linearGradient id='s' x1='0' y1='0' x2='0' y2='1'><stop offset='0' stop-color='${m.sky[0]}'/><stop offset='1' stop-color='${m.sky[1]}'/></linearGradient>
<linearGradient id='shade' x1='0' y1='0' x2='1' y2='0'><stop offset='0' stop-color='#000' stop-opacity='.55'/><stop offset='.6' stop-color='#000' stop-opacity='.15'/><stop offset='1' stop-color='#000' stop-opacity='.45'/></linearGradient></defs>
<rect width='${w}' height='${h}' fill='url(#s)'/>${stars}${m.extra(r)}${ground}
<rect width='${w}' height='${h}' fill='url(#shade)'/></svg>`;
}

function logo(m) {
  const w = 300,
    h = 90;
  // Long names get a smaller size so they stay inside the card.
  const size = Math.min(34, Math.floor(270 / (m.title.length * 0.74)));
  return `<svg xmlns='http://www.w3.org/2000/svg' width='${w}' height='${h}' viewBox='0 0 ${w} ${h}'>
<g ${FONT} text-anchor='middle'>
<text x='150' y='50' font-size='${size}' fill='#000' opacity='.55' transform='translate(3 3)'>${m.title}</text>
<text x='150' y='50' font-size='${size}' fill='#ffffff' stroke='${m.accent}' stroke-width='1.2'>${m.title}</text>
<text x='150' y='76' font-size='15' letter-spacing='4' fill='${m.accent}'>${m.sub}</text></g></svg>`;
}

// The launcher's mark: an orange block with a "V" cut into it.
function launcherLogo() {
  return `<svg xmlns='http://www.w3.org/2000/svg' width='160' height='160' viewBox='0 0 160 160'>
<defs><linearGradient id='g' x1='0' y1='0' x2='1' y2='1'><stop offset='0' stop-color='#ffa04d'/><stop offset='1' stop-color='#e8630a'/></linearGradient></defs>
<polygon points='80,8 148,46 148,114 80,152 12,114 12,46' fill='url(#g)'/>
<polygon points='80,8 148,46 80,84 12,46' fill='#ffffff' opacity='.18'/>
<polygon points='80,84 148,46 148,114 80,152' fill='#000' opacity='.16'/>
<path d='M44 50 L70 50 L80 86 L90 50 L116 50 L92 118 L68 118 Z' fill='#1b2636'/></svg>`;
}

// The page background: near-black with a faint orange glow and a pixel grid.
function background() {
  const w = 1280,
    h = 800;
  const r = rng(7);
  const pixels = Array.from({ length: 60 }, () => {
    const s = 8 + Math.floor(r() * 3) * 8;
    return `<rect x='${Math.floor((r() * w) / 8) * 8}' y='${Math.floor((r() * h) / 8) * 8}' width='${s}' height='${s}' fill='#ff7a1a' opacity='${(0.01 + r() * 0.025).toFixed(3)}'/>`;
  }).join('');
  return `<svg xmlns='http://www.w3.org/2000/svg' width='${w}' height='${h}' viewBox='0 0 ${w} ${h}'>
<defs><linearGradient id='b' x1='0' y1='0' x2='0' y2='1'><stop offset='0' stop-color='#0d1117'/><stop offset='1' stop-color='#131a24'/></linearGradient>
<radialGradient id='glow' cx='.55' cy='.28' r='.55'><stop offset='0' stop-color='#ff7a1a' stop-opacity='.16'/><stop offset='1' stop-color='#ff7a1a' stop-opacity='0'/></radialGradient></defs>
<rect width='${w}' height='${h}' fill='url(#b)'/><rect width='${w}' height='${h}' fill='url(#glow)'/>${pixels}</svg>`;
}

const jobs = [
  ...MODES.flatMap((m) => [
    { file: `modes/${m.id}-banner.png`, svg: banner(m), w: 440, h: 160 },
    { file: `modes/${m.id}-logo.png`, svg: logo(m), w: 300, h: 90, transparent: true },
  ]),
  { file: 'logo.png', svg: launcherLogo(), w: 160, h: 160, transparent: true },
  { file: 'background.png', svg: background(), w: 1280, h: 800 },
];

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ],
});
const page = await browser.newPage();
for (const job of jobs) {
  await page.setViewportSize({ width: job.w, height: job.h });
  await page.setContent(`<html><body style='margin:0;background:transparent'>${job.svg}</body></html>`);
  const out = join(root, job.file);
  mkdirSync(dirname(out), { recursive: true });
  writeFileSync(out, await page.locator('svg').screenshot({ omitBackground: !!job.transparent }));
  console.log('wrote', job.file);
}
await browser.close();
