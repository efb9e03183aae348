import { describe, expect, it } from 'vitest'
import { inZone } from './dropzone'
import { shortTime, sizeText, splitTags, joinTags, kindLabel } from './format'
import { badgeText, dueSoonCount, pollMinutes } from './poll'
import { clickRow, dragRow, droppedItemIds, keepListed } from './selection'
import { nextSort } from './sort'
import { buildTree } from './tree'
import { isImeEnter } from './keys'
import { latestOnly } from './latest'
import { markAsTaskArgs, saveTaskFieldsArgs, emptyTaskFields } from './task'

describe('sorting the item list', () => {
  it('flips the current key and starts other keys at their own direction', () => {
    expect(nextSort('time', 'desc', 'time')).toEqual({ key: 'time', dir: 'asc' })
    expect(nextSort('time', 'desc', 'title')).toEqual({ key: 'title', dir: 'asc' })
    expect(nextSort('title', 'asc', 'time')).toEqual({ key: 'time', dir: 'desc' })
  })
})

describe('row selection', () => {
  const shown = [10, 20, 30, 40, 50]
  const none = { shift: false, ctrl: false }
  it('selects a range from the anchor in display order and keeps the anchor', () => {
    const s1 = clickRow({ selected: [], anchor: null }, shown, 40, none)
    const s2 = clickRow(s1, shown, 20, { shift: true, ctrl: false })
    expect(s2).toEqual({ selected: [20, 30, 40], anchor: 40 })
    expect(clickRow(s2, shown, 50, { shift: true, ctrl: false })).toEqual({ selected: [40, 50], anchor: 40 })
  })
  it('toggles with Ctrl and moves the anchor', () => {
    let s = clickRow({ selected: [], anchor: null }, shown, 10, none)
    s = clickRow(s, shown, 30, { shift: false, ctrl: true })
    expect(s).toEqual({ selected: [10, 30], anchor: 30 })
    s = clickRow(s, shown, 10, { shift: false, ctrl: true })
    expect(s).toEqual({ selected: [30], anchor: 10 })
  })
  it('treats Shift with a vanished anchor as a plain click', () => {
    const after = keepListed({ selected: [99, 20], anchor: 99 }, shown)
    expect(after.selected).toEqual([20])
    expect(clickRow(after, shown, 30, { shift: true, ctrl: false })).toEqual({ selected: [30], anchor: 30 })
  })
  it('drags the whole selection only from a selected row', () => {
    const sel = { selected: [10, 20, 30], anchor: 10 }
    expect(dragRow(sel, 20).ids).toEqual([10, 20, 30])
    expect(dragRow(sel, 50)).toEqual({ ids: [50], sel: { selected: [50], anchor: 50 } })
    expect(dragRow({ selected: [20], anchor: 20 }, 20).ids).toEqual([20])
  })
  it('reads dropped ids: positive integers of the list, else the single id', () => {
    const cases: [string, string, number[]][] = [
      ['[3,4]', '3', [3, 4]],
      ['[0,-1,2.5,"7",8]', '3', [8]],
      ['[0]', '5', [5]],
      ['not json', '6', [6]],
      ['', '0', []],
      ['', 'abc', []],
      ['{"a":1}', '', []],
    ]
    for (const [list, one, want] of cases) expect(droppedItemIds(list, one), `${list} / ${one}`).toEqual(want)
  })
})

describe('text rules', () => {
  it('splits tags at both commas, trims and drops empty pieces in order', () => {
    expect(splitTags(' 工作 ，重要,, 客户A ，')).toEqual(['工作', '重要', '客户A'])
    expect(splitTags('   ')).toEqual([])
    expect(joinTags(['a', 'b'])).toBe('a,b')
    expect(joinTags(null)).toBe('')
  })
  it('writes sizes in B, KB and MB', () => {
    const cases: [number, string][] = [
      [0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'],
      [1024 * 1024 - 1, '1024.0 KB'], [1048576, '1.0 MB'], [5 * 1048576 + 1, '5.0 MB'],
    ]
    for (const [n, want] of cases) expect(sizeText(n)).toBe(want)
  })
  it('shows times in the 16-character form and kinds by label', () => {
    expect(shortTime('2024-01-02T03:04:05+08:00')).toBe('2024-01-02 03:04')
    expect(shortTime('')).toBe('')
    expect([kindLabel('text'), kindLabel('image'), kindLabel('file'), kindLabel('odd')]).toEqual(['消息', '图片', '文件', 'odd'])
  })
})

describe('due-task poll', () => {
  it('reads the interval in minutes', () => {
    const cases: [string | null, number][] = [
      ['abc', 1], ['0', 1], ['-3', 1], ['', 1], [null, 1], ['5000', 1440], ['1440', 1440],
      ['5 minutes', 5], ['  7', 7], ['2.5', 2],
    ]
    for (const [v, want] of cases) expect(pollMinutes(v), String(v)).toBe(want)
  })
  it('counts overdue tasks and those due within a day', () => {
    const now = Date.parse('2024-06-01T12:00:00+08:00')
    const tasks = [
      { dueAt: '2024-05-01T00:00:00+08:00' }, // overdue
      { dueAt: '2024-06-02T12:00:00+08:00' }, // exactly 24 h ahead
      { dueAt: '2024-06-02T04:00:01Z' }, // 24 h + 1 s ahead, other offset
      { dueAt: '' },
      { dueAt: 'not a time' },
    ]
    expect(dueSoonCount(tasks, now)).toBe(2)
    expect(dueSoonCount(null, now)).toBe(0)
  })
  it('caps the badge at 99+', () => {
    expect([badgeText(1), badgeText(99), badgeText(100)]).toEqual(['1', '99', '99+'])
  })
})

describe('drop zone', () => {
  const z = { itemId: 7, left: 10, top: 20, right: 110, bottom: 220 }
  it('includes its edges', () => {
    const cases: [number, number, boolean][] = [
      [10, 20, true], [110, 220, true], [60, 100, true],
      [9.5, 100, false], [110.5, 100, false], [60, 19, false], [60, 221, false],
    ]
    for (const [x, y, want] of cases) expect(inZone(z, x, y), `${x},${y}`).toBe(want)
    expect(inZone(null, 10, 20)).toBe(false)
  })
})

describe('folder tree', () => {
  it('nests children under parents by sort order, keeping equal orders as listed', () => {
    const rows = buildTree([
      { id: 1, parentId: 0, name: '收件箱', sortOrder: 0 },
      { id: 5, parentId: 2, name: 'b', sortOrder: 1 },
      { id: 2, parentId: 0, name: '工作', sortOrder: 1 },
      { id: 4, parentId: 2, name: 'a', sortOrder: 1 },
      { id: 3, parentId: 2, name: 'c', sortOrder: 0 },
      { id: 6, parentId: 42, name: 'orphan', sortOrder: 9 },
    ])
    expect(rows.map((r) => [r.node.id, r.depth, r.hasChildren])).toEqual([
      [1, 0, false], [2, 0, true], [3, 1, false], [5, 1, false], [4, 1, false], [6, 0, false],
    ])
  })
})

describe('input methods', () => {
  it('recognises an Enter that confirms a candidate', () => {
    expect(isImeEnter({ isComposing: true, keyCode: 13 })).toBe(true)
    expect(isImeEnter({ isComposing: false, keyCode: 229 })).toBe(true)
    expect(isImeEnter({ isComposing: false, keyCode: 13 })).toBe(false)
  })
})

describe('latest reply wins', () => {
  it('reports an older reply that arrives last as superseded', async () => {
    const resolvers: ((v: string) => void)[] = []
    const f = latestOnly((_n: number) => new Promise<string>((r) => resolvers.push(r)))
    const first = f(1)
    const second = f(2)
    resolvers[1]('new')
    resolvers[0]('old')
    expect(await second).toEqual({ ok: true, value: 'new' })
    expect(await first).toEqual({ ok: false, superseded: true })
  })
})

describe('task arguments', () => {
  it('sends the mode only with a non-blank schedule', () => {
    const f = { ...emptyTaskFields(), due: '+2d', schedule: '   ', mode: 'roll' }
    expect(markAsTaskArgs(3, f)).toEqual([3, '+2d', 'medium', '', '', '   ', ''])
    expect(saveTaskFieldsArgs(3, { ...f, schedule: 'every 3d', transferredTo: '王五' })).toEqual([
      3, '+2d', 'medium', '', '', '王五', 'every 3d', 'roll',
    ])
  })
})
