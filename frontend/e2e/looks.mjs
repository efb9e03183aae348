// The page's looks end to end: colour contrast (axe-core's rule) over every view in every skin,
// hover and selected states included; times as a person reads them; the in-page dialogs'
// keys; browser mode; every view at 640×480. Headless chromium against `hamlo --serve`.
//   node e2e/looks.mjs [path/to/hamlo] [name filter]
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { resolve, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'
import { assert, assertEq, binaryOrSkip, openBrowser, pageProxy, runTests, Server, shot, waitFor, writePicture } from './harness.mjs'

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
    await browser.page.locator('.bar-btn, .manager').first().waitFor()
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

// axe-core's colour-contrast rule over the whole page once its colours have settled; returns
// one line per fault. A skin change or a hover starts transitions, even short ones, and on a
// busy machine axe would otherwise read a colour half-way (the old background under the new text).
async function contrastFaults(page) {
  return page.evaluate(async (source) => {
    if (!window.axe) (0, eval)(source)
    await Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {})))
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))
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
  // a picture: its thumbnail in place of the kind word where the build has the thumbnail tool
  await server.call('SaveDroppedPaths', [writePicture('白板照片.png')])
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

test('times read as a person reads them; stored values stay; the picker writes a due the backend takes; history in words', async () => {
  await withApp({}, async (page, server) => {
    const id = await server.call('CreateItem', '张三', '2025-03-05T08:09:28+08:00', '写周报', 1, [], '')
    const [tomorrow] = shanghai(Date.now() + 86400_000)
    await server.call('MarkAsTask', id, `${tomorrow} 15:00`, 'medium', '', '', 'every 3d', 'spawn')
    const stored = await server.call('GetItem', id)
    await expand(page)
    await tab(page, '任务')
    await page.locator('[data-testid=task-row]', { hasText: '写周报' }).click()
    const due = page.locator('[data-testid=task-due]')
    const time = page.locator('[data-testid=detail-time]')
    await waitFor(async () => (await due.inputValue()) === '明天 15:00', 'due shown as 明天 15:00')
    assertEq(await time.inputValue(), '2025-03-05 08:09', 'message time shown without T, seconds and offset')
    const row = page.locator('[data-testid=task-row]', { hasText: '写周报' })
    assert(!(await row.textContent()).includes('T15'), 'the table shows no raw time')

    // the task block with its actions opens the panel
    const top = async (sel) => (await page.locator(sel).boundingBox()).y
    assert((await top('[data-testid=task-section]')) < (await top('[data-testid=detail-title]')), 'task block above the title')
    assert((await top('[data-testid=task-complete]')) < (await top('[data-testid=detail-title]')), 'actions above the title')
    await page.screenshot({ path: shot('looks-task-detail') })

    // saving untouched fields keeps the stored texts as they were
    await page.locator('[data-testid=detail-save]').click()
    await waitFor(async () => (await page.locator('[data-testid=toast]').textContent()).includes('已保存'), 'saved')
    let now = await server.call('GetItem', id)
    assertEq([now.msgTime, now.dueAt], [stored.msgTime, stored.dueAt], 'stored values unchanged')

    // typed in the readable forms
    await time.fill('2025-03-05 09:30')
    await due.fill('明天 16:30')
    await page.locator('[data-testid=detail-save]').click()
    await waitFor(async () => (await server.call('GetItem', id)).dueAt.startsWith(`${tomorrow}T16:30`), 'due from 明天 16:30')
    now = await server.call('GetItem', id)
    assertEq(now.msgTime, '2025-03-05T09:30:00+08:00', 'message time from its readable form')
    await waitFor(async () => (await due.inputValue()) === '明天 16:30', 'due shown again')

    // the picker writes a form the backend reads
    await page.locator('[data-testid=task-due-picker]').fill('2027-01-05T09:15')
    assertEq(await due.inputValue(), '2027-01-05 09:15', 'picker writes into the due field')
    await page.locator('[data-testid=detail-save]').click()
    await waitFor(async () => (await server.call('GetItem', id)).dueAt === '2027-01-05T09:15:00+08:00', 'due from the picker')

    // completing: Escape declines the question, Enter confirms it
    await page.locator('[data-testid=task-complete]').click()
    await page.locator('[data-testid=page-dialog]').waitFor()
    await page.keyboard.press('Escape')
    await page.locator('[data-testid=page-dialog]').waitFor({ state: 'detached' })
    assertEq((await server.call('GetItem', id)).taskStatus, 'open', 'Escape said no')
    await page.locator('[data-testid=task-complete]').click()
    await page.locator('[data-testid=page-dialog]').waitFor()
    await page.keyboard.press('Enter')
    await page.locator('[data-testid=task-undo]').waitFor()
    assertEq((await server.call('GetItem', id)).taskStatus, 'done', 'Enter said yes')

    // the history speaks Chinese and links the next task
    const history = page.locator('[data-testid=task-history]')
    await history.waitFor()
    const lines = await page.$$eval('[data-testid=history-line]', (els) => els.map((e) => e.textContent.replace(/\s+/g, ' ').trim()))
    await page.screenshot({ path: shot('looks-history') })
    const text = lines.join(' | ')
    for (const raw of ['open', 'done', '+08:00', 'T09']) assert(!text.includes(raw), `no internal value ${raw} in: ${text}`)
    assert(text.includes('进行中 → 已完成'), `status change in words: ${text}`)
    assert(text.includes('2027-01-05 09:15'), `due change readable: ${text}`)
    assertEq(lines.filter((l) => l.includes('标记为任务')).map((l) => l.split('标记为任务').length - 1), [1], 'marking said once')
    const next = (await server.call('ListTasks', 'active')).find((t) => t.title === '写周报')
    assert(next && next.id !== id, 'a next task was spawned')
    await page.locator('[data-testid=history-spawned]').click()
    await page.locator('[data-testid=task-complete]').waitFor()
    await waitFor(async () => (await page.locator('[data-testid=item-detail]').getAttribute('data-item-id')) === String(next.id), 'the spawned task is open')
    assert(await page.locator('[data-testid=task-filter-all]').evaluate((b) => b.classList.contains('active')), 'under 全部')
  })
})

test('browser mode: a plain tab opens on the library and has no bar to collapse into', async () => {
  await withApp(
    {},
    async (page) => {
      await page.locator('[data-testid=item-list]').waitFor()
      assertEq(await page.locator('.bar-btn').count(), 0, 'no bar in a tab')
      assertEq(await page.locator('.btn', { hasText: '‹ 收起' }).count(), 0, 'nothing to collapse into')
      assertEq(await page.evaluate(() => document.body.classList.contains('is-bar')), false, 'expanded background')
      for (const name of ['任务', '搜索', '设置', '列表']) await tab(page, name)
      await page.locator('[data-testid=item-list]').waitFor()
    },
    { hash: '' },
  )
})

// Every view, every skin, both sizes: screenshots to look at, and nothing pushed out sideways.
for (const [width, height] of [[1280, 800], [640, 480]]) {
  test(`screenshots: every view in every skin at ${width}×${height}; nothing overflows sideways`, async () => {
    await withApp({ width, height }, async (page, server) => {
      await page.emulateMedia({ reducedMotion: 'reduce' })
      await seed(server)
      await server.call('CreateNode', 0, '一个名字特别特别长的目录')
      await expand(page)
      const bad = []
      const overflow = async (where) => {
        const found = await page.evaluate(() => {
          const out = []
          for (const sel of ['.header', '[data-testid=folder-tree]', '[data-testid=item-detail]', '[data-testid=new-item-form]', '[data-testid=settings-panel]', '[data-testid=task-section]', '.dialog']) {
            for (const el of document.querySelectorAll(sel)) if (el.scrollWidth > el.clientWidth + 1) out.push(sel)
          }
          if (document.documentElement.scrollWidth > window.innerWidth) out.push('page')
          // the header's controls stay inside the window
          for (const b of document.querySelectorAll('.header button')) {
            const r = b.getBoundingClientRect()
            if (r.right > window.innerWidth + 0.5) out.push(`header button ${b.textContent.trim()}`)
          }
          return out
        })
        for (const f of found) bad.push(`${where}: ${f}`)
      }
      const snap = async (skin, view) => {
        await overflow(`${skin} ${view}`)
        await page.screenshot({ path: shot(`looks-${skin}-${view}-${width}`) })
      }
      for (const skin of SKINS) {
        await useSkin(page, skin)
        await snap(skin, 'settings')
        // the settings form: one label column, 保存 at its natural width
        const form = await page.evaluate(() => {
          const labels = [...document.querySelectorAll('[data-testid=settings-panel] .form .label')].map((l) => l.getBoundingClientRect())
          const saves = [...document.querySelectorAll('[data-testid=oxide-save], [data-testid=interval-save]')].map((b) => b.getBoundingClientRect().width)
          const cards = [...document.querySelectorAll('[data-testid^=skin-]')].map((c) => c.getBoundingClientRect())
          const names = [...document.querySelectorAll('[data-testid^=skin-] .name')].map((n) => n.getBoundingClientRect())
          const previews = [...document.querySelectorAll('[data-testid^=skin-] .preview')].map((n) => n.getBoundingClientRect())
          return {
            oneLabelColumn: new Set(labels.map((r) => Math.round(r.left))).size === 1,
            oneLineLabels: labels.every((r) => r.height < 24),
            saveWidths: saves,
            rows: new Set(cards.map((r) => Math.round(r.top))).size,
            cols: new Set(cards.map((r) => Math.round(r.left))).size,
            namesClear: names.every((n, i) => n.top >= previews[i].bottom),
          }
        })
        assert(form.oneLabelColumn && form.oneLineLabels, `settings labels in one column, one line each: ${JSON.stringify(form)}`)
        assert(form.saveWidths.every((w) => w < 100), `保存 at its natural width: ${form.saveWidths}`)
        assert((form.rows === 1 && form.cols === 4) || (form.rows === 2 && form.cols === 2), `gallery 1×4 or 2×2: ${JSON.stringify(form)}`)
        assert(form.namesClear, 'card names clear of their previews')

        await tab(page, '列表')
        await page.locator('.scope button', { hasText: '全部' }).click()
        const rows = page.locator('[data-testid=item-list] .row')
        await rows.first().waitFor()
        await rows.first().click()
        await page.locator('[data-testid=detail-title]').waitFor()
        await snap(skin, 'list')
        // where the build has the thumbnail tool: the picture's row and its preview
        const thumb = page.locator('[data-testid=row-thumb]')
        if (await thumb.count()) {
          await thumb.first().click()
          await page.locator('[data-testid=thumb-preview] img').waitFor()
          await snap(skin, 'picture')
        }
        await page.locator('.btn', { hasText: '+ 新建' }).click()
        await page.locator('[data-testid=new-as-task]').check()
        await snap(skin, 'new-item')
        await page.locator('[data-testid=folder-tree] .row', { hasText: '收件箱' }).click()

        await tab(page, '任务')
        await page.locator('[data-testid=task-row]').first().click()
        await page.locator('[data-testid=task-section]').waitFor()
        await snap(skin, 'tasks')
        const actions = await page.locator('[data-testid=task-complete]').boundingBox()
        assert(actions && actions.y + actions.height <= height, `完成 visible without scrolling at ${width}×${height}`)
        await page.locator('[data-testid=task-complete]').click()
        await page.locator('[data-testid=page-dialog]').waitFor()
        await snap(skin, 'dialog')
        await page.keyboard.press('Escape')

        await tab(page, '搜索')
        await page.locator('[data-testid=search-query]').fill('报告')
        await page.locator('[data-testid=search-query]').press('Enter')
        await page.locator('[data-testid=search-hit]').first().waitFor()
        await snap(skin, 'search')
      }
      assertEq(bad, [], 'nothing overflows sideways')
    })
  })
}

await runTests(tests, only)
