// Draws the hamster mascot for every skin from one set of parts, so the poses and the skins
// stay consistent: node scripts/mascots.mjs writes src/assets/mascot/<slot>.svg (classic) and
// src/assets/mascot/<skin>/<slot>.svg. The pictures are committed; rerun after changing a part.
// Everything sits on a 100×100 grid with thick outlines and big eyes and cheeks, so the face
// still reads at 16 pixels.
import { mkdirSync, writeFileSync } from 'node:fs'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

const OUT = resolve(dirname(fileURLToPath(import.meta.url)), '..', 'src', 'assets', 'mascot')

const PALETTES = {
  classic: { fur: '#EDA66B', furShade: '#D98B4E', belly: '#FFF3DF', line: '#6B4226', ear: '#F4B6C2', cheek: '#F59AA6', eye: '#3A2416', accent: '#E8935A', accent2: '#8FCBB9', seed: '#4A3F35', seedStripe: '#F3E8D3', sticker: null },
  mint: { fur: '#A9DCCB', furShade: '#86C7B2', belly: '#F4FBF8', line: '#2E6B5A', ear: '#F9C9B0', cheek: '#F4A58A', eye: '#1F3F36', accent: '#E8935A', accent2: '#6FBFA8', seed: '#2E6B5A', seedStripe: '#DDF0E9', sticker: null },
  sakura: { fur: '#F6C6D2', furShade: '#EBA7B9', belly: '#FFF6F8', line: '#8E4259', ear: '#F6A5B8', cheek: '#EF8AA3', eye: '#4A2030', accent: '#E89AAF', accent2: '#E8935A', seed: '#8E4259', seedStripe: '#FBE4EA', sticker: null },
  ink: { fur: '#D9A05B', furShade: '#B9833F', belly: '#F0E8DC', line: '#22180F', ear: '#E9A8A0', cheek: '#E58F7E', eye: '#1A120B', accent: '#D9A05B', accent2: '#8FCBB9', seed: '#C98A45', seedStripe: '#F6E3C0', sticker: '#F0E8DC' },
}

const SETS = {
  classic: ['idle', 'open', 'seed', 'empty', 'search', 'wheel', 'sleep', 'celebrate', 'error', 'hero'],
  mint: ['idle', 'empty', 'celebrate', 'hero'],
  sakura: ['idle', 'empty', 'celebrate', 'hero'],
  ink: ['idle', 'open', 'seed', 'empty', 'search', 'wheel', 'sleep', 'celebrate', 'error', 'hero'],
}

const LW = 3.6 // outline width

// ---- parts ------------------------------------------------------------------------------------

function seedShape(p, x, y, s = 1, rot = 0) {
  // a sunflower seed: a drop with two light stripes
  return `<g transform="translate(${x} ${y}) rotate(${rot}) scale(${s})">
  <path d="M0 -13 C8 -6 8 6 0 13 C-8 6 -8 -6 0 -13Z" fill="${p.seed}" stroke="${p.line}" stroke-width="${LW * 0.8}" stroke-linejoin="round"/>
  <path d="M-2.6 -7 C-4 -2 -4 3 -2.4 8 M2.6 -7 C4 -2 4 3 2.4 8" stroke="${p.seedStripe}" stroke-width="1.8" fill="none" stroke-linecap="round"/>
</g>`
}

// The silhouette: ears, head and body as one outlined blob. Outline first, fills on top, so
// overlapping shapes merge into one clean contour.
function silhouette(p, { squash = 0 } = {}) {
  const by = 62 + squash
  const shapes = [
    `<circle cx="27" cy="25" r="10"/>`,
    `<circle cx="73" cy="25" r="10"/>`,
    `<ellipse cx="50" cy="${by}" rx="35" ry="${29 - squash}"/>`,
    `<ellipse cx="50" cy="45" rx="32" ry="26"/>`,
  ].join('')
  const sticker = p.sticker
    ? `<g fill="${p.sticker}" stroke="${p.sticker}" stroke-width="${LW + 5}" stroke-linejoin="round">${shapes}</g>`
    : ''
  return `${sticker}<g fill="${p.fur}" stroke="${p.line}" stroke-width="${LW * 2}" stroke-linejoin="round">${shapes}</g>
<g fill="${p.fur}">${shapes}</g>
<circle cx="27" cy="25" r="5.5" fill="${p.ear}"/><circle cx="73" cy="25" r="5.5" fill="${p.ear}"/>
<path d="M30 28 Q50 14 70 28 Q60 24 50 25 Q40 24 30 28Z" fill="${p.furShade}" opacity=".55"/>
<ellipse cx="50" cy="${by + 6}" rx="21" ry="${17 - squash / 2}" fill="${p.belly}"/>
<ellipse cx="50" cy="55" rx="15" ry="9.5" fill="${p.belly}"/>`
}

function eyes(p, kind) {
  const L = 37, R = 63, Y = 45
  switch (kind) {
    case 'happy': // ^ ^
      return `<path d="M${L - 5} ${Y + 2} Q${L} ${Y - 5} ${L + 5} ${Y + 2} M${R - 5} ${Y + 2} Q${R} ${Y - 5} ${R + 5} ${Y + 2}" stroke="${p.eye}" stroke-width="3.4" fill="none" stroke-linecap="round"/>`
    case 'closed': // sleeping arcs
      return `<path d="M${L - 5} ${Y} Q${L} ${Y + 5} ${L + 5} ${Y} M${R - 5} ${Y} Q${R} ${Y + 5} ${R + 5} ${Y}" stroke="${p.eye}" stroke-width="3.2" fill="none" stroke-linecap="round"/>`
    case 'x':
      return `<path d="M${L - 4} ${Y - 4} l8 8 m0 -8 l-8 8 M${R - 4} ${Y - 4} l8 8 m0 -8 l-8 8" stroke="${p.eye}" stroke-width="3.2" stroke-linecap="round"/>`
    case 'sad':
      return `${eyes(p, 'open')}<path d="M${L - 6} ${Y - 8} l7 -2 M${R + 6} ${Y - 8} l-7 -2" stroke="${p.line}" stroke-width="2.4" stroke-linecap="round"/>`
    case 'big':
      return `<circle cx="${L}" cy="${Y}" r="6.4" fill="${p.eye}"/><circle cx="${R}" cy="${Y}" r="6.4" fill="${p.eye}"/>
<circle cx="${L + 2}" cy="${Y - 2.4}" r="2.4" fill="#fff"/><circle cx="${R + 2}" cy="${Y - 2.4}" r="2.4" fill="#fff"/>
<circle cx="${L - 2}" cy="${Y + 2.6}" r="1" fill="#fff"/><circle cx="${R - 2}" cy="${Y + 2.6}" r="1" fill="#fff"/>`
    case 'side': // looking to the right (search)
      return `<circle cx="${L + 2}" cy="${Y}" r="5.4" fill="${p.eye}"/><circle cx="${R + 2}" cy="${Y}" r="5.4" fill="${p.eye}"/>
<circle cx="${L + 3.8}" cy="${Y - 2}" r="1.9" fill="#fff"/><circle cx="${R + 3.8}" cy="${Y - 2}" r="1.9" fill="#fff"/>`
    default:
      return `<circle cx="${L}" cy="${Y}" r="5.4" fill="${p.eye}"/><circle cx="${R}" cy="${Y}" r="5.4" fill="${p.eye}"/>
<circle cx="${L + 1.8}" cy="${Y - 2}" r="2" fill="#fff"/><circle cx="${R + 1.8}" cy="${Y - 2}" r="2" fill="#fff"/>`
  }
}

function face(p, { mouth = 'smile' } = {}) {
  const cheeks = `<ellipse cx="27" cy="56" rx="7" ry="5" fill="${p.cheek}" opacity=".8"/><ellipse cx="73" cy="56" rx="7" ry="5" fill="${p.cheek}" opacity=".8"/>`
  const nose = `<ellipse cx="50" cy="51.5" rx="3.2" ry="2.3" fill="${p.line}"/>`
  let m
  switch (mouth) {
    case 'open':
      m = `<path d="M44.5 55 Q50 54 55.5 55 Q55 64 50 64 Q45 64 44.5 55Z" fill="${p.line}"/><path d="M46.5 60 Q50 57.5 53.5 60 Q52 63 50 63 Q48 63 46.5 60Z" fill="${p.cheek}"/>`
      break
    case 'flat':
      m = `<path d="M46 58 L54 58" stroke="${p.line}" stroke-width="2.2" stroke-linecap="round"/>`
      break
    case 'wobbly':
      m = `<path d="M44 59 q2 -2.5 4 0 q2 2.5 4 0 q2 -2.5 4 0" stroke="${p.line}" stroke-width="2.2" fill="none" stroke-linecap="round"/>`
      break
    default:
      m = `<path d="M44.5 55.5 q2.75 3.2 5.5 0 q2.75 3.2 5.5 0" stroke="${p.line}" stroke-width="2.2" fill="none" stroke-linecap="round" stroke-linejoin="round"/>
<path d="M48.3 57.3 h3.4 v2.6 q-1.7 1 -3.4 0Z" fill="#fff" stroke="${p.line}" stroke-width="1"/>`
  }
  return cheeks + nose + m
}

function paws(p, kind) {
  const o = `stroke="${p.line}" stroke-width="${LW * 0.8}"`
  const feet = `<ellipse cx="35" cy="89" rx="8" ry="4.5" fill="${p.fur}" ${o}/><ellipse cx="65" cy="89" rx="8" ry="4.5" fill="${p.fur}" ${o}/>`
  if (kind === 'up')
    return `${feet}<ellipse cx="15" cy="52" rx="5.5" ry="7" transform="rotate(-25 15 52)" fill="${p.fur}" ${o}/><ellipse cx="85" cy="52" rx="5.5" ry="7" transform="rotate(25 85 52)" fill="${p.fur}" ${o}/>`
  if (kind === 'none') return feet
  const h = `stroke="${p.line}" stroke-width="${LW * 0.6}"`
  return `${feet}<ellipse cx="41" cy="73" rx="5" ry="3.8" fill="${p.fur}" ${h}/><ellipse cx="59" cy="73" rx="5" ry="3.8" fill="${p.fur}" ${h}/>`
}

// A little mark of the skin on the hamster's head.
function accessory(skin, p) {
  switch (skin) {
    case 'mint':
      return `<g transform="translate(66 14) rotate(25)"><path d="M0 0 C7 -7 15 -5 17 0 C15 5 7 7 0 0Z" fill="#6FBFA8" stroke="${p.line}" stroke-width="2.2" stroke-linejoin="round"/><path d="M1 0 H14" stroke="${p.line}" stroke-width="1.4"/></g>`
    case 'sakura': {
      const petals = [0, 72, 144, 216, 288]
        .map((a) => `<ellipse cx="0" cy="-5.2" rx="3.6" ry="5" transform="rotate(${a})" fill="#FFE3EA" stroke="${p.line}" stroke-width="1.4"/>`)
        .join('')
      return `<g transform="translate(74 19)">${petals}<circle r="2.2" fill="#E8935A"/></g>`
    }
    case 'ink':
      return `<g transform="translate(71 11)"><path d="M0 -7 A8 8 0 1 0 7 4 A6.4 6.4 0 1 1 0 -7Z" fill="#F6D38E" stroke="${p.line}" stroke-width="1.8" stroke-linejoin="round"/></g>`
    default:
      return ''
  }
}

function hamster(skin, p, { eyes: e = 'open', mouth = 'smile', arms = 'down', squash = 0, accessoryOn = true } = {}) {
  return `${paws(p, arms === 'up' ? 'up' : 'none')}${silhouette(p, { squash })}${arms === 'down' ? paws(p, 'hold') : ''}${eyes(p, e)}${face(p, { mouth })}${accessoryOn ? accessory(skin, p) : ''}`
}

function sparkle(x, y, s, color) {
  return `<path transform="translate(${x} ${y}) scale(${s})" d="M0 -6 Q1 -1 6 0 Q1 1 0 6 Q-1 1 -6 0 Q-1 -1 0 -6Z" fill="${color}"/>`
}

// ---- poses -------------------------------------------------------------------------------------

const POSES = {
  idle: (s, p) => hamster(s, p),
  open: (s, p) => hamster(s, p, { eyes: 'big', mouth: 'open', arms: 'up' }),
  seed: (s, p) => seedShape(p, 50, 50, 3, 28),
  empty: (s, p) =>
    `<g transform="translate(0 -4)">${hamster(s, p, { eyes: 'sad', mouth: 'wobbly' })}</g>
<path d="M24 80 H76 L70 96 H30Z" fill="${p.accent2}" stroke="${p.line}" stroke-width="${LW}" stroke-linejoin="round"/>
<path d="M30 86 H70" stroke="${p.line}" stroke-width="1.6" opacity=".35"/>`,
  search: (s, p) =>
    `<g transform="translate(-6 0)">${hamster(s, p, { eyes: 'side' })}</g>
<g transform="translate(72 62)"><path d="M8 8 L20 20" stroke="${p.line}" stroke-width="7" stroke-linecap="round"/>
<circle r="13" fill="#FFFFFF" fill-opacity=".55" stroke="${p.line}" stroke-width="${LW}"/>
<circle r="13" fill="none" stroke="${p.accent}" stroke-width="2"/><path d="M-6 -5 Q-3 -9 2 -9" stroke="#fff" stroke-width="2.4" fill="none" stroke-linecap="round"/></g>`,
  wheel: (s, p) => {
    const spokes = [0, 45, 90, 135].map((a) => `<path d="M-44 0 H44" transform="rotate(${a})"/>`).join('')
    return `<g transform="translate(50 50)"><circle r="46" fill="none" stroke="${p.line}" stroke-width="${LW + 1}"/><circle r="41" fill="none" stroke="${p.accent}" stroke-width="3"/>
<g stroke="${p.line}" stroke-width="1.6" opacity=".35">${spokes}</g><circle r="4" fill="${p.line}"/></g>
<g transform="translate(20 22) scale(.6)">${hamster(s, p, { eyes: 'happy', mouth: 'open', arms: 'up' })}</g>`
  },
  sleep: (s, p) =>
    `<g transform="translate(0 6)">${hamster(s, p, { eyes: 'closed', mouth: 'flat', squash: 4 })}</g>
<text x="78" y="22" font-family="sans-serif" font-weight="700" font-size="16" fill="${p.accent}" stroke="${p.line}" stroke-width="1" >z</text>
<text x="88" y="10" font-family="sans-serif" font-weight="700" font-size="11" fill="${p.accent}" stroke="${p.line}" stroke-width=".8">z</text>`,
  celebrate: (s, p) =>
    `${hamster(s, p, { eyes: 'happy', mouth: 'open', arms: 'up' })}
${sparkle(10, 18, 1.1, p.accent)}${sparkle(90, 16, 0.9, p.accent2)}${sparkle(92, 74, 0.7, p.accent)}
<rect x="6" y="70" width="5" height="8" rx="1" transform="rotate(-20 8 74)" fill="${p.accent2}"/>
<circle cx="20" cy="6" r="2.4" fill="${p.cheek}"/><circle cx="82" cy="34" r="2" fill="${p.cheek}"/>`,
  error: (s, p) =>
    `${hamster(s, p, { eyes: 'x', mouth: 'wobbly' })}
<path d="M86 30 C82 36 82 40 86 40 C90 40 90 36 86 30Z" fill="#9FD3F0" stroke="${p.line}" stroke-width="1.8" stroke-linejoin="round"/>`,
  hero: (s, p) =>
    `<circle cx="50" cy="52" r="47" fill="${p.accent}" opacity=".22"/>
${sparkle(12, 14, 1.2, p.accent)}${sparkle(88, 20, 1, p.accent)}${sparkle(90, 84, 0.8, p.accent2)}
${hamster(s, p, { eyes: 'big', arms: 'none' })}
${seedShape(p, 50, 72, 0.95, 0)}
<ellipse cx="40" cy="74" rx="5.5" ry="4.5" fill="${p.fur}" stroke="${p.line}" stroke-width="${LW * 0.8}"/><ellipse cx="60" cy="74" rx="5.5" ry="4.5" fill="${p.fur}" stroke="${p.line}" stroke-width="${LW * 0.8}"/>`,
}

function svg(body) {
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="-4 -4 108 108" width="108" height="108">\n${body}\n</svg>\n`
}

for (const [skin, slots] of Object.entries(SETS)) {
  const dir = skin === 'classic' ? OUT : join(OUT, skin)
  mkdirSync(dir, { recursive: true })
  for (const slot of slots) writeFileSync(join(dir, `${slot}.svg`), svg(POSES[slot](skin, PALETTES[skin])))
}
console.log('mascots written to', OUT)
