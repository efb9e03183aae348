// Browser mode as a user meets it: headless chromium against `hamlo --serve` on a library of
// chat messages. Measures how long the page takes to appear (fresh profile, then a reload with
// the browser's cache), how long its script takes to arrive, and a search from the Enter key to
// the hits drawn on screen.
//
//   node bench/browser_search.mjs [path/to/hamlo] [runs]
//
// Needs the page's node_modules (playwright-core) in frontend/ and chromium.
import { resolve, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'
import { binaryOrSkip, openBrowser, Server } from '../frontend/e2e/harness.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const binary = resolve(process.argv[2] || resolve(here, '..', 'build', 'src', 'hamlo'))
const runs = Number(process.argv[3] || 20)
binaryOrSkip(binary)

const WORDS = ['会议', '预算', '合同', '发票', '客户', '设计', '报告', '项目']
const SENDERS = ['张三', '李四', '王五', '赵六']

// 2,400 messages: every word in 300 of them, enough for a full page of 100 hits each.
function chat() {
  const lines = []
  for (let i = 0; i < 2400; i++) {
    const word = WORDS[i % WORDS.length]
    const minute = String(i % 60).padStart(2, '0')
    const hour = String(8 + Math.floor(i / 60) % 12).padStart(2, '0')
    lines.push(`${SENDERS[i % SENDERS.length]} 2024-03-05 ${hour}:${minute}:00`)
    lines.push(`第${i}条：关于${word}的安排，明天下午三点前请把${word}的材料发给我，谢谢大家`)
  }
  return lines.join('\n')
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))]
const fmt = (x) => `${x.toFixed(1)} ms`

// One search in the page: from the Enter key to the frame after the new hits are in the DOM.
async function search(page, query) {
  return page.evaluate(async (q) => {
    const view = document.querySelector('[data-testid=search-view]')
    const input = view.querySelector('[data-testid=search-query]')
    const firstHit = () => view.querySelector('[data-testid=search-hit]')?.textContent ?? ''
    const before = firstHit()
    input.value = q
    input.dispatchEvent(new Event('input'))
    const drawn = new Promise((done) => {
      const check = () => {
        const now = firstHit()
        if (now && now !== before && now.includes(q) && !view.querySelector('[data-testid=search-progress]')) {
          observer.disconnect()
          requestAnimationFrame(() => done(performance.now()))
        }
      }
      const observer = new MutationObserver(check)
      observer.observe(view, { childList: true, subtree: true, characterData: true })
    })
    const start = performance.now()
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    return (await drawn) - start
  }, query)
}

const server = await new Server(binary).start()
try {
  const ids = await server.call('SavePastedText', chat())
  console.log(`${binary}\nlibrary: ${ids.length} messages`)

  const browser = await openBrowser()
  try {
    const { page } = browser
    let started = Date.now()
    await page.goto(server.url)
    await page.locator('.bar').waitFor({ timeout: 60000 })
    const cold = Date.now() - started
    const script = await page.evaluate(() =>
      performance
        .getEntriesByType('resource')
        .filter((e) => /\/assets\/index-.*\.js$/.test(e.name))
        .map((e) => e.responseEnd - e.requestStart)[0],
    )
    started = Date.now()
    await page.reload()
    await page.locator('.bar').waitFor({ timeout: 60000 })
    const warm = Date.now() - started
    console.log(`page shown: fresh profile ${cold} ms, reload ${warm} ms; script request ${fmt(script ?? NaN)}`)

    await page.locator('.bar-btn').click()
    await page.locator('.tabs .tab', { hasText: '搜索' }).click()
    await page.locator('[data-testid=search-query]').waitFor()
    const times = []
    for (let i = 0; i < runs + 2; i++) {
      const ms = await search(page, WORDS[i % WORDS.length])
      if (i >= 2) times.push(ms) // the first two warm the index's caches
    }
    const hits = await page.locator('[data-testid=search-hit]').count()
    console.log(`search, Enter to ${hits} hits drawn (${times.length} runs): median ${fmt(median(times))}, p95 ${fmt(p95(times))}, max ${fmt(Math.max(...times))}`)
  } finally {
    await browser.close()
  }
} finally {
  await server.stop()
}
