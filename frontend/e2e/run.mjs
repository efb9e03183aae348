// The page end to end: headless chromium against `hamlo --serve` with a temporary HOME.
//   node e2e/run.mjs [path/to/hamlo] [name filter]
import { copyFileSync, existsSync, mkdtempSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { resolve, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'
import { assert, assertEq, binaryOrSkip, hasThumbnailer, openBrowser, runTests, Server, shot, waitFor, writePicture } from './harness.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const binary = resolve(process.argv[2] || resolve(here, '..', '..', 'build', 'src', 'hamlo'))
const only = process.argv[3] || ''
binaryOrSkip(binary)

const CHAT = '张三 2024-03-05 14:30:12\n明天下午三点开会\n李四 2024/3/5 14:31\n收到，我订会议室\n王五 2024/3/5 14:32\n我带投影仪'

const tests = []
const test = (name, fn) => tests.push({ name, fn })

// ---- page helpers -------------------------------------------------------------------------

async function paste(page, text) {
  await page.evaluate((t) => {
    const dt = new DataTransfer()
    dt.setData('text/plain', t)
    document.body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }))
  }, text)
}

// Drags something over the page and drops it on the element at selector (or the body).
async function drop(page, { text, files, selector = 'body', hold = false }) {
  await page.evaluate(
    ({ text, files, selector, hold }) => {
      const target = document.querySelector(selector)
      const r = target.getBoundingClientRect()
      const x = r.left + r.width / 2
      const y = r.top + Math.min(r.height / 2, 200)
      const dt = new DataTransfer()
      if (text !== undefined) dt.setData('text/plain', text)
      for (const f of files ?? []) dt.items.add(new File([f.body], f.name, { type: 'application/octet-stream' }))
      const fire = (type) =>
        target.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true, clientX: x, clientY: y }))
      fire('dragenter')
      fire('dragover')
      if (!hold) fire('drop')
    },
    { text, files, selector, hold },
  )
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

const rowTitles = (page) =>
  page.$$eval('[data-testid=item-list] .row .title', (els) => els.map((e) => e.textContent.trim()))

const folderNames = (page) =>
  page.$$eval('[data-testid=folder-tree] .row .name', (els) => els.map((e) => e.textContent.trim()))

async function folderMenu(page, name, entry) {
  await page.locator('[data-testid=folder-tree] .row', { hasText: name }).first().click({ button: 'right' })
  await page.locator('[data-testid=folder-menu]').getByRole('button', { name: entry, exact: true }).click()
}

async function withApp(opts, fn) {
  const server = await new Server(binary).start()
  const browser = await openBrowser(opts)
  const errors = []
  browser.page.on('pageerror', (e) => errors.push(e.message))
  // The program sends the page with a Content-Security-Policy; whatever it blocks is a fault.
  browser.page.on('console', (m) => {
    if (m.type() === 'error' && m.text().includes('Content Security Policy')) errors.push(m.text())
  })
  try {
    // The bar face, as the desktop window starts (a plain tab opens on the library).
    await browser.page.goto(server.url + '&window=bar')
    await browser.page.locator('.bar').waitFor()
    await fn(browser.page, server)
    assert(errors.length === 0, `page errors: ${errors.join('; ')}`)
  } catch (e) {
    await browser.page.screenshot({ path: shot('failure-' + Date.now()) }).catch(() => {})
    throw e
  } finally {
    await browser.close()
    await server.stop()
  }
}

// ---- tests ----------------------------------------------------------------------------------

test('bar: paste a chat excerpt flashes the seed; screenshots at 48×48 and 4×', async () => {
  await withApp({ width: 48, height: 48 }, async (page, server) => {
    await page.screenshot({ path: shot('bar-48') })
    await paste(page, CHAT)
    await page.locator('[data-testid=flash]').waitFor()
    const page0 = await server.call('ListItems', 1, 0, 200, false)
    assertEq(page0.total, 3, 'three messages captured')
    await page.waitForTimeout(300)
    await page.screenshot({ path: shot('bar-48-flash') })
    await page.locator('[data-testid=flash]').waitFor({ state: 'detached', timeout: 3000 })
  })
  await withApp({ width: 48, height: 48, scale: 4 }, async (page, server) => {
    await page.screenshot({ path: shot('bar-4x') })
    await paste(page, '一条随手记下的话')
    await page.locator('[data-testid=flash]').waitFor()
    await page.waitForTimeout(300)
    await page.screenshot({ path: shot('bar-4x-flash') })
    // two tasks due soon, one far away: the badge counts two after the next poll (page load)
    const soon = new Date(Date.now() + 3600_000)
    const rfc = (d) => {
      const p = (n) => String(n).padStart(2, '0')
      return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T${p(d.getHours())}:${p(d.getMinutes())}:00+08:00`
    }
    for (const [i, due] of [[1, soon], [2, new Date(Date.now() - 86400_000)], [3, new Date(Date.now() + 5 * 86400_000)]]) {
      const id = await server.call('CreateItem', '', '', `任务${i}`, 1, [], '')
      await server.call('MarkAsTask', id, rfc(due), 'high', '', '', '', '')
    }
    await page.reload()
    const badge = page.locator('[data-testid=badge]')
    await badge.waitFor()
    assertEq(await badge.textContent(), '2', 'badge counts overdue and due-soon tasks')
    assertEq(
      await page.locator('.bar-btn').getAttribute('title'),
      '2 个任务到期或临近到期 · 展开管理界面',
      'tooltip with the count',
    )
    await drop(page, { files: [{ name: 'x.txt', body: 'x' }], hold: true })
    await page.screenshot({ path: shot('bar-4x-badge-drag') })
  })
})

test('expanded: paste shows the toast with the count; text drops capture, fields included', async () => {
  await withApp({}, async (page) => {
    await expand(page)
    await page.locator('[data-testid=empty-list]').waitFor()
    await page.screenshot({ path: shot('list-empty') })
    await paste(page, CHAT)
    const toast = page.locator('[data-testid=toast]')
    await toast.waitFor()
    assertEq((await toast.textContent()).trim(), '已存入收件箱 · 3 条', 'toast text')
    await waitFor(async () => (await rowTitles(page)).length === 3, 'list refreshed by item-saved')

    // a paste into a field stays in the field
    await page.locator('.btn', { hasText: '+ 新建' }).click()
    const content = page.locator('[data-testid=new-content]')
    await content.focus()
    await page.evaluate(() => {
      const dt = new DataTransfer()
      dt.setData('text/plain', '不该被存')
      document.activeElement.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }))
    })
    await page.waitForTimeout(300)
    assertEq((await rowTitles(page)).length, 3, 'paste into a field captures nothing')

    // a text drop on a field of the expanded window is captured, not inserted
    await drop(page, { text: '拖进来的一段话', selector: '[data-testid=new-content]' })
    await waitFor(async () => (await rowTitles(page)).some((t) => t.includes('拖进来的一段话')), 'text drop captured')
    assertEq(await content.inputValue(), '', 'dropped text not inserted into the field')

    // blank text captures nothing and says so
    await paste(page, '   ')
    assertEq(await answer(page, '确定'), { title: '粘贴', message: '没有解析到内容' }, 'nothing parsed')
  })
})

test('file drops capture new items, or attachments on the open item; the overlay shows both texts', async () => {
  await withApp({}, async (page, server) => {
    await expand(page)
    await drop(page, { files: [{ name: 'a.txt', body: 'alpha' }], hold: true })
    const overlay = page.locator('[data-testid=drop-overlay]')
    await overlay.waitFor()
    assertEq((await overlay.textContent()).trim(), '松开以存入收件箱', 'overlay text')
    await page.screenshot({ path: shot('drop-overlay') })
    await drop(page, { files: [{ name: 'a.txt', body: 'alpha' }] })
    await overlay.waitFor({ state: 'detached' })
    await waitFor(async () => (await page.locator('[data-testid=item-list] .row .kind', { hasText: '文件' }).count()) === 1, 'file captured as an item')
    const captured = await server.call('ListItems', 1, 0, 200, false)
    assertEq(captured.items.map((i) => i.kind), ['file'], 'one file item')
    assertEq((await server.call('ListAttachments', captured.items[0].id)).map((a) => a.filename), ['a.txt'], 'carrying the dropped file')

    const id = await server.call('CreateItem', '', '', '带附件的笔记', 1, [], '')
    await page.locator('.tab', { hasText: '任务' }).click()
    await page.locator('.tab', { hasText: '列表' }).click()
    await page.locator('[data-testid=item-list] .row', { hasText: '带附件的笔记' }).click()
    await page.locator('[data-testid=attachments]').waitFor()
    await drop(page, { files: [{ name: 'b.txt', body: 'bravo' }], selector: '[data-testid=item-detail]', hold: true })
    assertEq((await overlay.textContent()).trim(), '松手，囤进这条的口袋', 'overlay text over the detail')
    await page.screenshot({ path: shot('drop-overlay-detail') })
    await drop(page, {
      files: [{ name: 'b.txt', body: 'bravo' }, { name: 'c.bin', body: 'x'.repeat(1536) }],
      selector: '[data-testid=item-detail]',
    })
    await waitFor(async () => (await page.locator('[data-testid=toast]').textContent()).includes('已添加附件 · 2 个'), 'attachment toast')
    await waitFor(async () => (await page.locator('[data-testid=attachment-row]').count()) === 2, 'two attachment rows')
    const rows = await page.$$eval('[data-testid=attachment-row]', (els) => els.map((e) => e.textContent))
    assert(rows.some((r) => r.includes('c.bin') && r.includes('1.5 KB')), `size text in ${rows}`)
    assertEq((await server.call('ListAttachments', id)).length, 2, 'backend has the attachments')
  })
})

test('a dropped picture shows its thumbnail in its row, in a search hit and in the detail panel', async () => {
  // The Windows build has no thumbnail tool: its rows keep the kind word.
  if (!hasThumbnailer(binary)) return
  await withApp({}, async (page, server) => {
    await expand(page)
    await server.call('SaveDroppedPaths', [writePicture('白板照片.png')])
    await page.locator('[data-testid=item-list] .row [data-testid=row-thumb]').waitFor()
    await page.locator('.tab', { hasText: '搜索' }).click()
    await page.locator('[data-testid=search-query]').fill('白板')
    await page.locator('[data-testid=search-query]').press('Enter')
    await page.locator('[data-testid=search-hit] [data-testid=hit-thumb]').waitFor()
    await page.locator('.tab', { hasText: '列表' }).click()
    await page.locator('[data-testid=row-thumb]').click()
    const preview = page.locator('[data-testid=thumb-preview] img')
    await preview.waitFor()
    assert((await preview.getAttribute('src')).startsWith('data:image/webp;base64,'), 'the preview is the backend\'s picture')
    await page.screenshot({ path: shot('thumbnails') })
  })
})

test('a dropped screenshot is found by a word only in its picture, with its thumbnail', async () => {
  // The Windows build reads no pictures and makes no thumbnails.
  if (!hasThumbnailer(binary) || !existsSync(resolve(dirname(binary), 'media-text'))) return
  await withApp({}, async (page, server) => {
    await expand(page)
    // The fixture renders "截图识别测试" and English; its name and the item say nothing of it.
    const shotPath = resolve(mkdtempSync(resolve(tmpdir(), 'hamlo-shot-')), 'IMG_0001.png')
    copyFileSync(resolve(here, '..', '..', 'tools', 'media-text', 'testdata', 'scan.png'), shotPath)
    await server.call('SaveDroppedPaths', [shotPath])
    await page.locator('.tab', { hasText: '搜索' }).click()
    const query = page.locator('[data-testid=search-query]')
    // Recognition runs in the background, a few seconds on a busy machine.
    await waitFor(async () => {
      await query.fill('识别测试')
      await query.press('Enter')
      await page.waitForTimeout(500)
      return (await page.locator('[data-testid=search-hit]').count()) === 1
    }, 'the screenshot found by a word in its picture', 90000)
    await page.locator('[data-testid=search-hit] [data-testid=hit-thumb]').waitFor()
    await page.screenshot({ path: shot('screenshot-search') })
  })
})

test('folder tree: create, rename, reorder, delete; the inbox refuses renaming', async () => {
  await withApp({}, async (page) => {
    await expand(page)
    for (const name of ['工作', '生活']) {
      await folderMenu(page, '收件箱', '新建子节点')
      const input = page.locator('[data-testid=folder-name-input]')
      await input.fill(name)
      await input.press('Enter')
      await waitFor(async () => (await folderNames(page)).includes(name), `folder ${name} created`)
    }
    assertEq(await folderNames(page), ['收件箱', '工作', '生活'], 'children under the inbox')
    assertEq(
      await page.locator('[data-testid=folder-tree] .row', { hasText: '收件箱' }).locator('.marker').textContent(),
      '▾',
      'marker of a folder with children',
    )

    // Escape abandons; the blur that follows commits nothing
    await folderMenu(page, '工作', '重命名')
    await page.locator('[data-testid=folder-name-input]').fill('不要')
    await page.locator('[data-testid=folder-name-input]').press('Escape')
    await page.waitForTimeout(200)
    assertEq(await folderNames(page), ['收件箱', '工作', '生活'], 'escape abandons')

    // an input-method Enter does not commit; a real one does
    await folderMenu(page, '工作', '重命名')
    const input = page.locator('[data-testid=folder-name-input]')
    await input.fill('项目')
    await input.dispatchEvent('keydown', { key: 'Enter', keyCode: 229, isComposing: true })
    await page.waitForTimeout(200)
    assert(await input.isVisible(), 'still editing after a composing Enter')
    await input.press('Enter')
    await waitFor(async () => (await folderNames(page)).includes('项目'), 'renamed')

    await folderMenu(page, '生活', '上移')
    await waitFor(async () => JSON.stringify(await folderNames(page)) === JSON.stringify(['收件箱', '生活', '项目']), 'moved up')
    await folderMenu(page, '生活', '上移') // already first: nothing changes, nothing reported
    await page.waitForTimeout(200)
    assertEq(await folderNames(page), ['收件箱', '生活', '项目'], 'first stays first')

    await folderMenu(page, '收件箱', '重命名')
    await page.locator('[data-testid=folder-name-input]').fill('新名字')
    await page.locator('[data-testid=folder-name-input]').press('Enter')
    const refused = await answer(page, '确定')
    assertEq(refused.title, '操作失败', 'rename of the inbox refused')
    assert(refused.message.length > 0, 'with the backend text')

    await folderMenu(page, '项目', '删除')
    assertEq(await answer(page, '是'), { title: '删除节点', message: '删除「项目」？其条目将回收入件箱' }, 'delete asks')
    await waitFor(async () => !(await folderNames(page)).includes('项目'), 'deleted')
    await page.locator('[data-testid=folder-tree] .row', { hasText: '收件箱' }).click({ button: 'right' })
    const entries = await page.$$eval('[data-testid=folder-menu] button', (els) => els.map((e) => e.textContent))
    assertEq(entries, ['新建子节点', '重命名', '上移', '下移'], 'no delete for the inbox')
  })
})

test('item list: sort, multi-select and drag rows into a folder', async () => {
  await withApp({}, async (page, server) => {
    const folder = await server.call('CreateNode', 0, '归档')
    for (const [title, time] of [
      ['北京', '2024-03-01T10:00:00+08:00'],
      ['阿里', '2024-01-01T10:00:00+08:00'],
      ['北京', '2024-02-01T10:00:00+08:00'],
      ['重庆', '2024-04-01T10:00:00+08:00'],
    ]) {
      await server.call('CreateItem', '张三', time, title, 1, ['标签'], '')
    }
    await expand(page)
    await waitFor(async () => (await rowTitles(page)).length === 4, 'four rows')
    assertEq(await rowTitles(page), ['重庆', '北京', '北京', '阿里'], 'newest time first')
    await page.locator('.head', { hasText: '时间' }).click()
    // The backend sorts the whole folder: the rows change when its page arrives.
    await waitFor(async () => (await rowTitles(page))[0] === '阿里', 'time ascending')
    assertEq(await rowTitles(page), ['阿里', '北京', '北京', '重庆'], 'time ascending')
    assert((await page.locator('.head', { hasText: '时间' }).textContent()).includes('▲'), 'ascending mark')
    await page.locator('.head', { hasText: '标题' }).click()
    const rowIds = () => page.$$eval('[data-testid=item-list] .row', (els) => els.map((e) => Number(e.dataset.itemId)))
    await waitFor(async () => {
      const ids = await rowIds()
      return ids.length === 4 && ids[1] > ids[2]
    }, `equal titles higher id first`)
    await page.screenshot({ path: shot('list-items') })

    const rows = page.locator('[data-testid=item-list] .row')
    await rows.nth(0).click()
    await rows.nth(2).click({ modifiers: ['Shift'] })
    assertEq(await page.locator('[data-testid=item-list] .row.selected').count(), 3, 'shift selects a range')
    // Ctrl takes row 1 out of the selection (it stays highlighted as the open item)
    const kept = await rows.nth(1).getAttribute('data-item-id')
    await rows.nth(1).click({ modifiers: ['Control'] })
    await rows.nth(0).dragTo(page.locator('[data-testid=folder-tree] .row', { hasText: '归档' }))
    await waitFor(async () => (await rowTitles(page)).length === 2, 'two rows moved out of the inbox')
    const left = await page.$$eval('[data-testid=item-list] .row', (els) => els.map((e) => e.dataset.itemId))
    assert(left.includes(kept), `the row taken out by Ctrl stays: ${left} / ${kept}`)
    assertEq((await server.call('ListItems', folder, 0, 200, false)).total, 2, 'both in the folder')

    // an unselected row drags alone
    await rows.nth(0).click()
    await rows.nth(1).dragTo(page.locator('[data-testid=folder-tree] .row', { hasText: '归档' }))
    await waitFor(async () => (await rowTitles(page)).length === 1, 'one row moved')
    assertEq((await server.call('ListItems', folder, 0, 200, false)).total, 3, 'three in the folder')

    await page.locator('[data-testid=folder-tree] .row', { hasText: '归档' }).click()
    await waitFor(async () => (await rowTitles(page)).length === 3, 'folder shows its items')
    assertEq((await page.locator('[data-testid=folder-label]').textContent()).trim(), '归档', 'header label')
  })
})

// A chat excerpt of n messages, one a minute from 2024-03-05 08:00, titled by their text.
function longChat(n, first = '') {
  const lines = []
  for (let i = 0; i < n; i++) {
    const t = new Date(Date.UTC(2024, 2, 5, 0, i))
    const p = (x) => String(x).padStart(2, '0')
    lines.push(`张三 ${t.getUTCFullYear()}-${p(t.getUTCMonth() + 1)}-${p(t.getUTCDate())} ${p(t.getUTCHours() + 8)}:${p(t.getUTCMinutes())}:00`)
    lines.push(i === 0 && first ? first : `第${String(i).padStart(3, '0')}条 消息`)
  }
  return lines.join('\n')
}

test('item list: every item of a large folder is reached by scrolling, sorted over the whole folder', async () => {
  await withApp({}, async (page, server) => {
    const ids = await server.call('SavePastedText', longChat(450, '阿最早的一条'))
    assertEq(ids.length, 450, 'captured')
    const tagged = await server.call('CreateItem', '李四', '2020-01-01T09:00:00+08:00', '带很多标签的条目', 1, ['一个很长很长很长的标签', '二', '三'], '')
    await expand(page)
    const list = page.locator('[data-testid=item-list]')
    await waitFor(async () => (await list.locator('[data-testid=item-count]').textContent()).includes('共 451 条'), 'count')
    const drawn = await list.locator('.row').count()
    assert(drawn > 0 && drawn < 80, `only the rows in view are drawn: ${drawn}`)
    const scroller = list.locator('[data-testid=item-scroller]')
    // A fling to the end reaches the folder's oldest item, 451 rows down.
    await scroller.evaluate((el) => (el.scrollTop = el.scrollHeight))
    const last = list.locator('.row[data-row="450"]')
    await last.waitFor()
    assertEq(Number(await last.getAttribute('data-item-id')), tagged, 'the last row is the oldest item')
    // Tag chips: the first cut with an ellipsis inside the column, the rest counted.
    const chip = last.locator('.chip').first()
    const cut = await chip.evaluate((el) => ({
      over: el.scrollWidth > el.clientWidth,
      ellipsis: getComputedStyle(el).textOverflow,
      inside: el.getBoundingClientRect().right <= el.parentElement.getBoundingClientRect().right + 0.5,
    }))
    assert(cut.over && cut.ellipsis === 'ellipsis' && cut.inside, `long tag ellipsised in its column: ${JSON.stringify(cut)}`)
    assertEq((await last.locator('[data-testid=tag-more]').textContent()).trim(), '+2', 'the other tags counted')
    await page.screenshot({ path: shot('list-end-of-folder') })

    // Sorting by title orders the whole folder: the first title in Chinese order was the oldest
    // message, far outside the first page.
    await scroller.evaluate((el) => (el.scrollTop = 0))
    await page.locator('.head', { hasText: '标题' }).click()
    await waitFor(async () => (await rowTitles(page))[0] === '阿最早的一条', 'title order over the whole folder')

    // A refresh (a capture) keeps where the list stands and what is selected.
    await page.locator('.head', { hasText: '时间' }).click() // back to newest first
    await waitFor(async () => (await rowTitles(page))[0] === '第449条 消息', 'newest first again')
    await scroller.evaluate((el) => (el.scrollTop = 300 * 36))
    const row = list.locator('.row[data-row="305"]')
    await row.waitFor()
    const picked = await row.getAttribute('data-item-id')
    await row.click()
    await page.locator(`[data-testid=item-list] .row.selected[data-item-id="${picked}"]`).waitFor()
    const before = await scroller.evaluate((el) => el.scrollTop)
    await paste(page, '王五 2024-03-06 10:00:00\n刚刚收到的新消息')
    await waitFor(async () => (await list.locator('[data-testid=item-count]').textContent()).includes('共 452 条'), 'refreshed')
    assertEq(await scroller.evaluate((el) => el.scrollTop), before, 'scroll position kept')
    assert(
      (await page.locator(`[data-testid=item-list] .row.selected[data-item-id="${picked}"]`).count()) === 1,
      'selection kept',
    )
  })
})

test('item editor: edit and save, add and delete attachments, extraction marks', async () => {
  await withApp({}, async (page, server) => {
    const id = await server.call('CreateItem', '张三', '', '原来的正文', 1, ['旧'], '')
    await expand(page)
    await page.locator('[data-testid=item-list] .row').first().click()
    await page.locator('[data-testid=detail-title]').fill('新的标题')
    await page.locator('[data-testid=detail-tags]').fill('甲，乙, 丙,,')
    await page.locator('[data-testid=detail-note]').fill('备注一下')
    await page.locator('[data-testid=detail-save]').click()
    await waitFor(async () => (await page.locator('[data-testid=toast]').textContent()).includes('已保存'), 'saved toast')
    const it = await server.call('GetItem', id)
    assertEq([it.title, it.note, it.tags], ['新的标题', '备注一下', ['丙', '乙', '甲'].sort()], 'saved fields')
    await waitFor(async () => (await rowTitles(page)).some((t) => t.includes('新的标题')), 'list refreshed')

    await page.locator('[data-testid=file-picker]').setInputFiles([
      { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('一些文字') },
    ])
    await waitFor(async () => (await page.locator('[data-testid=attachment-row]').count()) === 1, 'attachment added')
    assert((await page.locator('[data-testid=attachments]').textContent()).includes('附件 (1)'), 'count in the head')
    await page.screenshot({ path: shot('item-editor') })
    await page.locator('[data-testid=attachment-row] .att-del').click()
    assertEq(await answer(page, '是'), { title: '删除附件', message: '删除「notes.txt」？' }, 'delete asks')
    await waitFor(async () => (await page.locator('[data-testid=attachment-row]').count()) === 0, 'attachment deleted')
    assert((await page.locator('[data-testid=attachments]').textContent()).includes('暂无附件'), 'empty text')

    // blank content is refused in the page
    await page.locator('[data-testid=detail-content]').fill('   ')
    await page.locator('[data-testid=detail-save]').click()
    assertEq(await answer(page, '确定'), { title: '保存失败', message: '正文不能为空' }, 'blank content')

    // a bad due text is the backend's to refuse; its text reaches the dialog
    await page.locator('[data-testid=item-list] .row').first().click()
    await page.locator('[data-testid=detail-content]').fill('正文')
    await page.locator('[data-testid=make-task]').click()
    await page.locator('[data-testid=task-due]').fill('哪天都行')
    await page.locator('[data-testid=detail-save]').click()
    const failed = await answer(page, '确定')
    assertEq(failed.title, '保存失败', 'task save failure title')
    assert(failed.message.length > 0, 'backend text shown')
  })
})

test('new note as a task; the task hand-off and the badge', async () => {
  await withApp({}, async (page, server) => {
    await expand(page)
    await page.locator('.btn', { hasText: '+ 新建' }).click()
    assert(await page.locator('[data-testid=new-save]').isDisabled(), 'save disabled while blank')
    await page.locator('[data-testid=new-content]').fill('交周报')
    await page.locator('[data-testid=new-tags]').fill('工作，周报')
    await page.locator('[data-testid=new-as-task]').check()
    await page.locator('[data-testid=task-due]').fill('+2h')
    await page.screenshot({ path: shot('new-item-form') })
    await page.locator('[data-testid=new-save]').click()
    await page.locator('[data-testid=item-detail] [data-testid=task-section]').waitFor()
    const tasks = await server.call('ListTasks', 'active')
    assertEq(tasks.map((t) => t.title), ['交周报'], 'created as a task')
    await page.locator('.scope button', { hasText: '全部' }).click()
    await waitFor(async () => (await page.locator('.task-badge').count()) === 1, 'task badge under 全部')
    await page.locator('.scope button', { hasText: '资料' }).click()
    await waitFor(async () => (await rowTitles(page)).length === 0, 'tasks hidden under 资料')

    // "设为任务" in the editor hands the item to the task view
    await server.call('CreateItem', '', '', '买牛奶', 1, [], '')
    await page.locator('[data-testid=folder-tree] .row', { hasText: '收件箱' }).click()
    await page.locator('[data-testid=item-list] .row', { hasText: '买牛奶' }).click()
    await page.locator('[data-testid=make-task]').click()
    await page.locator('[data-testid=task-due]').fill('+3h')
    await page.locator('[data-testid=detail-save]').click()
    await page.locator('[data-testid=task-view]').waitFor()
    assert((await page.locator('[data-testid=toast]').textContent()).includes('已转为任务，可在任务页查看'), 'hand-off toast')

    // collapse: the bar shows both due tasks after its next poll (reload = start of the page)
    await page.locator('.btn', { hasText: '‹ 收起' }).click()
    await page.reload()
    await page.locator('[data-testid=badge]').waitFor()
    assertEq(await page.locator('[data-testid=badge]').textContent(), '2', 'badge')
  })
})

test('layout holds at 640×480', async () => {
  await withApp({ width: 640, height: 480 }, async (page, server) => {
    const id = await server.call('CreateItem', '一个名字很长很长的发送人', '', '一条标题很长很长很长很长很长很长很长很长的消息', 1, ['很长的标签一', '标签二'], '')
    await server.call('CreateNode', 0, '一个名字特别特别长的目录')
    await expand(page)
    await page.locator('[data-testid=item-list] .row').first().click()
    await page.locator('[data-testid=detail-title]').waitFor()
    await page.screenshot({ path: shot('small-640') })
    const overflow = await page.evaluate(() => {
      const bad = []
      for (const sel of ['.header', '[data-testid=folder-tree]', '[data-testid=item-detail]']) {
        const el = document.querySelector(sel)
        if (el && el.scrollWidth > el.clientWidth + 1) bad.push(sel)
      }
      if (document.documentElement.scrollWidth > window.innerWidth) bad.push('page')
      return bad
    })
    assertEq(overflow, [], 'nothing overflows sideways')
    // The tables stay usable: the title keeps room, column heads do not overlap, text is cut.
    const tables = await page.evaluate(() => {
      const width = (sel) => document.querySelector(sel)?.getBoundingClientRect().width ?? 0
      const overlaps = (sel) => {
        const heads = [...document.querySelectorAll(sel)]
          .filter((h) => getComputedStyle(h).display !== 'none')
          .map((h) => h.getBoundingClientRect())
        return heads.some((a, i) => heads.slice(i + 1).some((b) => a.right > b.left + 0.5 && b.right > a.left + 0.5))
      }
      return { title: width('[data-testid=item-list] .row .title'), overlap: overlaps('[data-testid=item-list] .heads .head') }
    })
    assert(tables.title >= 60, `item title column keeps room: ${tables.title}`)
    assert(!tables.overlap, 'item heads do not overlap')
    await server.call('MarkAsTask', id, '+2d', 'high', '一个很长的类别', '一个名字很长很长的群', '', '')
    await page.locator('.tabs .tab', { hasText: '任务' }).click()
    const taskRow = page.locator('[data-testid=task-row]').first()
    await taskRow.click()
    await page.locator('[data-testid=item-detail]').waitFor()
    const tasks = await page.evaluate(() => {
      const heads = [...document.querySelectorAll('[data-testid=task-view] .cols .col')]
        .filter((h) => getComputedStyle(h).display !== 'none')
        .map((h) => h.getBoundingClientRect())
      const title = document.querySelector('[data-testid=task-row] [data-testid=task-title]')
      return {
        title: title.getBoundingClientRect().width,
        cut: getComputedStyle(title).textOverflow,
        overlap: heads.some((a, i) => heads.slice(i + 1).some((b) => a.right > b.left + 0.5 && b.right > a.left + 0.5)),
      }
    })
    assert(tasks.title >= 60 && tasks.cut === 'ellipsis', `task title keeps room and is cut: ${JSON.stringify(tasks)}`)
    assert(!tasks.overlap, 'task heads do not overlap')
    await page.screenshot({ path: shot('small-640-tasks') })
  })
})

test('screenshots: list, tasks and search in every skin at 640×480', async () => {
  await withApp({ width: 640, height: 480 }, async (page, server) => {
    await paste(page, CHAT)
    const t = await server.call('CreateItem', '', '', '周五前交季度报告，会议纪要一并发群里', 1, ['工作', '很长很长的标签'], '')
    await server.call('MarkAsTask', t, '+5h', 'high', '工作', '项目群', '', '')
    await expand(page)
    for (const skin of ['classic', 'mint', 'sakura', 'ink']) {
      await server.call('ApplySkin', skin)
      await page.reload()
      await expand(page)
      await page.locator('[data-testid=item-list] .row').first().waitFor()
      await page.screenshot({ path: shot(`small-${skin}-list`) })
      await page.locator('[data-testid=item-list] .row').first().click()
      await page.waitForTimeout(300)
      await page.screenshot({ path: shot(`small-${skin}-list-detail`) })
      await page.locator('.tabs .tab', { hasText: '任务' }).click()
      await page.locator('[data-testid=task-row]').first().click()
      await page.waitForTimeout(300)
      await page.screenshot({ path: shot(`small-${skin}-tasks`) })
      await page.locator('.tabs .tab', { hasText: '搜索' }).click()
      await page.locator('[data-testid=search-query]').fill('会议')
      await page.locator('[data-testid=search-query]').press('Enter')
      await page.locator('[data-testid=search-hit]').first().waitFor()
      await page.waitForTimeout(300)
      await page.screenshot({ path: shot(`small-${skin}-search`) })
    }
  })
})

test('✕ 退出 ends the program', async () => {
  await withApp({}, async (page, server) => {
    await expand(page)
    const exited = new Promise((r) => server.proc.on('exit', (code) => r(code)))
    await page.locator('.btn', { hasText: '✕ 退出' }).click()
    const code = await Promise.race([exited, new Promise((r) => setTimeout(() => r('still running'), 8000))])
    assertEq(code, 0, 'exit status')
  })
})

test('library window: opens on the library under the program name; ‹ 收起 closes it', async () => {
  // The Windows program's library window: the page with "window=library" in its fragment.
  const server = await new Server(binary).start()
  const browser = await openBrowser({})
  try {
    // Opened the way Edge opens it, as the first page of a window of its own: scripts may close
    // such a window (here a window opened by another page, which scripts may close as well).
    await browser.page.goto(server.origin + '/')
    const [page] = await Promise.all([
      browser.context.waitForEvent('page'),
      browser.page.evaluate((url) => window.open(url, '_blank', 'popup'), server.url + '&window=library'),
    ])
    await page.locator('[data-testid=item-list]').waitFor()
    assertEq(await page.title(), '窖窖', 'the window is titled with the program name')
    assertEq(await page.locator('.bar-btn').count(), 0, 'no bar inside the library window')
    const closed = new Promise((r) => page.on('close', () => r('closed')))
    await page.locator('.btn', { hasText: '‹ 收起' }).click()
    const outcome = await Promise.race([closed, new Promise((r) => setTimeout(() => r('still open'), 5000))])
    assertEq(outcome, 'closed', 'the library window closed itself')
    assertEq(await server.call('Ping'), 'pong', 'the program keeps running')
  } finally {
    await browser.close()
    await server.stop()
  }
})

// ---- runner ---------------------------------------------------------------------------------

await runTests(tests, only)
