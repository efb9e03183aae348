import { describe, expect, it } from 'vitest'
import { parseInterval, sortTasks, urgency } from './tasklist'
import type { Item } from '../types'

const H = 3_600_000
const now = Date.parse('2024-06-01T12:00:00+08:00')
const iso = (ms: number) => new Date(ms).toISOString()

function task(id: number, extra: Partial<Item> = {}): Item {
  return {
    id, kind: 'text', title: `t${id}`, sender: '', msgTime: '', capturedAt: '', nodeId: 1, tags: [], sourcePath: '',
    storedPath: '', fileSize: 0, extracted: 0, extractError: '', contentText: '', note: '', taskStatus: 'open',
    dueAt: '', priority: 'medium', category: '', groupName: '', transferredTo: '', schedule: '', recurrenceMode: '',
    seriesId: '', doneAt: '', ...extra,
  }
}

describe('urgency', () => {
  it.each([
    ['due in 23 h', { dueAt: iso(now + 23 * H) }, 'soon'],
    ['due in exactly 24 h', { dueAt: iso(now + 24 * H) }, 'soon'],
    ['due in 25 h', { dueAt: iso(now + 25 * H) }, 'normal'],
    ['due yesterday', { dueAt: iso(now - 24 * H) }, 'overdue'],
    ['done and overdue', { dueAt: iso(now - 24 * H), taskStatus: 'done' }, 'normal'],
    ['done and due soon', { dueAt: iso(now + H), taskStatus: 'done' }, 'normal'],
    ['no due time', { dueAt: '' }, 'normal'],
    ['unreadable due time', { dueAt: '明天' }, 'normal'],
  ] as const)('%s', (_, extra, want) => {
    expect(urgency(task(1, extra), now)).toBe(want)
  })
})

describe('sortTasks', () => {
  const list = [
    task(1, { dueAt: '', priority: 'low', title: '乙', groupName: '', sender: '张三' }),
    task(2, { dueAt: '2024-06-03T09:00:00+08:00', priority: 'high', title: '甲', groupName: '项目群', taskStatus: 'done' }),
    task(3, { dueAt: '2024-06-02T09:00:00+08:00', priority: 'odd', title: '丙', groupName: '' , sender: '李四' }),
    task(4, { dueAt: '', priority: 'high', title: '丁' }),
    task(5, { dueAt: '2024-06-02T09:00:00+08:00', priority: 'medium', title: 'a' }),
  ]
  const ids = (key: any, dir: any) => sortTasks(list, key, dir).map((t) => t.id)

  it('keeps tasks without a due time last in both directions, ties by higher id first', () => {
    expect(ids('due', 'asc')).toEqual([5, 3, 2, 4, 1])
    expect(ids('due', 'desc')).toEqual([2, 3, 5, 1, 4])
  })

  it('orders priority, status and group as the columns say', () => {
    expect(ids('priority', 'asc')).toEqual([4, 2, 5, 1, 3])
    expect(ids('status', 'asc')).toEqual([5, 4, 3, 1, 2])
    expect(ids('status', 'desc')).toEqual([2, 1, 3, 4, 5])
    // the sender stands in for an empty group name
    expect(sortTasks(list, 'group', 'asc').map((t) => t.groupName || t.sender).slice(-3)).toEqual(['李四', '项目群', '张三'])
  })
})

describe('parseInterval', () => {
  it.each([
    ['1', 1], ['1440', 1440], ['0', null], ['1441', null], ['2.5', 2], [' 15分钟', 15], ['+7', 7],
    ['-3', null], ['abc', null], ['', null],
  ] as const)('%j → %j', (text, want) => {
    expect(parseInterval(text)).toBe(want)
  })
})
