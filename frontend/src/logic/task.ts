import type { OpArgs } from '../bridge'
import type { Item } from '../types'
import { dueArg, readableTime } from './time'

// Task fields as the item editor and the new-item form hold them. The due field shows the
// stored due time as a person reads it (dueShown); unless it was edited, dueStored goes back.
export interface TaskFields {
  due: string
  dueStored: string
  dueShown: string
  priority: string
  category: string
  groupName: string
  transferredTo: string
  schedule: string
  mode: string
}

export function emptyTaskFields(): TaskFields {
  return { due: '', dueStored: '', dueShown: '', priority: 'medium', category: '', groupName: '', transferredTo: '', schedule: '', mode: 'spawn' }
}

export function taskFieldsOf(it: Item, now = Date.now()): TaskFields {
  const shown = readableTime(it.dueAt, now, true)
  return {
    due: shown,
    dueStored: it.dueAt,
    dueShown: shown,
    priority: it.priority || 'medium',
    category: it.category,
    groupName: it.groupName,
    transferredTo: it.transferredTo,
    schedule: it.schedule,
    mode: it.recurrenceMode || 'spawn',
  }
}

// The mode only means something with a schedule.
export function modeArg(f: TaskFields): string {
  return f.schedule.trim() !== '' ? f.mode : ''
}

export function markAsTaskArgs(id: number, f: TaskFields): OpArgs<'MarkAsTask'> {
  return [id, dueArg(f.due, f.dueStored, f.dueShown), f.priority, f.category, f.groupName, f.schedule, modeArg(f)]
}

export function saveTaskFieldsArgs(id: number, f: TaskFields): OpArgs<'SaveTaskFields'> {
  return [id, dueArg(f.due, f.dueStored, f.dueShown), f.priority, f.category, f.groupName, f.transferredTo, f.schedule, modeArg(f)]
}

export function isRollTask(it: Pick<Item, 'taskStatus' | 'schedule' | 'recurrenceMode'>): boolean {
  return !!it.taskStatus && it.schedule !== '' && it.recurrenceMode === 'roll'
}
