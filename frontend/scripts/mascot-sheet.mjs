// Renders every mascot of every skin at 16, 36 and 160 pixels into test-artifacts/, on the
// skin's own background, to look at them side by side.
import { readdirSync, readFileSync, existsSync, mkdirSync } from 'node:fs'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..')
const dir = join(root, 'src', 'assets', 'mascot')
const out = join(root, 'test-artifacts')
mkdirSync(out, { recursive: true })
const BG = { classic: '#FBF5EA', mint: '#F2F8F5', sakura: '#FBF2F3', ink: '#2B2622' }
const SLOTS = ['idle', 'open', 'seed', 'empty', 'search', 'wheel', 'sleep', 'celebrate', 'error', 'hero']

const browser = await chromium.launch({ executablePath: process.env.HAMLO_CHROMIUM || '/usr/bin/chromium', args: ['--no-sandbox', '--headless'] })
const page = await browser.newPage({ viewport: { width: 1900, height: 300 } })
for (const skin of Object.keys(BG)) {
  const sdir = skin === 'classic' ? dir : join(dir, skin)
  const cells = SLOTS.map((slot) => {
    const f = join(sdir, `${slot}.svg`)
    const src = existsSync(f) ? f : join(dir, `${slot}.svg`)
    const data = 'data:image/svg+xml;base64,' + readFileSync(src).toString('base64')
    return `<div class="c"><img src="${data}" width="16" height="16"><img src="${data}" width="36" height="36"><img src="${data}" width="160" height="160"><span>${slot}</span></div>`
  }).join('')
  await page.setContent(`<body style="margin:0;background:${BG[skin]};font:12px sans-serif;color:${skin === 'ink' ? '#F0E8DC' : '#4A3F35'}"><div style="display:flex;gap:14px;padding:12px;align-items:flex-end">${cells}</div><style>.c{display:flex;flex-direction:column;align-items:center;gap:8px}</style></body>`)
  await page.screenshot({ path: join(out, `mascots-${skin}.png`), fullPage: true })
}
await browser.close()
