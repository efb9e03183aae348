import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeBackend } from '../testing/fakeBackend'
import {
  capture,
  FLASH_MS,
  handleFileDrop,
  handlePaste,
  pollOnce,
  registerDropZone,
  setupCapture,
} from './capture'
import { notify, TOAST_MS, ui } from './ui'

function pasteOn(target: EventTarget): ClipboardEvent {
  const e = new Event('paste', { bubbles: true, cancelable: true }) as ClipboardEvent
  Object.defineProperty(e, 'target', { value: target })
  return e
}

const flush = () => new Promise((r) => setTimeout(r, 0))

beforeEach(() => {
  ui.expanded = false
  ui.toast = null
  capture.flash = false
  registerDropZone(null)
})
afterEach(() => vi.useRealTimers())

describe('paste', () => {
  it('captures outside fields: flash in the bar, toast with the count when expanded', async () => {
    const b = fakeBackend({ PasteClipboard: () => [1, 2, 3, 4, 5] })
    handlePaste(pasteOn(document.body))
    await flush()
    expect(b.named('PasteClipboard')).toHaveLength(1)
    expect(capture.flash).toBe(true)
    expect(ui.toast).toBeNull()

    ui.expanded = true
    capture.flash = false
    handlePaste(pasteOn(document.body))
    await flush()
    expect(ui.toast?.message).toBe('已存入收件箱 · 5 条')
    expect(capture.flash).toBe(false)
  })

  it('leaves pastes into fields alone', async () => {
    const b = fakeBackend({ PasteClipboard: () => [1] })
    for (const tag of ['input', 'textarea', 'select']) {
      const el = document.createElement(tag)
      document.body.appendChild(el)
      const e = pasteOn(el)
      handlePaste(e)
      expect(e.defaultPrevented).toBe(false)
    }
    const editable = document.createElement('div')
    editable.setAttribute('contenteditable', 'true')
    const inner = document.createElement('span')
    editable.appendChild(inner)
    handlePaste(pasteOn(inner))
    await flush()
    expect(b.named('PasteClipboard')).toHaveLength(0)
  })

  it('tells about nothing captured and about failures with the backend text', async () => {
    const b = fakeBackend({ PasteClipboard: () => null })
    handlePaste(pasteOn(document.body))
    await flush()
    expect(b.named('InfoDialog').map((c) => c.args)).toEqual([['粘贴', '没有解析到内容']])

    const c = fakeBackend({ PasteClipboard: () => Promise.reject(new Error('剪贴板打不开')) })
    handlePaste(pasteOn(document.body))
    await flush()
    expect(c.named('InfoDialog').map((x) => x.args)).toEqual([['粘贴失败', '剪贴板打不开']])
  })
})

describe('file drops', () => {
  const zone = { itemId: 9, left: 100, top: 0, right: 400, bottom: 300 }

  it('attach inside the zone when expanded, capture beside it', async () => {
    ui.expanded = true
    registerDropZone(zone)
    const b = fakeBackend({
      AddAttachments: (_id: number, paths: string[]) => paths.map((p, i) => ({ id: i + 1, filename: p })),
      SaveDroppedPaths: () => [7],
    })
    await handleFileDrop(100, 300, ['/a', '/b'])
    expect(b.named('AddAttachments').map((c) => c.args)).toEqual([[9, ['/a', '/b']]])
    expect(ui.toast?.message).toBe('已添加附件 · 2 个')
    await handleFileDrop(99, 10, ['/c'])
    expect(b.named('SaveDroppedPaths').map((c) => c.args)).toEqual([[['/c']]])
  })

  it('always capture in bar mode, even with a zone left over', async () => {
    registerDropZone(zone)
    const b = fakeBackend({ SaveDroppedPaths: () => [7] })
    await handleFileDrop(200, 100, ['/a'])
    expect(b.named('AddAttachments')).toHaveLength(0)
    expect(capture.flash).toBe(true)
  })

  it('report empty results and failures', async () => {
    ui.expanded = true
    registerDropZone(zone)
    const b = fakeBackend({
      AddAttachments: () => [],
      SaveDroppedPaths: () => Promise.reject(new Error('磁盘满了')),
    })
    await handleFileDrop(200, 100, ['/a'])
    await handleFileDrop(0, 0, ['/a'])
    expect(b.named('InfoDialog').map((c) => c.args)).toEqual([
      ['添加附件', '没有添加任何文件（可能重复或读取失败）'],
      ['保存失败', '磁盘满了'],
    ])
  })
})

describe('drag feedback', () => {
  function dragEnter(types: string[]): DragEvent {
    const e = new Event('dragenter', { bubbles: true, cancelable: true }) as DragEvent
    Object.defineProperty(e, 'dataTransfer', { value: { types } })
    document.body.dispatchEvent(e)
    return e
  }

  it.each([
    ['a file manager drag in the desktop window', ['text/uri-list'], true, true],
    ['a link in browser mode', ['text/uri-list'], false, false],
    ['files in browser mode', ['Files'], false, true],
    ['text', ['text/plain'], true, true],
    ['something else', ['application/x-moz-node'], true, false],
  ])('%s', (_, types, nativeDrops, lit) => {
    fakeBackend({ GetSetting: () => '1', ListTasks: () => null }, { nativeDrops })
    const teardown = setupCapture(document)
    capture.dragActive = false
    const e = dragEnter(types)
    expect(capture.dragActive).toBe(lit)
    expect(e.defaultPrevented).toBe(lit)
    teardown()
  })
})

describe('timers', () => {
  it('a newer toast gets its own full 4 s', () => {
    vi.useFakeTimers()
    notify('one')
    vi.advanceTimersByTime(3000)
    notify('two')
    vi.advanceTimersByTime(TOAST_MS - 1)
    expect(ui.toast?.message).toBe('two')
    vi.advanceTimersByTime(1)
    expect(ui.toast).toBeNull()
  })

  it('a new capture restarts the 1500 ms flash', async () => {
    vi.useFakeTimers()
    fakeBackend({ SaveDroppedPaths: () => [1] })
    await handleFileDrop(0, 0, ['/a'])
    vi.advanceTimersByTime(1000)
    await handleFileDrop(0, 0, ['/b'])
    vi.advanceTimersByTime(FLASH_MS - 1)
    expect(capture.flash).toBe(true)
    vi.advanceTimersByTime(1)
    expect(capture.flash).toBe(false)
  })
})

describe('due-task poll', () => {
  it('counts due-soon tasks, ticks, and reads the interval', async () => {
    const now = Date.parse('2024-06-01T12:00:00+08:00')
    fakeBackend({
      GetSetting: () => '5 minutes',
      ListTasks: () => [{ dueAt: '2024-06-01T13:00:00+08:00' }, { dueAt: '2024-07-01T00:00:00+08:00' }],
    })
    const tick = capture.dueTick
    expect(await pollOnce(() => now)).toBe(5)
    expect(capture.dueSoon).toBe(1)
    expect(capture.dueTick).toBe(tick + 1)
  })

  it('keeps the count when the task list fails, and polls every minute when the setting fails', async () => {
    capture.dueSoon = 3
    fakeBackend({
      GetSetting: () => Promise.reject(new Error('x')),
      ListTasks: () => Promise.reject(new Error('y')),
    })
    const tick = capture.dueTick
    expect(await pollOnce()).toBe(1)
    expect(capture.dueSoon).toBe(3)
    expect(capture.dueTick).toBe(tick)
  })
})
