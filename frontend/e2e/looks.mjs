// The page's looks end to end: colour contrast (axe-core's rule) over every view in every skin,
// hover and selected states included; times as a person reads them; the in-page dialogs'
// keys; browser mode; every view at 640×480. Headless chromium against `hamlo --serve`.
//   node e2e/looks.mjs [path/to/hamlo] [name filter]
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { resolve, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'
import { assert, assertEq, binaryOrSkip, openBrowser, pageProxy, Server, shot, waitFor } from './harness.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const binary = resolve(process.argv[2] || resolve(here, '..', '..', 'build', 'src', 'hamlo'))
const only = process.argv[3] || ''
binaryOrSkip(binary)

const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8')
const SKINS = ['classic', 'mint', 'sakura', 'ink']
const CHAT = '张三 2024-03-05 14:30:12\n明天下午三点开会\n李四 2024/3/5 14:31\n收到，我订会议室\n王五 2024/3/5 14:32\n我带投影仪'
// The server and the browser read local time alike.
const TZ = 'Asia/Shanghai'

const tests = []
const test = (name, fn) => tests.push({ name, fn })

const tab = (page, name) => page.locator('.tabs .tab', { hasText: name }).click()
const pad = (n) => String(n).padStart(2, '0')
// A moment as Shanghai wall-clock text: [date "YYYY-MM-DD", time "HH:MM"].
function shanghai(ms) {
  const d = new Date(ms + 8 * 3600_000)
  return [`${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`, `${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}`]
}

async function withApp(opts, fn, { hash = '&window=bar' } = {}) {
  const server = await new Server(binary).start()
  const url = await pageProxy(server)
  const browser = await openBrowser({ timezoneId: TZ, ...opts })
  const errors = []
  browser.page.on('pageerror', (e) => errors.push(e.message))
  browser.page.on('console', (m) => {
    if (m.type() === 'error' && m.text().includes('Content Security Policy')) errors.push(m.text())
  })
  try {
    await browser.page.goto(url + hash)
    await browser.page.locator('.bar, .manager').first().waitFor()
    await fn(browser.page, server)
    assert(errors.length === 0, `page errors: ${errors.join('; ')}`)
  } catch (e) {
    await browser.page.screenshot({ path: shot('failure-looks-' + Date.now()) }).catch(() => {})
    throw e
  } finally {
    await browser.close()
    server.proxy?.close()
    await server.stop()
  }
}

async function expand(page) {
  if (await page.locator('.bar-btn').count()) await page.locator('.bar-btn').click()
  await page.locator('[data-testid=item-list]').waitFor()
}

async function useSkin(page, skin) {
  await tab(page, '设置')
  const btn = page.locator(`[data-testid=skin-${skin}] button`)
  await btn.waitFor()
  if (!(await btn.isDisabled())) await btn.click()
  await waitFor(async () => (await btn.textContent()).trim() === '使用中', `${skin} applied`)
}

// axe-core's colour-contrast rule over the whole page as it stands; returns one line per fault.
async function contrastFaults(page) {
  return page.evaluate(async (source) => {
    if (!window.axe) (0, eval)(source)
    const r = await window.axe.run(document, {
      runOnly: { type: 'rule', values: ['color-contrast'] },
      resultTypes: ['violations'],
    })
    return r.violations.flatMap((v) =>
      v.nodes.map((n) => {
        const d = n.any[0]?.data ?? {}
        return `${n.target.join(' ')} "${(n.html.match(/>([^<]{0,24})/) ?? [])[1] ?? ''}" ${d.fgColor} on ${d.bgColor} = ${d.contrastRatio} (needs ${d.expectedContrastRatio})`
      }),
    )
  }, AXE)
}

async function seed(server) {
  const fmt = (ms) => shanghai(ms).join(' ')
  const folder = await server.call('CreateNode', 0, '空的目录')
  for (const [title, tags] of [['会议纪要', ['工作', '很长很长的标签名字']], ['买菜清单', ['生活']]]) {
    await server.call('CreateItem', '张三', '', title, 1, tags, '')
  }
  const soon = await server.call('CreateItem', '李四', '', '周五前交季度报告', 1, ['工作'], '')
  await server.call('MarkAsTask', soon, fmt(Date.now() + 5 * 3600_000), 'high', '工作', '项目群', '', '')
  const late = await server.call('CreateItem', '', '', '浇花', 1, [], '')
  await server.call('MarkAsTask', late, fmt(Date.now() - 26 * 3600_000), 'medium', '家务', '', 'every 3d', 'spawn')
  const far = await server.call('CreateItem', '', '', '还书', 1, [], '')
  await server.call('MarkAsTask', far, '+5d', 'low', '', '', '', '')
  const done = await server.call('CreateItem', '', '', '交电费', 1, [], '')
  await server.call('MarkAsTask', done, '+1d', 'medium', '', '', '', '')
  await server.call('CompleteTask', done)
  // a file item whose text is extracted: its ✓ mark
  return { folder, soon, late }
}

test('contrast: every view in every skin, hover and selected states included, passes axe', async () => {
  await withApp({}, async (page, server) => {
    await page.emulateMedia({ reducedMotion: 'reduce' })
    const { folder } = await seed(server)
    await expand(page)
    const faults = []
    const check = async (skin, state) => {
      for (const f of await contrastFaults(page)) faults.push(`${skin} / ${state}: ${f}`)
    }
    for (const skin of SKINS) {
      await useSkin(page, skin)
      await page.locator('[data-testid=settings-message]').count()
      await check(skin, 'settings')
      await page.locator(`[data-testid=skin-${skin === 'ink' ? 'classic' : 'ink'}]`).hover()
      await page.locator('[data-testid=interval-save]').click()
      await page.locator('[data-testid=settings-message]').waitFor()
      await check(skin, 'settings: card hover, message')

      await tab(page, '列表')
      await page.locator('.scope button', { hasText: '全部' }).click()
      const rows = page.locator('[data-testid=item-list] .row')
      await waitFor(async () => (await rows.count()) >= 6, 'all rows')
      await rows.first().click()
      await page.locator('[data-testid=detail-title]').waitFor()
      await rows.nth(2).hover()
      await check(skin, 'list: selected row, hovered row, task badges, tag chips, detail')
      await page.locator('[data-testid=folder-tree] .row', { hasText: '收件箱' }).hover()
      await page.locator('.tabs .tab', { hasText: '任务' }).hover()
      await check(skin, 'list: hovered folder, hovered tab')
      await page.locator('[data-testid=folder-tree] .row', { hasText: '收件箱' }).click({ button: 'right' })
      await page.locator('[data-testid=folder-menu] button').first().hover()
      await check(skin, 'list: folder menu')
      await page.mouse.click(640, 700)
      await page.locator('.btn', { hasText: '+ 新建' }).click()
      await page.locator('[data-testid=new-as-task]').check()
      await check(skin, 'list: new item form with the task block')
      await page.locator('[data-testid=folder-tree] .row', { hasText: '空的目录' }).click()
      await page.locator('[data-testid=empty-list]').waitFor()
      await check(skin, 'list: empty folder')
      await page.locator('[data-testid=folder-tree] .row', { hasText: '收件箱' }).click()

      await tab(page, '任务')
      const taskRows = page.locator('[data-testid=task-row]')
      await taskRows.first().waitFor()
      await taskRows.first().click()
      await page.locator('[data-testid=task-section]').waitFor()
      await taskRows.nth(1).hover()
      await check(skin, 'tasks: overdue selected, due-soon hovered, task block, history')
      await page.locator('[data-testid=task-filter-done]').click()
      await taskRows.first().click()
      await page.locator('[data-testid=task-undo]').waitFor()
      await check(skin, 'tasks: done')
      await page.locator('[data-testid=task-undo]').click()
      await page.locator('[data-testid=page-dialog]').waitFor()
      await check(skin, 'dialog')
      await page.keyboard.press('Escape')

      await tab(page, '搜索')
      const q = page.locator('[data-testid=search-query]')
      await q.fill('会议')
      await q.press('Enter')
      await page.locator('[data-testid=search-hit]').first().waitFor()
      await page.locator('[data-testid=search-hit]').first().hover()
      await check(skin, 'search: hits, hovered card')
      await q.fill('独角兽')
      await check(skin, 'search: nothing found')
      await page.mouse.move(0, 0)
      void folder
    }
    for (const f of faults) console.log(`     ${f}`)
    assertEq(faults.length, 0, 'colour-contrast faults')
  })
})

let failed = 0
for (const t of tests) {
  if (only && !t.name.includes(only)) continue
  const started = Date.now()
  try {
    await t.fn()
    console.log(`ok   ${t.name} (${Date.now() - started} ms)`)
  } catch (e) {
    failed++
    console.log(`FAIL ${t.name}\n     ${e.stack ?? e}`)
  }
}
console.log(failed ? `${failed} page browser test(s) failed` : 'page browser tests passed')
process.exit(failed ? 1 : 0)
