// A task event as the history shows it: the label, the change in words (status names in
// Chinese, times as a person reads them, a spawned task as a link) and the note when it adds
// something the label does not already say.
import type { TaskEvent } from '../types'
import { eventLabel } from './tasklist'
import { readableTime } from './time'

const STATUS: Record<string, string> = { open: '进行中', done: '已完成' }

export interface HistoryLine {
  time: string
  label: string
  // "进行中 → 已完成", "明天 09:00 → 后天 09:00", "未转 → 王五"; empty for nothing to say
  change: string
  note: string
  // the task this event made, for "生成下一期"
  spawned: number | null
}

function valueText(type: string, v: string, now: number): string {
  if (type === 'due_updated' || type === 'rolled') return v ? readableTime(v, now, true) : '无到期'
  if (type === 'transferred') return v || '未转'
  return STATUS[v] ?? v
}

export function historyLine(ev: TaskEvent, now = Date.now()): HistoryLine {
  const label = eventLabel(ev.eventType)
  let change = ''
  let spawned: number | null = null
  if (ev.eventType === 'next_spawned') {
    const id = Number(ev.toValue)
    spawned = Number.isInteger(id) && id > 0 ? id : null
  } else if (ev.eventType === 'created') {
    // Marking makes an open task; "→ 进行中" says nothing the label does not.
  } else if (ev.fromValue || ev.toValue) {
    const from = valueText(ev.eventType, ev.fromValue, now)
    const to = valueText(ev.eventType, ev.toValue, now)
    change = ev.fromValue || ev.eventType !== 'completed' ? `${from} → ${to}` : to
  }
  const note = ev.note === label ? '' : ev.note
  return { time: readableTime(ev.occurredAt, now, true), label, change, note, spawned }
}
