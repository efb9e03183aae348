// The list view on a large folder, as a user meets it in headless chromium against
// `hamlo --serve`: the time from the bar's click (expand) to the first rows drawn, and from a
// fling of the list to its end to the folder's last row drawn, in the list's own order and
// sorted by title. The library is the benchmarks' generated one (app_bench's generator, every
// item in the inbox), made once in the build folder's bench-cache.
//
//   node bench/browser_list.mjs [build folder] [items] [runs]
//
// Needs the page's node_modules (playwright-core) in frontend/ and chromium.
import { execFileSync } from 'node:child_process'
import { resolve, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'
import { binaryOrSkip, openBrowser, Server } from '../frontend/e2e/harness.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const build = resolve(process.argv[2] || resolve(here, '..', 'build'))
const items = Number(process.argv[3] || 100000)
const runs = Number(process.argv[4] || 5)
const binary = resolve(build, 'src', 'hamlo')
binaryOrSkip(binary)

const out = execFileSync(resolve(build, 'bench', 'app_bench'), [String(items), '--generate'], {
  encoding: 'utf8',
  stdio: ['ignore', 'pipe', 'inherit'],
  maxBuffer: 1 << 20,
})
const home = out.trim().split('\n').pop()

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const fmt = (xs) => `median ${median(xs).toFixed(0)} ms, min ${Math.min(...xs).toFixed(0)} ms, max ${Math.max(...xs).toFixed(0)} ms (n=${xs.length})`

// From a click on the bar to the frame after the first item row is in the list.
function expandToRows(page) {
  return page.evaluate(
    () =>
      new Promise((done) => {
        const start = performance.now()
        const check = () => {
          if (document.querySelector('[data-testid=item-list] .row')) {
            observer.disconnect()
            requestAnimationFrame(() => done(performance.now() - start))
          }
        }
        const observer = new MutationObserver(check)
        observer.observe(document.body, { childList: true, subtree: true })
        document.querySelector('.bar-btn').click()
      }),
  )
}

// From the list scrolled to its end in one step to the frame after its last row is drawn.
function flingToEnd(page) {
  return page.evaluate(
    () =>
      new Promise((done) => {
        const list = document.querySelector('[data-testid=item-list]')
        const scroller = list.querySelector('[data-testid=item-scroller]')
        const total = Number(list.querySelector('[data-testid=item-count]').textContent.match(/\d+/)[0])
        const start = performance.now()
        const check = () => {
          if (list.querySelector(`.row[data-row="${total - 1}"]`)) {
            observer.disconnect()
            requestAnimationFrame(() => done({ ms: performance.now() - start, total }))
          }
        }
        const observer = new MutationObserver(check)
        observer.observe(list, { childList: true, subtree: true })
        scroller.scrollTop = scroller.scrollHeight
      }),
  )
}

const server = await new Server(binary, { home }).start()
try {
  // The first start after an upgrade builds the list's indexes; wait for the service.
  const started = Date.now()
  for (;;) {
    try {
      await server.call('ListItems', 1, 0, 1, false)
      break
    } catch {
      await new Promise((r) => setTimeout(r, 100))
    }
  }
  console.log(`${binary}\nlibrary: ${items} items in the inbox (${home}); service ready after ${Date.now() - started} ms`)
  const browser = await openBrowser()
  try {
    const { page } = browser
    page.setDefaultTimeout(60000)
    const expand = []
    const fling = []
    const sortClick = []
    const flingSorted = []
    let total = 0
    for (let i = 0; i < runs + 1; i++) {
      // A fresh page each run (the URL differs only in its fragment, so leave it first).
      await page.goto('about:blank')
      await page.goto(server.url)
      await page.locator('.bar').waitFor()
      const e = await expandToRows(page)
      await page.waitForTimeout(300)
      const f = await flingToEnd(page)
      total = f.total
      // Sorting by title orders the whole folder on the backend.
      await page.locator('[data-testid=item-scroller]').evaluate((el) => (el.scrollTop = 0))
      const s = await page.evaluate(
        () =>
          new Promise((done) => {
            const list = document.querySelector('[data-testid=item-list]')
            const first = () => list.querySelector('.row[data-row="0"]')?.dataset.itemId
            const before = first()
            const start = performance.now()
            const check = () => {
              const now = first()
              if (now && now !== before) {
                observer.disconnect()
                requestAnimationFrame(() => done(performance.now() - start))
              }
            }
            const observer = new MutationObserver(check)
            observer.observe(list, { childList: true, subtree: true, attributes: true })
            list.querySelector('.head.col-title').click()
          }),
      )
      await page.waitForTimeout(300)
      const fs = await flingToEnd(page)
      if (i === 0) continue // the first run warms the caches
      expand.push(e)
      fling.push(f.ms)
      sortClick.push(s)
      flingSorted.push(fs.ms)
    }
    console.log(`list of ${total} rows, 1280×800:`)
    console.log(`  expand to first rows:          ${fmt(expand)}`)
    console.log(`  fling to the last row (time):  ${fmt(fling)}`)
    console.log(`  sort by title to first rows:   ${fmt(sortClick)}`)
    console.log(`  fling to the last row (title): ${fmt(flingSorted)}`)
    const drawn = await page.locator('[data-testid=item-list] .row').count()
    console.log(`  rows in the document at the end: ${drawn}`)
  } finally {
    await browser.close()
  }
} finally {
  await server.stop()
}
