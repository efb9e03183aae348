import { describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { fakeBackend } from '../testing/fakeBackend'
import FolderTree from './FolderTree.vue'
import ItemList from './ItemList.vue'
import ItemDetail from './ItemDetail.vue'
import SearchView from './SearchView.vue'
import { mayHaveThumb, resetThumbs } from '../state/thumbs'
import { ui } from '../state/ui'
import type { Item } from '../types'

function item(id: number, title: string, extra: Partial<Item> = {}): Item {
  return {
    id, kind: 'text', title, sender: '', msgTime: '', capturedAt: '2024-01-01T00:00:00+08:00', nodeId: 1,
    tags: [], sourcePath: '', storedPath: '', fileSize: 0, extracted: 0, extractError: '', contentText: '',
    note: '', taskStatus: '', dueAt: '', priority: '', category: '', groupName: '', transferredTo: '',
    schedule: '', recurrenceMode: '', seriesId: '', doneAt: '', ...extra,
  }
}

const toastText = () => ui.toast?.message

describe('SearchView', () => {
  it('shows the newest search even when an older reply lands after it', async () => {
    let releaseOld: (v: unknown) => void = () => {}
    fakeBackend({
      SearchItems: (query: string) =>
        query === '旧'
          ? new Promise((r) => (releaseOld = r))
          : [{ item: item(2, '新的结果'), snippet: '新的', score: 1 }],
    })
    const w = mount(SearchView)
    await w.get('[data-testid=search-query]').setValue('旧')
    await w.get('[data-testid=search-go]').trigger('click')
    await w.get('[data-testid=search-query]').setValue('新')
    await w.get('[data-testid=search-query]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    releaseOld([{ item: item(1, '旧的结果'), snippet: '旧的', score: 1 }])
    await flushPromises()
    expect(w.text()).toContain('新的结果')
    expect(w.text()).not.toContain('旧的结果')
    expect(w.get('[data-testid=search-go]').text()).toBe('搜索')
    w.unmount()
  })
})

describe('ItemList', () => {
  it('ignores a slow reply for a folder that is no longer selected', async () => {
    let releaseOld: (v: unknown) => void = () => {}
    fakeBackend({
      ListItems: (node: number) =>
        node === 2
          ? new Promise((r) => (releaseOld = r))
          : { items: [item(30, '新目录的条目')], total: 1 },
    })
    const w = mount(ItemList, { props: { nodeId: 2, refreshKey: 0, openId: null } })
    await w.setProps({ nodeId: 3 })
    await flushPromises()
    releaseOld({ items: [item(20, '旧目录的条目')], total: 1 })
    await flushPromises()
    expect(w.text()).toContain('新目录的条目')
    expect(w.text()).not.toContain('旧目录的条目')
    w.unmount()
  })

  it('counts all items, marks extraction states and shows the empty state', async () => {
    const b = fakeBackend({
      ListItems: () => ({
        items: [
          item(1, 'a.docx', { kind: 'file', extracted: 2 }),
          item(2, 'b.docx', { kind: 'file', extracted: 1 }),
          item(3, 'c.docx', { kind: 'file', extractError: '坏文件' }),
        ],
        total: 250,
      }),
    })
    const w = mount(ItemList, { props: { nodeId: 1, refreshKey: 0, openId: null } })
    await flushPromises()
    // The whole folder is ordered on the backend, by the time a row shows, newest first.
    expect(b.named('ListItems')[0].args).toEqual([1, 0, 200, false, 'time', 'desc'])
    expect(w.get('[data-testid=item-count]').text()).toBe('共 250 条 · 可拖动行到左侧目录改分类')
    expect(w.findAll('.mark').map((m) => m.text())).toEqual(['⏳', '✓', '⚠'])
    w.unmount()

    fakeBackend({ ListItems: () => ({ items: null, total: 0 }) })
    const e = mount(ItemList, { props: { nodeId: 1, refreshKey: 0, openId: null } })
    await flushPromises()
    expect(e.text()).toContain('粮仓空空，去微信里囤点货吧～')
    e.unmount()
  })

  it('shows the delete failure with the backend text and keeps the row', async () => {
    const b = fakeBackend({
      ListItems: () => ({ items: [item(5, '留着')], total: 1 }),
      ConfirmDialog: () => true,
      DeleteItem: () => Promise.reject(new Error('数据库忙')),
    })
    const w = mount(ItemList, { props: { nodeId: 1, refreshKey: 0, openId: null } })
    await flushPromises()
    await w.get('.del').trigger('click')
    await flushPromises()
    expect(b.named('ConfirmDialog')[0].args).toEqual(['删除条目', '删除「留着」？'])
    expect(b.named('InfoDialog')[0].args).toEqual(['删除失败', '数据库忙'])
    expect(w.text()).toContain('留着')
    w.unmount()
  })
})

describe('FolderTree inline name', () => {
  const nodes = [
    { id: 1, parentId: 0, name: '收件箱', sortOrder: 0 },
    { id: 2, parentId: 0, name: '工作', sortOrder: 1 },
  ]

  async function openRename(b: ReturnType<typeof fakeBackend>) {
    const w = mount(FolderTree, { props: { selected: 1, refreshKey: 0 }, attachTo: document.body })
    await flushPromises()
    await w.get('[data-node-id="2"]').trigger('contextmenu')
    const entry = Array.from(document.querySelectorAll('[data-testid=folder-menu] button')).find(
      (x) => x.textContent === '重命名',
    ) as HTMLButtonElement
    entry.click()
    await flushPromises()
    void b
    return w
  }

  it('an Enter that confirms an input-method candidate does not commit', async () => {
    const b = fakeBackend({ ListNodes: () => nodes })
    const w = await openRename(b)
    const input = w.get('[data-testid=folder-name-input]')
    await input.setValue('项目')
    await input.trigger('keydown', { key: 'Enter', isComposing: true })
    await input.trigger('keydown', { key: 'Enter', keyCode: 229 })
    expect(b.named('RenameNode')).toHaveLength(0)
    await input.trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(b.named('RenameNode').map((c) => c.args)).toEqual([[2, '项目']])
    w.unmount()
  })

  it('Escape abandons even though the field then loses focus', async () => {
    const b = fakeBackend({ ListNodes: () => nodes })
    const w = await openRename(b)
    const input = w.get('[data-testid=folder-name-input]')
    await input.setValue('不要')
    const el = input.element as HTMLInputElement
    await input.trigger('keydown', { key: 'Escape' })
    el.dispatchEvent(new FocusEvent('blur'))
    await flushPromises()
    expect(b.named('RenameNode')).toHaveLength(0)
    expect(w.find('[data-testid=folder-name-input]').exists()).toBe(false)
    w.unmount()
  })

  it('the inbox menu has no delete entry; a refused rename shows 操作失败', async () => {
    const b = fakeBackend({ ListNodes: () => nodes, RenameNode: () => Promise.reject(new Error('不能重命名收件箱')) })
    const w = mount(FolderTree, { props: { selected: 1, refreshKey: 0 }, attachTo: document.body })
    await flushPromises()
    await w.get('[data-node-id="1"]').trigger('contextmenu')
    const labels = Array.from(document.querySelectorAll('[data-testid=folder-menu] button')).map((x) => x.textContent)
    expect(labels).toEqual(['新建子节点', '重命名', '上移', '下移'])
    ;(document.querySelectorAll('[data-testid=folder-menu] button')[1] as HTMLButtonElement).click()
    await flushPromises()
    const input = w.get('[data-testid=folder-name-input]')
    await input.setValue('收件')
    await input.trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(b.named('InfoDialog').map((c) => c.args)).toEqual([['操作失败', '不能重命名收件箱']])
    w.unmount()
  })
})

describe('ItemDetail', () => {
  it('saves trimmed tags from both commas and refuses blank content', async () => {
    const b = fakeBackend({
      GetItem: () => item(4, '标题', { contentText: '正文', tags: ['x'] }),
      ListAttachments: () => [{ id: 1, itemId: 4, filename: 'a.pdf', fileSize: 1023, createdAt: '2024-01-02T03:04:05+08:00', extracted: 1, extractError: '' }],
    })
    const w = mount(ItemDetail, { props: { itemId: 4 } })
    await flushPromises()
    expect(w.get('[data-testid=attachment-row]').text()).toContain('1023 B')
    expect(w.text()).toContain('附件 (1)')
    await w.get('[data-testid=detail-tags]').setValue(' 甲 ，乙,, 丙 ')
    await w.get('[data-testid=detail-save]').trigger('click')
    await flushPromises()
    expect(b.named('SaveItemEdit')[0].args).toEqual([4, '', '', '标题', '正文', '', ['甲', '乙', '丙']])

    await w.get('[data-testid=detail-content]').setValue('   ')
    await w.get('[data-testid=detail-save]').trigger('click')
    await flushPromises()
    expect(b.named('SaveItemEdit')).toHaveLength(1)
    expect(b.named('InfoDialog').at(-1)?.args).toEqual(['保存失败', '正文不能为空'])
    w.unmount()
  })

  it('sends a file whose extraction failed back to the extractor', async () => {
    let failed = true
    const b = fakeBackend({
      GetItem: () => item(9, '报价单', { kind: 'file', extractError: failed ? '报价单.docx：文件已损坏' : '' }),
      ListAttachments: () => [],
      RetryExtract: () => {
        failed = false
      },
    })
    const w = mount(ItemDetail, { props: { itemId: 9 } })
    await flushPromises()
    expect(w.get('[data-testid=extract-error]').text()).toContain('提取失败: 报价单.docx：文件已损坏')
    await w.get('[data-testid=retry-extract]').trigger('click')
    await flushPromises()
    expect(b.named('RetryExtract').map((c) => c.args)).toEqual([[9]])
    expect(w.find('[data-testid=extract-error]').exists()).toBe(false)

    failed = true
    b.emit('extract-done', { itemId: 9, success: false, error: '文件已损坏' })
    await flushPromises()
    expect(w.find('[data-testid=retry-extract]').exists()).toBe(true)
    w.unmount()
  })

  it('shows what was read in the pictures under 图中文字, apart from the content, once it is read', async () => {
    let read = ''
    const b = fakeBackend({
      GetItem: () => item(5, '截图', { kind: 'image', contentText: '我写的备注' }),
      ListAttachments: () => [],
      GetImageText: () => read,
    })
    const w = mount(ItemDetail, { props: { itemId: 5 } })
    await flushPromises()
    expect(w.find('[data-testid=image-text]').exists()).toBe(false)
    read = '明天下午三点开会\nPlease send the PDF'
    b.emit('attachments-updated', { itemId: 5 })
    await flushPromises()
    const section = w.get('[data-testid=image-text]')
    expect(section.text()).toContain('图中文字')
    expect(section.text()).toContain('明天下午三点开会')
    expect((w.get('[data-testid=detail-content]').element as HTMLTextAreaElement).value).toBe('我写的备注')
    w.unmount()
  })

  it('turns an item into a task on save and hands it to the task view', async () => {
    vi.useRealTimers()
    const b = fakeBackend({ GetItem: () => item(8, '买菜', { contentText: '买菜' }), ListAttachments: () => [] })
    const w = mount(ItemDetail, { props: { itemId: 8, inList: true } })
    await flushPromises()
    await w.get('[data-testid=make-task]').trigger('click')
    await w.get('[data-testid=task-due]').setValue('+2d')
    await w.get('[data-testid=detail-save]').trigger('click')
    await flushPromises()
    expect(b.named('MarkAsTask')[0].args).toEqual([8, '+2d', 'medium', '', '', '', ''])
    expect(w.emitted('madeTask')).toEqual([[8]])
    w.unmount()
  })

  it('saves a task with its fields once, even when 保存 is pressed again before the reload lands', async () => {
    let reload: (v: unknown) => void = () => {}
    let loads = 0
    const task = item(6, '交报告', { contentText: '周五前', taskStatus: 'open', dueAt: '2024-05-03T18:00:00+08:00' })
    const b = fakeBackend({
      GetItem: () => (++loads === 1 ? task : new Promise((r) => (reload = r))),
      ListAttachments: () => [],
    })
    const w = mount(ItemDetail, { props: { itemId: 6, inList: true } })
    await flushPromises()
    await w.get('[data-testid=task-due]').setValue('+1d')
    await w.get('[data-testid=detail-save]').trigger('click')
    await flushPromises()
    await w.get('[data-testid=detail-save]').trigger('click')
    await flushPromises()
    expect(b.named('SaveItemEdit')).toHaveLength(1)
    expect(b.named('SaveTaskFields').map((c) => c.args)).toEqual([[6, '+1d', 'medium', '', '', '', '', '']])
    expect(w.emitted('changed')).toBeUndefined()
    reload({ ...task, dueAt: '2024-05-04T18:00:00+08:00' })
    await flushPromises()
    // shown as a person reads it; the stored text rides along in the tooltip
    expect((w.get('[data-testid=task-due]').element as HTMLInputElement).value).toBe('2024-05-04 18:00')
    expect(w.get('[data-testid=task-due]').attributes('title')).toBe('2024-05-04T18:00:00+08:00')
    expect(w.get('[data-testid=detail-save]').attributes('disabled')).toBeUndefined()
    expect(toastText()).toBe('已保存')
    // An existing task is not handed over again.
    expect(w.emitted('changed')).toEqual([[]])
    expect(w.emitted('madeTask')).toBeUndefined()
    w.unmount()
  })

  it('keeps what was typed when the task part of a save fails, and still has the views refresh', async () => {
    const b = fakeBackend({
      GetItem: () => item(6, '交报告', { contentText: '周五前', taskStatus: 'open' }),
      ListAttachments: () => [],
      SaveTaskFields: () => Promise.reject(new Error('无法识别的日期格式')),
    })
    const w = mount(ItemDetail, { props: { itemId: 6 } })
    await flushPromises()
    await w.get('[data-testid=detail-title]').setValue('交季度报告')
    await w.get('[data-testid=task-due]').setValue('下辈子')
    await w.get('[data-testid=detail-save]').trigger('click')
    await flushPromises()
    expect(b.named('InfoDialog').map((c) => c.args)).toEqual([['保存失败', '无法识别的日期格式']])
    expect(b.named('GetItem')).toHaveLength(1)
    expect((w.get('[data-testid=detail-title]').element as HTMLInputElement).value).toBe('交季度报告')
    expect((w.get('[data-testid=task-due]').element as HTMLInputElement).value).toBe('下辈子')
    expect(w.emitted('changed')).toEqual([[]])
    w.unmount()
  })

  it('the task buttons ask, act, reload the item and have the views refresh', async () => {
    const cases: {
      name: string
      start: Partial<Item>
      button: string
      label?: string
      answer?: boolean
      op: 'CompleteTask' | 'UndoCompleteTask' | 'UnmarkTask'
      reply?: unknown
      ask: [string, string]
      after: Partial<Item>
      toast?: string
      fail?: string
    }[] = [
      { name: 'once', start: {}, button: 'task-complete', label: '完成', op: 'CompleteTask', reply: 0,
        ask: ['完成任务', '完成「浇花」？'], after: { taskStatus: 'done' }, toast: '已完成' },
      { name: 'spawn', start: { schedule: 'every 3d', recurrenceMode: 'spawn' }, button: 'task-complete',
        op: 'CompleteTask', reply: 12, ask: ['完成任务', '完成「浇花」？'], after: { taskStatus: 'done' },
        toast: '已完成，并生成下一期' },
      { name: 'roll', start: { schedule: 'every 1d', recurrenceMode: 'roll' }, button: 'task-complete',
        label: '顺延', op: 'CompleteTask', ask: ['顺延任务', '将「浇花」顺延到下一期？'], after: {},
        toast: '已顺延到下一期' },
      { name: 'undo', start: { taskStatus: 'done' }, button: 'task-undo', label: '回撤', op: 'UndoCompleteTask',
        ask: ['回撤完成', '回撤为进行中？'], after: { taskStatus: 'open' } },
      { name: 'unmark', start: {}, button: 'task-unmark', label: '取消任务', op: 'UnmarkTask',
        ask: ['取消任务', '清空任务字段并删除处理记录？'], after: { taskStatus: '' } },
      { name: 'declined', start: {}, button: 'task-unmark', answer: false, op: 'UnmarkTask',
        ask: ['取消任务', '清空任务字段并删除处理记录？'], after: {} },
      { name: 'refused', start: { taskStatus: 'done' }, button: 'task-undo', op: 'UndoCompleteTask',
        ask: ['回撤完成', '回撤为进行中？'], after: {}, fail: '回撤失败' },
    ]
    for (const c of cases) {
      ui.toast = null
      let current = item(7, '浇花', { contentText: '浇花', taskStatus: 'open', ...c.start })
      const b = fakeBackend({
        GetItem: () => current,
        ListAttachments: () => [],
        GetTaskEvents: () =>
          current.taskStatus
            ? [{ id: 1, itemId: 7, eventType: 'created', fromValue: '', toValue: '', occurredAt: '', note: '' }]
            : [],
        ConfirmDialog: () => c.answer ?? true,
        [c.op]: () => {
          if (c.fail) return Promise.reject(new Error('不行'))
          current = { ...current, ...c.after }
          return c.reply ?? null
        },
      })
      const w = mount(ItemDetail, { props: { itemId: 7 } })
      await flushPromises()
      expect(w.find('[data-testid=task-history]').exists(), c.name).toBe(true)
      const button = w.get(`[data-testid=${c.button}]`)
      if (c.label) expect(button.text(), c.name).toBe(c.label)
      await button.trigger('click')
      await flushPromises()
      expect(b.named('ConfirmDialog').map((x) => x.args), c.name).toEqual([c.ask])
      const acted = c.answer ?? true
      expect(b.named(c.op).map((x) => x.args), c.name).toEqual(acted ? [[7]] : [])
      const written = acted && !c.fail
      expect(b.named('GetItem'), c.name).toHaveLength(written ? 2 : 1)
      expect(w.emitted('changed'), c.name).toEqual(written ? [[]] : undefined)
      expect(toastText(), c.name).toBe(c.toast)
      expect(b.named('InfoDialog').map((x) => x.args), c.name).toEqual(c.fail ? [[c.fail, '不行']] : [])
      const task = !!current.taskStatus
      expect(w.find('[data-testid=task-actions]').exists(), c.name).toBe(task)
      expect(w.find('[data-testid=make-task]').exists(), c.name).toBe(!task)
      w.unmount()
    }
  })

  it('a retry in progress on one item does not hold back the retry button of the next', async () => {
    const b = fakeBackend({
      GetItem: (id: number) => item(id, `文件${id}`, { kind: 'file', extractError: '文件已损坏' }),
      ListAttachments: () => [],
    })
    const w = mount(ItemDetail, { props: { itemId: 9 } })
    await flushPromises()
    await w.get('[data-testid=retry-extract]').trigger('click')
    await flushPromises()
    expect(b.named('RetryExtract').map((c) => c.args)).toEqual([[9]])
    expect(w.get('[data-testid=retry-extract]').attributes('disabled')).toBeDefined()
    await w.setProps({ itemId: 10 })
    await flushPromises()
    expect(w.get('[data-testid=retry-extract]').attributes('disabled')).toBeUndefined()
    w.unmount()
  })
})

describe('thumbnails', () => {
  const small = (id: number) => `data:image/webp;base64,small${id}`
  const large = (id: number) => `data:image/webp;base64,large${id}`

  it('shows an image or PDF row\'s picture in place of the kind word once it is ready', async () => {
    resetThumbs()
    const ready = new Set([1])
    const b = fakeBackend({
      ListItems: () => ({
        items: [
          item(1, '截图', { kind: 'image', sourcePath: '/in/截图.png' }),
          item(2, '合同', { kind: 'file', sourcePath: '/in/合同.PDF' }),
          item(3, '报价单', { kind: 'file', sourcePath: '/in/报价单.docx' }),
          item(4, '笔记'),
        ],
        total: 4,
      }),
      GetThumbnails: (ids: number[], size: string) => ids.map((id) => (ready.has(id) && size === 'small' ? small(id) : '')),
    })
    const w = mount(ItemList, { props: { nodeId: 1, refreshKey: 0, openId: null } })
    await flushPromises()
    // One call for the rows that can have a picture; the Word file and the note are not asked for.
    expect(b.named('GetThumbnails').map((c) => c.args)).toEqual([[[1, 2], 'small']])
    const kinds = () =>
      w.findAll('[data-item-id] .kind').map((k) => (k.find('img').exists() ? k.get('img').attributes('src') : k.text()))
    expect(kinds()).toEqual([small(1), '文件', '文件', '消息'])

    // Asked once: scrolling or refreshing does not ask again until the backend says it is ready.
    await w.setProps({ refreshKey: 1 })
    await flushPromises()
    expect(b.named('GetThumbnails')).toHaveLength(1)
    ready.add(2)
    b.emit('thumbnail-ready', { itemId: 2 })
    await flushPromises()
    expect(b.named('GetThumbnails').at(-1)?.args).toEqual([[2], 'small'])
    expect(kinds()).toEqual([small(1), small(2), '文件', '消息'])
    w.unmount()
  })

  it('keeps the kind word when the backend has no picture or fails', async () => {
    resetThumbs()
    fakeBackend({
      ListItems: () => ({ items: [item(5, '坏图', { kind: 'image', sourcePath: '/in/坏图.gif' })], total: 1 }),
      GetThumbnails: () => Promise.reject(new Error('缩略图尺寸只能是 small 或 large')),
    })
    const w = mount(ItemList, { props: { nodeId: 1, refreshKey: 0, openId: null } })
    await flushPromises()
    expect(w.find('[data-testid=row-thumb]').exists()).toBe(false)
    expect(w.get('[data-item-id] .kind').text()).toBe('图片')
    w.unmount()
  })

  it('shows the larger picture in the detail panel and opens the file on a click', async () => {
    resetThumbs()
    const b = fakeBackend({
      GetItem: () => item(7, '白板', { kind: 'image', sourcePath: '/in/白板.heic' }),
      ListAttachments: () => [{ id: 70, itemId: 7, filename: '白板.heic', fileSize: 2048, createdAt: '', extracted: 1, extractError: '' }],
      GetThumbnails: (ids: number[], size: string) => ids.map((id) => (size === 'large' ? large(id) : '')),
    })
    const w = mount(ItemDetail, { props: { itemId: 7 } })
    await flushPromises()
    expect(b.named('GetThumbnails').map((c) => c.args)).toEqual([[[7], 'large']])
    expect(w.get('[data-testid=thumb-preview] img').attributes('src')).toBe(large(7))
    await w.get('[data-testid=thumb-preview]').trigger('click')
    await flushPromises()
    expect(b.named('OpenAttachment').map((c) => c.args)).toEqual([[70]])
    w.unmount()
  })

  it('asks only for items that can have a picture', () => {
    const cases: [Partial<Item>, boolean][] = [
      [{ kind: 'image', sourcePath: '' }, true],
      [{ kind: 'file', sourcePath: '/a/scan.pdf' }, true],
      [{ kind: 'file', sourcePath: '/a/IMG_0001.HEIC' }, true],
      [{ kind: 'file', sourcePath: '', storedPath: 'files/ab/abc.jpeg' }, true],
      [{ kind: 'file', sourcePath: '/a/pdf.docx' }, false],
      [{ kind: 'text', sourcePath: '/a/x.png' }, false],
    ]
    for (const [extra, want] of cases) expect(mayHaveThumb(item(1, 't', extra)), JSON.stringify(extra)).toBe(want)
  })
})
