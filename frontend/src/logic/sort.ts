import type { Item } from '../types'

export type SortKey = 'kind' | 'title' | 'sender' | 'time' | 'tags'
export type SortDir = 'asc' | 'desc'

// The time a row shows: the due time of a task that has one, else the message time, else the
// capture time.
export function rowTime(it: Item): string {
  if (it.taskStatus && it.dueAt) return it.dueAt
  return it.msgTime || it.capturedAt
}

// A click on a column head: the current key flips, another key starts at its own default.
export function nextSort(key: SortKey, dir: SortDir, clicked: SortKey): { key: SortKey; dir: SortDir } {
  if (clicked === key) return { key, dir: dir === 'asc' ? 'desc' : 'asc' }
  return { key: clicked, dir: clicked === 'time' ? 'desc' : 'asc' }
}
