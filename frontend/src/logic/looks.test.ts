import { describe, expect, it } from 'vitest'
import { historyLine } from './history'
import { dueArg, fromPicker, pickerValue, readableTime, timeArg } from './time'
import { dialogKeyAnswer } from '../state/dialogs'
import type { TaskEvent } from '../types'

// 2026-12-16 10:00 in Shanghai (+08:00).
const NOW = Date.parse('2026-12-16T10:00:00+08:00')

describe('times as a person reads them', () => {
  it.each([
    ['2026-12-16T08:09:28+08:00', false, '2026-12-16 08:09'],
    ['2026-12-16T08:09:28+08:00', true, '今天 08:09'],
    ['2026-12-17T15:00:00+08:00', true, '明天 15:00'],
    ['2026-12-18T15:00:00+08:00', true, '后天 15:00'],
    ['2026-12-15T23:59:00+08:00', true, '昨天 23:59'],
    ['2026-12-19T15:00:00+08:00', true, '2026-12-19 15:00'],
    ['2026-12-16T20:00:00Z', true, '今天 20:00'],
    // the day counts in the time's own offset: at -05:00 it is still the 15th
    ['2026-12-17T01:00:00-05:00', true, '后天 01:00'],
    ['not a time', true, 'not a time'],
    ['', true, ''],
  ])('%s (near %s) reads %s', (t, near, want) => {
    expect(readableTime(t, NOW, near)).toBe(want)
  })

  it('sends the stored text back unless the field was edited', () => {
    const stored = '2026-12-16T08:09:28+08:00'
    const shown = readableTime(stored, NOW, true)
    expect(timeArg(shown, stored, shown, NOW)).toBe(stored)
    expect(timeArg('2026-12-16 08:30', stored, shown, NOW)).toBe('2026-12-16T08:30:00+08:00')
    expect(timeArg('今天 09:05', stored, shown, NOW)).toBe('2026-12-16T09:05:00+08:00')
    expect(timeArg('2026-12-01T01:02:03Z', stored, shown, NOW)).toBe('2026-12-01T01:02:03Z')
    expect(timeArg('乱写', stored, shown, NOW)).toBe('乱写')
    expect(timeArg('', '', '', NOW)).toBe('')
    // a zone written as Z stays Z
    expect(timeArg('2026-12-16 08:30', '2026-12-16T00:00:00Z', '今天 00:00', NOW)).toBe('2026-12-16T08:30:00Z')
  })

  it('turns a near word with a clock time into a due text the backend reads', () => {
    const stored = '2026-12-17T15:00:00+08:00'
    const shown = readableTime(stored, NOW, true)
    expect(dueArg(shown, stored, shown, NOW)).toBe(stored)
    expect(dueArg('明天 16:30', stored, shown, NOW)).toMatch(/^\d{4}-\d{2}-\d{2} 16:30$/)
    for (const typed of ['明天', '+2d', '11-05 18:00', '2026-12-20 09:00', '']) {
      expect(dueArg(typed, stored, shown, NOW)).toBe(typed)
    }
  })

  it('fills the picker from the due field and writes back a form the backend reads', () => {
    const stored = '2026-12-17T15:00:00+08:00'
    const shown = readableTime(stored, NOW, true)
    expect(pickerValue(shown, stored, shown, NOW)).toBe('2026-12-17T15:00')
    expect(pickerValue('2026-12-20 9:05', stored, shown, NOW)).toBe('2026-12-20T09:05')
    expect(pickerValue('+2d', stored, shown, NOW)).toBe('')
    expect(fromPicker('2026-12-20T09:05')).toBe('2026-12-20 09:05')
  })
})

describe('history lines', () => {
  const ev = (eventType: string, fromValue: string, toValue: string, note = ''): TaskEvent => ({
    id: 1,
    itemId: 5,
    eventType,
    fromValue,
    toValue,
    occurredAt: '2026-12-16T08:00:00+08:00',
    note,
  })
  it.each([
    [ev('created', '', 'open', '标记为任务'), '标记为任务', '', ''],
    [ev('completed', 'open', 'done'), '完成', '进行中 → 已完成', ''],
    [ev('undone', 'done', 'open'), '回撤完成', '已完成 → 进行中', ''],
    [ev('due_updated', '2026-12-17T09:00:00+08:00', '2026-12-20T09:00:00+08:00'), '修改到期', '明天 09:00 → 2026-12-20 09:00', ''],
    [ev('due_updated', '', '2026-12-17T09:00:00+08:00'), '修改到期', '无到期 → 明天 09:00', ''],
    [ev('transferred', '', '王五'), '转他人', '未转 → 王五', ''],
    [ev('rolled', '2026-12-16T09:00:00+08:00', '2026-12-17T09:00:00+08:00'), '周期顺延', '今天 09:00 → 明天 09:00', ''],
    [ev('weird', 'a', 'b', '说明'), 'weird', 'a → b', '说明'],
  ])('%#: %s', (e, label, change, note) => {
    const l = historyLine(e, NOW)
    expect([l.label, l.change, l.note, l.spawned]).toEqual([label, change, note, null])
    expect(l.time).toBe('今天 08:00')
  })

  it('shows a spawned task as a link, not its id', () => {
    const l = historyLine(ev('next_spawned', '', '22', '12-19 09:00'), NOW)
    expect([l.label, l.change, l.spawned, l.note]).toEqual(['生成下一期', '', 22, '12-19 09:00'])
    expect(historyLine(ev('next_spawned', '', ''), NOW).spawned).toBeNull()
  })
})

describe('dialog keys', () => {
  const key = (k: string, extra: Partial<KeyboardEvent> = {}) =>
    dialogKeyAnswer({ key: k, isComposing: false, target: null, ...extra } as KeyboardEvent)
  it('Enter confirms, Escape declines, other keys and an input method Enter do nothing', () => {
    expect(key('Enter')).toBe(true)
    expect(key('Escape')).toBe(false)
    expect(key('a')).toBeNull()
    expect(key('Enter', { isComposing: true })).toBeNull()
    const no = document.createElement('button')
    no.dataset.answer = 'no'
    expect(key('Enter', { target: no })).toBe(false)
  })
})
