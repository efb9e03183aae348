import type { Item } from '../types'

export type SortKey = 'kind' | 'title' | 'sender' | 'time' | 'tags'
export type SortDir = 'asc' | 'desc'

const zh = new Intl.Collator('zh')

const plain = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0)

// The time a row shows: the due time of a task that has one, else the message time, else the
// capture time.
export function rowTime(it: Item): string {
  if (it.taskStatus && it.dueAt) return it.dueAt
  return it.msgTime || it.capturedAt
}

function compareBy(key: SortKey, a: Item, b: Item): number {
  switch (key) {
    case 'kind':
      return plain(a.kind, b.kind)
    case 'title':
      return zh.compare(a.title, b.title)
    case 'sender':
      return zh.compare(a.sender, b.sender)
    case 'time':
      return plain(rowTime(a), rowTime(b))
    case 'tags':
      return zh.compare((a.tags ?? []).join(','), (b.tags ?? []).join(','))
  }
}

// Equal rows go higher id first; descending reverses the whole ascending order, ties included.
export function sortItems(items: readonly Item[], key: SortKey, dir: SortDir): Item[] {
  const out = [...items].sort((a, b) => compareBy(key, a, b) || b.id - a.id)
  if (dir === 'desc') out.reverse()
  return out
}

// A click on a column head: the current key flips, another key starts at its own default.
export function nextSort(key: SortKey, dir: SortDir, clicked: SortKey): { key: SortKey; dir: SortDir } {
  if (clicked === key) return { key, dir: dir === 'asc' ? 'desc' : 'asc' }
  return { key: clicked, dir: clicked === 'time' ? 'desc' : 'asc' }
}
