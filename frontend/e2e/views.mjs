// The page end to end, second half: search, tasks, settings and skins, in headless chromium
// against `hamlo --serve` with a temporary HOME.
//   node e2e/views.mjs [path/to/hamlo] [name filter]
import { resolve, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'
import { assert, assertEq, binaryOrSkip, openBrowser, pageProxy, runTests, Server, shot, waitFor } from './harness.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const binary = resolve(process.argv[2] || resolve(here, '..', '..', 'build', 'src', 'hamlo'))
const only = process.argv[3] || ''
binaryOrSkip(binary)

const CHAT = '张三 2024-03-05 14:30:12\n明天下午三点开会\n李四 2024/3/5 14:31\n收到，我订会议室\n王五 2024/3/5 14:32\n我带投影仪'

const tests = []
const yesterday = () => {
  const d = new Date(Date.now() - 86400_000)
  const p = (n) => String(n).padStart(2, '0')
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} 09:00`
}
const test = (name, fn) => tests.push({ name, fn })

async function paste(page, text) {
  await page.evaluate((t) => {
    const dt = new DataTransfer()
    dt.setData('text/plain', t)
    document.body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }))
  }, text)
}

const inboxCount = (server) => server.call('ListItems', 1, 0, 50, true).then((p) => p.total)

// The page sends a paste on its own time: what reads the library afterwards waits for it.
async function landed(server, count) {
  await waitFor(async () => (await inboxCount(server)) === count, `${count} items in the inbox`)
}

async function answer(page, button) {
  const dlg = page.locator('[data-testid=page-dialog]')
  await dlg.waitFor()
  const title = await dlg.locator('.dialog-title').textContent()
  const message = await dlg.locator('.dialog-message').textContent()
  await dlg.getByRole('button', { name: button, exact: true }).click()
  return { title, message }
}

async function expand(page) {
  await page.locator('.bar-btn').click()
  await page.locator('[data-testid=item-list]').waitFor()
}

const tab = (page, name) => page.locator('.tabs .tab', { hasText: name }).click()
const toastText = async (page) => (await page.locator('[data-testid=toast] .toast-text').last().textContent()).trim()
const taskTitles = (page) =>
  page.$$eval('[data-testid=task-row] [data-testid=task-title]', (els) => els.map((e) => e.textContent.trim()))

async function withApp(opts, fn) {
  const server = await new Server(binary).start()
  const url = await pageProxy(server)
  const browser = await openBrowser(opts)
  const errors = []
  browser.page.on('pageerror', (e) => errors.push(e.message))
  // The program sends the page with a Content-Security-Policy; whatever it blocks is a fault.
  browser.page.on('console', (m) => {
    if (m.type() === 'error' && m.text().includes('Content Security Policy')) errors.push(m.text())
  })
  try {
    // The bar face, as the desktop window starts (a plain tab opens on the library).
    await browser.page.goto(url + '&window=bar')
    await browser.page.locator('.bar').waitFor()
    await fn(browser.page, server)
    assert(errors.length === 0, `page errors: ${errors.join('; ')}`)
  } catch (e) {
    await browser.page.screenshot({ path: shot('failure-views-' + Date.now()) }).catch(() => {})
    throw e
  } finally {
    await browser.close()
    server.proxy?.close()
    await server.stop()
  }
}

test('search: empty state follows the box, a Chinese hit opens in its folder, a task hit in the task view', async () => {
  await withApp({}, async (page, server) => {
    await expand(page)
    await paste(page, CHAT)
    await landed(server, 3)
    const taskId = await server.call('CreateItem', '', '', '周五前交季度报告', 1, [], '')
    await server.call('MarkAsTask', taskId, '+2d', 'high', '', '', '', '')
    await tab(page, '搜索')
    const q = page.locator('[data-testid=search-query]')
    await q.fill('   ')
    await q.press('Enter')
    assertEq(await page.locator('[data-testid=search-progress]').count(), 0, 'blank query does nothing')
    await q.fill('独角兽')
    assertEq((await page.locator('[data-testid=search-empty]').textContent()).trim(), '翻遍粮仓也没找到「独角兽」', 'empty state before a search')
    await q.press('Enter')
    await page.waitForTimeout(300)
    assertEq((await page.locator('[data-testid=search-empty]').textContent()).trim(), '翻遍粮仓也没找到「独角兽」', 'empty state after a search')
    await page.screenshot({ path: shot('search-empty') })

    await q.fill('投影仪')
    await page.locator('[data-testid=search-go]').click()
    const hit = page.locator('[data-testid=search-hit]')
    await hit.first().waitFor()
    assertEq(await hit.count(), 1, 'one hit for 投影仪')
    assert((await hit.textContent()).includes('王五'), 'sender on the card')
    await page.screenshot({ path: shot('search-hit') })

    // the state survives a tab switch
    await tab(page, '列表')
    await tab(page, '搜索')
    assertEq(await q.inputValue(), '投影仪', 'query kept')
    assertEq(await hit.count(), 1, 'hits kept')

    await hit.first().click()
    await page.locator('[data-testid=detail-content]').waitFor()
    assert((await page.locator('[data-testid=detail-content]').inputValue()).includes('我带投影仪'), 'hit opened in the editor')
    assertEq((await page.locator('[data-testid=folder-label]').textContent()).trim(), '', 'folder label blank')

    await tab(page, '搜索')
    await q.fill('季度报告')
    await q.press('Enter')
    await waitFor(async () => (await hit.count()) === 1 && (await hit.textContent()).includes('任务'), 'task hit with badge')
    await hit.first().click()
    await page.locator('[data-testid=task-view]').waitFor()
    assert(await page.locator('[data-testid=task-filter-all]').evaluate((b) => b.classList.contains('active')), 'filter 全部')
    await waitFor(async () => (await page.locator('[data-testid=detail-content]').inputValue()).includes('季度报告'), 'task opened')
  })
})

test('search: the words of the query are marked as text, the hits counted, a file hit shows its text where it matched', async () => {
  await withApp({}, async (page, server) => {
    const { writeFileSync } = await import('node:fs')
    const { join } = await import('node:path')
    await server.call('CreateItem', '张三', '', '<b>预算</b> 会议 明天开, BUDGET 表见附件', 1, [], '')
    const file = join(server.home, '季度材料.txt')
    writeFileSync(file, '前言部分略过。'.repeat(20) + '第三季度的预算已经批下来了，请各组按预算执行。' + '后记。'.repeat(40))
    await server.call('SaveDroppedPaths', [file])
    await expand(page)
    await tab(page, '搜索')
    const q = page.locator('[data-testid=search-query]')
    const hit = page.locator('[data-testid=search-hit]')
    await q.fill('预算')
    await waitFor(async () => {
      await q.press('Enter')
      await page.waitForTimeout(200)
      return (await hit.count()) === 2
    }, 'the note and the file (after its text is read) both hit')
    assertEq((await page.locator('[data-testid=search-count]').textContent()).trim(), '找到 2 条', 'hits counted')
    const note = hit.filter({ hasText: '会议' })
    const snippet = note.locator('[data-testid=search-snippet]')
    assertEq(await snippet.locator('b').count(), 0, 'backend text is never markup')
    assert((await snippet.textContent()).includes('<b>预算</b>'), 'the text shows as it is')
    assertEq(await snippet.locator('mark').allTextContents(), ['预算'], 'the word marked')
    const fileHit = hit.filter({ hasText: '季度材料' })
    const excerpt = fileHit.locator('[data-testid=search-excerpt]')
    const text = (await excerpt.textContent()).trim()
    assert(text.startsWith('附件…') && text.includes('第三季度的预算已经批下来了') && text.endsWith('…'), `excerpt around the match: ${text}`)
    assertEq(await excerpt.locator('mark').allTextContents(), ['预算', '预算'], 'excerpt marked')
    await page.screenshot({ path: shot('search-marked') })
  })
})

test('tasks: mark with 明天, complete, spawn, roll, undo, unmark, unreadable due text', async () => {
  await withApp({}, async (page, server) => {
    const plain = await server.call('CreateItem', '', '', '买牛奶', 1, [], '')
    const spawn = await server.call('CreateItem', '', '', '浇花', 1, [], '')
    await server.call('MarkAsTask', spawn, '+1d', 'medium', '家务', '', 'every 3d', 'spawn')
    const roll = await server.call('CreateItem', '', '', '写日报', 1, [], '')
    await server.call('MarkAsTask', roll, '+2h', 'low', '', '工作群', 'every 1d', 'roll')
    void plain
    await expand(page)

    // 设为任务 with 明天
    await page.locator('[data-testid=item-list] .row', { hasText: '买牛奶' }).click()
    await page.locator('[data-testid=make-task]').click()
    await page.locator('[data-testid=task-due]').fill('明天')
    await page.locator('[data-testid=detail-save]').click()
    await page.locator('[data-testid=task-view]').waitFor()
    await waitFor(async () => (await taskTitles(page)).includes('买牛奶'), 'marked task listed')
    assert((await page.locator('[data-testid=task-count]').textContent()).includes('按到期升序'), 'header text')
    await page.screenshot({ path: shot('tasks-list') })

    // one-time task: complete, the celebrating hamster
    await page.locator('[data-testid=task-complete]').click()
    assertEq(await answer(page, '是'), { title: '完成任务', message: '完成「买牛奶」？' }, 'complete question')
    await page.locator('[data-testid=toast] .celebrate').last().waitFor()
    assertEq(await toastText(page), '已完成', 'celebrate toast')
    await page.screenshot({ path: shot('tasks-celebrate') })
    await page.locator('[data-testid=task-filter-active]').click()
    await waitFor(async () => !(await taskTitles(page)).includes('买牛奶'), 'done task leaves 进行中')
    await page.locator('[data-testid=task-undo]').waitFor()

    // undo
    await page.locator('[data-testid=task-undo]').click()
    assertEq(await answer(page, '是'), { title: '回撤完成', message: '回撤为进行中？' }, 'undo question')
    await page.locator('[data-testid=task-complete]').waitFor()
    await waitFor(async () => (await taskTitles(page)).includes('买牛奶'), 'back under 进行中')

    // unmark
    await page.locator('[data-testid=task-unmark]').click()
    assertEq(await answer(page, '是'), { title: '取消任务', message: '清空任务字段并删除处理记录？' }, 'unmark question')
    await page.locator('[data-testid=make-task]').waitFor()
    assertEq(await page.locator('[data-testid=task-history]').count(), 0, 'history gone')
    await waitFor(async () => !(await taskTitles(page)).includes('买牛奶'), 'unmarked task leaves the list')

    // spawn: a new task is listed
    await page.locator('[data-testid=task-row]', { hasText: '浇花' }).click()
    await page.locator('[data-testid=task-history]').waitFor()
    await page.locator('[data-testid=task-complete]').click()
    await answer(page, '是')
    await waitFor(async () => (await toastText(page)) === '已完成，并生成下一期', 'spawn toast')
    await waitFor(async () => (await taskTitles(page)).filter((t) => t.startsWith('浇花')).length === 1, 'next one listed under 进行中')
    assert((await page.locator('[data-testid=task-row]', { hasText: '浇花' }).textContent()).includes('↻'), 'schedule mark')

    // roll: 顺延, later due time, still open
    const before = (await server.call('GetItem', roll)).dueAt
    await page.locator('[data-testid=task-row]', { hasText: '写日报' }).click()
    await waitFor(async () => (await page.locator('[data-testid=task-complete]').textContent()).trim() === '顺延', 'roll button')
    assert((await page.locator('[data-testid=task-section]').textContent()).includes(' · 原地滚动：操作后顺延到期，不归档'), 'roll status line')
    await page.locator('[data-testid=task-complete]').click()
    assertEq(await answer(page, '是'), { title: '顺延任务', message: '将「写日报」顺延到下一期？' }, 'roll question')
    await waitFor(async () => (await toastText(page)) === '已顺延到下一期', 'roll toast')
    const after = await server.call('GetItem', roll)
    assertEq(after.taskStatus, 'open', 'still open')
    assert(Date.parse(after.dueAt) > Date.parse(before), `later due: ${before} -> ${after.dueAt}`)
    await page.screenshot({ path: shot('tasks-roll') })

    // unreadable due text
    await page.locator('[data-testid=task-due]').fill('下辈子吧')
    await page.locator('[data-testid=detail-save]').click()
    const dlg = await answer(page, '确定')
    assertEq(dlg.title, '保存失败', 'save failure title')
    assert(dlg.message.trim() !== '', 'backend message shown')
    console.log(`     due text refused with: ${dlg.message}`)
  })
})

test('settings: ink and back to classic, interval and tool path messages, rebuild after confirm', async () => {
  await withApp({}, async (page, server) => {
    await expand(page)
    await tab(page, '设置')
    await page.locator('[data-testid=skin-ink]').waitFor()
    assertEq(await page.locator('[data-testid=interval]').inputValue(), '1', 'interval default')
    await page.screenshot({ path: shot('settings-classic') })
    await page.locator('[data-testid=skin-ink] button').click()
    await waitFor(async () => (await toastText(page)) === '已换上「墨墨」', 'ink toast')
    assertEq(await page.evaluate(() => document.documentElement.dataset.skin), 'ink', 'data-skin')
    assertEq(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme), 'dark', 'dark scheme')
    assertEq(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(43, 38, 34)', 'dark background')
    assertEq((await page.locator('[data-testid=skin-ink] button').textContent()).trim(), '使用中', 'active card')
    await page.locator('[data-testid=skin-classic] button').click()
    await waitFor(async () => (await toastText(page)) === '已换上「窖窖经典」', 'classic toast')
    assertEq(
      await page.evaluate(() => [document.documentElement.hasAttribute('data-skin'), document.documentElement.style.getPropertyValue('--hl-img-idle')]),
      [false, ''],
      'classic clears the overrides',
    )

    const msg = page.locator('[data-testid=settings-message]')
    for (const [text, want] of [
      ['0', '刷新间隔需为 1–1440 的整数（分钟）'],
      ['1441', '刷新间隔需为 1–1440 的整数（分钟）'],
      ['1440', '任务刷新间隔已设为 1440 分钟'],
      ['2.5', '任务刷新间隔已设为 2 分钟'],
    ]) {
      await page.locator('[data-testid=interval]').fill(text)
      await page.locator('[data-testid=interval-save]').click()
      await waitFor(async () => (await msg.textContent()).trim() === want, `interval ${text}`)
    }

    await page.locator('[data-testid=oxide-path]').fill('  ')
    await page.locator('[data-testid=oxide-save]').click()
    await waitFor(async () => (await toastText(page)) === '保存失败: 路径不能为空', 'blank path refused')
    await page.locator('[data-testid=oxide-path]').fill('/opt/office-oxide')
    await page.locator('[data-testid=oxide-save]').click()
    await waitFor(async () => (await toastText(page)) === '已保存，重启应用后生效', 'path saved')

    await page.locator('[data-testid=rebuild]').click()
    assertEq((await answer(page, '否')).title, '重建索引', 'rebuild asks')
    await page.waitForTimeout(200)
    assertEq((await msg.textContent()).trim(), '任务刷新间隔已设为 2 分钟', '否 sends nothing')
    await paste(page, CHAT)
    await landed(server, 3)
    await page.locator('[data-testid=rebuild]').click()
    await answer(page, '是')
    await waitFor(async () => (await msg.textContent()).trim() === '已重建 3 条', 'rebuilt count')
  })
})

test('settings: restore a backup from a typed path; a bad one changes nothing', async () => {
  await withApp({}, async (page, server) => {
    await paste(page, CHAT)
    await landed(server, 3)
    const archive = await server.call('BackupLibrary')
    // Afterwards: one more note and another skin, which the restore takes back.
    await server.call('CreateItem', '', '', '备份之后的笔记', 1, [], '')
    await expand(page)
    await tab(page, '设置')
    await page.locator('[data-testid=skin-ink] button').click()
    await waitFor(async () => (await page.evaluate(() => document.documentElement.dataset.skin)) === 'ink', 'ink applied')
    assertEq(await inboxCount(server), 4, 'four items before')

    const path = page.locator('[data-testid=restore-path]')
    await path.fill(archive + '.missing')
    await page.locator('[data-testid=restore]').click()
    const question = await answer(page, '是')
    assertEq(question.title, '从备份恢复', 'the question')
    assert(question.message.includes('替换整个资料库'), `the question says what it replaces: ${question.message}`)
    const refused = await answer(page, '确定')
    assertEq(refused.title, '从备份恢复失败', 'refusal title')
    assert(refused.message.startsWith('备份文件无法使用，资料库没有任何改动'), `refusal: ${refused.message}`)
    assertEq(await inboxCount(server), 4, 'a refused restore changes nothing')

    await path.fill(archive)
    await page.locator('[data-testid=restore]').click()
    await answer(page, '是')
    const done = await answer(page, '确定')
    assertEq(done.title, '从备份恢复', 'outcome title')
    assert(done.message.startsWith('恢复完成：3 个条目'), `outcome: ${done.message}`)
    assertEq(await inboxCount(server), 3, 'the backup is back')
    await waitFor(async () => !(await page.evaluate(() => document.documentElement.hasAttribute('data-skin'))), 'classic again')
    await tab(page, '列表')
    await waitFor(async () => (await page.locator('[data-testid=item-list] .row').count()) === 3, 'the list shows the restored library')
  })
})

test('screenshots: every view in every skin at 1280×800', async () => {
  await withApp({}, async (page, server) => {
    await paste(page, CHAT)
    const t1 = await server.call('CreateItem', '', '', '周五前交季度报告', 1, ['工作'], '')
    await server.call('MarkAsTask', t1, '+5h', 'high', '工作', '项目群', '', '')
    const t2 = await server.call('CreateItem', '', '', '浇花', 1, [], '')
    await server.call('MarkAsTask', t2, yesterday(), 'medium', '家务', '', 'every 3d', 'spawn')
    const t3 = await server.call('CreateItem', '', '', '还书', 1, [], '')
    await server.call('MarkAsTask', t3, '+5d', 'low', '', '', '', '')
    await expand(page)
    for (const skin of ['classic', 'mint', 'sakura', 'ink']) {
      await tab(page, '设置')
      const btn = page.locator(`[data-testid=skin-${skin}] button`)
      await btn.waitFor()
      if (!(await btn.isDisabled())) await btn.click()
      await waitFor(async () => (await btn.textContent()).trim() === '使用中', `${skin} applied`)
      await page.waitForTimeout(400)
      await page.screenshot({ path: shot(`skin-${skin}-settings`) })
      await tab(page, '列表')
      await page.locator('[data-testid=item-list] .row').first().click()
      await page.waitForTimeout(300)
      await page.screenshot({ path: shot(`skin-${skin}-list`) })
      await tab(page, '任务')
      await page.locator('[data-testid=task-row]').first().click()
      await page.waitForTimeout(300)
      await page.screenshot({ path: shot(`skin-${skin}-tasks`) })
      await tab(page, '搜索')
      await page.locator('[data-testid=search-query]').fill('会议')
      await page.locator('[data-testid=search-query]').press('Enter')
      await page.waitForTimeout(400)
      await page.screenshot({ path: shot(`skin-${skin}-search`) })
    }
  })
})

await runTests(tests, only)
