import type { Item } from '../types'

export type Urgency = 'normal' | 'soon' | 'overdue'
export type SortKey = 'due' | 'priority' | 'title' | 'group' | 'status'
export type Direction = 'asc' | 'desc'

const DAY_MS = 86_400_000

// Decided at draw time from `now`, so a list left open colours itself as time passes.
export function urgency(t: Pick<Item, 'taskStatus' | 'dueAt'>, now: number): Urgency {
  if (t.taskStatus === 'done' || !t.dueAt) return 'normal'
  const due = Date.parse(t.dueAt)
  if (Number.isNaN(due)) return 'normal'
  if (due < now) return 'overdue'
  if (due - now <= DAY_MS) return 'soon'
  return 'normal'
}

const PRIORITY_RANK: Record<string, number> = { high: 0, medium: 1, low: 2 }
const rank = (p: string) => PRIORITY_RANK[p] ?? 3
const zh = new Intl.Collator('zh')

function dueTime(t: Item): number {
  const v = Date.parse(t.dueAt)
  return Number.isNaN(v) ? 0 : v
}

export function groupOf(t: Item): string {
  return t.groupName || t.sender
}

// Tasks without a due time stay last whichever way the list runs; every other comparison,
// the id tie-break included, flips with the direction.
export function sortTasks(tasks: Item[], key: SortKey, dir: Direction): Item[] {
  const sign = dir === 'desc' ? -1 : 1
  const compare = (a: Item, b: Item): number => {
    switch (key) {
      case 'due':
        return dueTime(a) - dueTime(b)
      case 'priority':
        return rank(a.priority) - rank(b.priority)
      case 'title':
        return zh.compare(a.title, b.title)
      case 'group':
        return zh.compare(groupOf(a), groupOf(b))
      case 'status':
        return (a.taskStatus === 'done' ? 1 : 0) - (b.taskStatus === 'done' ? 1 : 0)
    }
  }
  return [...tasks].sort((a, b) => {
    if (key === 'due') {
      const an = !a.dueAt, bn = !b.dueAt
      if (an !== bn) return an ? 1 : -1
    }
    const c = compare(a, b) || b.id - a.id
    return sign * c
  })
}

export const PRIORITY_LABELS: Record<string, { mark: string; label: string; cls: string }> = {
  high: { mark: '●', label: '高', cls: 'p-high' },
  medium: { mark: '●', label: '中', cls: 'p-medium' },
  low: { mark: '○', label: '低', cls: 'p-low' },
}

export const FILTER_LABELS: Record<string, string> = { active: '进行中', done: '已完成', all: '全部' }

const EVENT_LABELS: Record<string, string> = {
  created: '标记为任务',
  completed: '完成',
  undone: '回撤完成',
  due_updated: '修改到期',
  transferred: '转他人',
  rolled: '周期顺延',
  next_spawned: '生成下一期',
}

export function eventLabel(type: string): string {
  return EVENT_LABELS[type] ?? type
}

export function statusText(t: Item): string {
  if (t.taskStatus === 'done') return '已完成'
  if (t.transferredTo) return '已转→' + t.transferredTo
  return '进行中'
}

// The interval field: the leading decimal integer after blanks, with an optional sign;
// null when the text does not start with one or it lies outside 1..1440.
export function parseInterval(text: string): number | null {
  const m = /^\s*([+-]?\d+)/.exec(text)
  if (!m) return null
  const n = parseInt(m[1], 10)
  return n >= 1 && n <= 1440 ? n : null
}
