import type { Item } from '../types'

export const DAY_MS = 86_400_000

// Minutes between due-task polls from the "task_refresh_minutes" setting.
export function pollMinutes(value: string | null | undefined): number {
  const n = parseInt(value ?? '', 10)
  if (!Number.isFinite(n) || n <= 0) return 1
  return Math.min(n, 1440)
}

// Open tasks that are overdue or due within a day.
export function dueSoonCount(tasks: readonly Pick<Item, 'dueAt'>[] | null, nowMs: number): number {
  let n = 0
  for (const t of tasks ?? []) {
    if (!t.dueAt) continue
    const at = Date.parse(t.dueAt)
    if (!Number.isNaN(at) && at <= nowMs + DAY_MS) n++
  }
  return n
}

export function badgeText(n: number): string {
  return n > 99 ? '99+' : String(n)
}
